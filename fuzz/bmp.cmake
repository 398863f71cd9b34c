imageviewer_add_fuzzer(NAME fuzz_bmp SOURCES fuzz_bmp.cpp LIBS toolkit_reader_bmp Qt6::Gui
                       SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/bmp"
                       CORPUS_SEEDS valid/bmp broken/bmp)
