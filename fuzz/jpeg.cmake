set(jpeg_seeds "${CMAKE_CURRENT_SOURCE_DIR}/seeds/jpeg")
foreach(folder valid/jpg valid/jpeg broken/jpg broken/jpeg)
    if(EXISTS "${CMAKE_SOURCE_DIR}/../shared/corpus/${folder}")
        list(APPEND jpeg_seeds "${CMAKE_SOURCE_DIR}/../shared/corpus/${folder}")
    endif()
endforeach()
imageviewer_add_fuzzer(NAME fuzz_jpeg SOURCES fuzz_jpeg.cpp LIBS toolkit_reader_jpeg Qt6::Gui
                       SEEDS ${jpeg_seeds})
