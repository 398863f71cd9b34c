imageviewer_add_fuzzer(NAME fuzz_tiff SOURCES fuzz_tiff.cpp LIBS toolkit_reader_tiff Qt6::Gui
                       SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/tiff"
                       CORPUS_SEEDS valid/tif broken/tif)
