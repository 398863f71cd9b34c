# Run by the install, before it writes anything: records in RECORD the folders it is about to
# create (the destination folders given, relative to the prefix, and each missing parent, the
# prefix itself included), so that the uninstall target can remove them again once they are
# empty and leaves alone every folder that was there before. Folders recorded by an earlier
# install into the same prefix are kept.
#   imageviewer_record_new_folders(RECORD FOLDER...)
function(imageviewer_record_new_folders record)
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(created "")
    if(EXISTS "${record}")
        file(STRINGS "${record}" previous)
        foreach(folder IN LISTS previous)
            string(FIND "${folder}/" "${root}/" at)
            if(at EQUAL 0)
                list(APPEND created "${folder}")
            endif()
        endforeach()
    endif()
    foreach(relative IN LISTS ARGN)
        set(folder "${root}/${relative}")
        while(NOT EXISTS "${folder}")
            list(APPEND created "${folder}")
            get_filename_component(folder "${folder}" DIRECTORY)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES created)
    list(JOIN created "\n" text)
    file(WRITE "${record}" "${text}\n")
endfunction()
