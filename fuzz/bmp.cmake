set(bmp_seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds/bmp")
foreach(folder valid/bmp broken/bmp)
    if(EXISTS "${IMAGEVIEWER_CORPUS_DIR}/${folder}")
        list(APPEND bmp_seeds "${IMAGEVIEWER_CORPUS_DIR}/${folder}")
    endif()
endforeach()
imageviewer_add_fuzzer(NAME fuzz_bmp SOURCES fuzz_bmp.cpp LIBS toolkit_codec_bmp Qt6::Gui
                       SEEDS ${bmp_seeds})
