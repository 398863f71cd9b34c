set(tga_seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds/tga")
foreach(folder valid/tga broken/tga)
    if(EXISTS "${IMAGEVIEWER_CORPUS_DIR}/${folder}")
        list(APPEND tga_seeds "${IMAGEVIEWER_CORPUS_DIR}/${folder}")
    endif()
endforeach()
imageviewer_add_fuzzer(NAME fuzz_tga SOURCES fuzz_tga.cpp LIBS toolkit_codec_tga Qt6::Gui
                       SEEDS ${tga_seeds})
