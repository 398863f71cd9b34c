imageviewer_add_fuzzer(NAME fuzz_paths SOURCES fuzz_paths.cpp LIBS toolkit_runtime
                       SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/paths")
