imageviewer_add_fuzzer(NAME fuzz_tga SOURCES fuzz_tga.cpp LIBS toolkit_reader_tga Qt6::Gui
                       SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/tga"
                       CORPUS_SEEDS valid/tga broken/tga)
