set(jp2_seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds/jp2")
foreach(folder valid/jp2 broken/jp2)
    if(EXISTS "${IMAGEVIEWER_CORPUS_DIR}/${folder}")
        list(APPEND jp2_seeds "${IMAGEVIEWER_CORPUS_DIR}/${folder}")
    endif()
endforeach()
imageviewer_add_fuzzer(NAME fuzz_jp2 SOURCES fuzz_jp2.cpp LIBS toolkit_codec_jp2 Qt6::Gui
                       SEEDS ${jp2_seeds})
