imageviewer_add_fuzzer(NAME fuzz_inifile SOURCES fuzz_inifile.cpp LIBS toolkit_inifile
                       SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/inifile")
