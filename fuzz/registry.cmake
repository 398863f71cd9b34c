set(registry_corpus "")
foreach(ext bmp gif icns jp2 jpeg jpg png tga tif)
    list(APPEND registry_corpus valid/${ext} broken/${ext})
endforeach()
set(registry_fallback "")
foreach(ext bmp jp2 tga tiff)
    list(APPEND registry_fallback "${CMAKE_CURRENT_SOURCE_DIR}/seeds/${ext}")
endforeach()
# Without the corpus the other targets' seeds still cover every reader of our own.
imageviewer_add_fuzzer(NAME fuzz_registry SOURCES fuzz_registry.cpp LIBS toolkit_imaging toolkit_runtime MAX_LEN 262144
                       CORPUS_SEEDS ${registry_corpus} FALLBACK_SEEDS ${registry_fallback})
