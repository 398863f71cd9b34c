set(tga_seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds/tga")
foreach(folder valid/tga broken/tga)
    if(EXISTS "${CMAKE_SOURCE_DIR}/../shared/corpus/${folder}")
        list(APPEND tga_seeds "${CMAKE_SOURCE_DIR}/../shared/corpus/${folder}")
    endif()
endforeach()
imageviewer_add_fuzzer(NAME fuzz_tga SOURCES fuzz_tga.cpp LIBS toolkit_codec_tga Qt6::Gui
                       SEEDS ${tga_seeds})
