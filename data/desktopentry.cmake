# Writes the launcher entry from its template with the program's path in Exec=, quoted as the
# freedesktop.org desktop entry format asks: inside double quotes a backslash escapes ", `, $
# and \, and the string value then escapes each backslash once more; % is doubled as a field
# code.
# Configure time includes it for the build's copy; install time runs it with the real prefix.
function(imageviewer_write_desktop_entry template program destination)
    string(REPLACE "\\" "\\\\" quoted "${program}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(REPLACE "`" "\\`" quoted "${quoted}")
    string(REPLACE "$" "\\$" quoted "${quoted}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    file(READ "${template}" entry)
    string(REPLACE "@IMAGEVIEWER_EXEC@" "\"${quoted}\"" entry "${entry}")
    file(WRITE "${destination}" "${entry}")
endfunction()
