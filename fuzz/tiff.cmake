set(tiff_seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds/tiff")
foreach(folder valid/tif broken/tif)
    if(EXISTS "${CMAKE_SOURCE_DIR}/../shared/corpus/${folder}")
        list(APPEND tiff_seeds "${CMAKE_SOURCE_DIR}/../shared/corpus/${folder}")
    endif()
endforeach()
imageviewer_add_fuzzer(NAME fuzz_tiff SOURCES fuzz_tiff.cpp LIBS toolkit_codec_tiff Qt6::Gui
                       SEEDS ${tiff_seeds})
