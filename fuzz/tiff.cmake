set(tiff_seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds/tiff")
foreach(folder valid/tif broken/tif)
    if(EXISTS "${IMAGEVIEWER_CORPUS_DIR}/${folder}")
        list(APPEND tiff_seeds "${IMAGEVIEWER_CORPUS_DIR}/${folder}")
    endif()
endforeach()
imageviewer_add_fuzzer(NAME fuzz_tiff SOURCES fuzz_tiff.cpp LIBS toolkit_codec_tiff Qt6::Gui
                       SEEDS ${tiff_seeds})
