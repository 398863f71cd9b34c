imageviewer_add_fuzzer(NAME fuzz_png SOURCES fuzz_png.cpp
                       LIBS toolkit_reader_png toolkit_imaging_displayformat ZLIB::ZLIB Qt6::Gui
                       SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/png"
                       CORPUS_SEEDS valid/png broken/png)
