imageviewer_add_fuzzer(NAME fuzz_jp2 SOURCES fuzz_jp2.cpp LIBS toolkit_reader_jp2 Qt6::Gui
                       SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/jp2"
                       CORPUS_SEEDS valid/jp2 broken/jp2)
