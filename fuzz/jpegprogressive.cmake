imageviewer_add_fuzzer(NAME fuzz_jpegprogressive SOURCES fuzz_jpegprogressive.cpp
                       LIBS toolkit_reader_jpeg
                       SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/jpegprogressive"
                             "${CMAKE_CURRENT_SOURCE_DIR}/seeds/jpeg")
