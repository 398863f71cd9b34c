set(bmp_seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds/bmp")
foreach(folder valid/bmp broken/bmp)
    if(EXISTS "${CMAKE_SOURCE_DIR}/../shared/corpus/${folder}")
        list(APPEND bmp_seeds "${CMAKE_SOURCE_DIR}/../shared/corpus/${folder}")
    endif()
endforeach()
imageviewer_add_fuzzer(NAME fuzz_bmp SOURCES fuzz_bmp.cpp LIBS toolkit_codec_bmp Qt6::Gui
                       SEEDS ${bmp_seeds})
