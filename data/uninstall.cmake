# The uninstall target: removes every file the last install listed in MANIFEST, then each
# folder that FOLDERS records as made by an install, deepest first, where it is empty now.
#   cmake -DMANIFEST=install_manifest.txt -DFOLDERS=install_folders.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "Nothing to uninstall: no install manifest at ${MANIFEST}")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        file(REMOVE "${file}")
        message(STATUS "Removed: ${file}")
    endif()
endforeach()
if(EXISTS "${FOLDERS}")
    file(STRINGS "${FOLDERS}" folders)
    # A folder sorts before everything inside it: reversed, the contents come first.
    list(SORT folders)
    list(REVERSE folders)
    foreach(folder IN LISTS folders)
        if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
            # rmdir removes a folder only while it is empty.
            execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE failed
                            ERROR_QUIET)
            if(NOT failed)
                message(STATUS "Removed: ${folder}/")
            endif()
        endif()
    endforeach()
    file(REMOVE "${FOLDERS}")
endif()
