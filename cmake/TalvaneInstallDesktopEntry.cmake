# Run by `cmake --install`: writes the desktop entry with the program's full path under the
# prefix of this installation and installs it. Given TALVANE_DESKTOP_TEMPLATE,
# TALVANE_INSTALL_BINDIR and TALVANE_INSTALL_DATADIR.
set(program "${CMAKE_INSTALL_PREFIX}/${TALVANE_INSTALL_BINDIR}/talvane")
# A path with blanks or the entry's reserved characters goes in double quotes, where '"',
# '`', '$' and '\' are escaped; the entry's string rules then double every backslash.
if(program MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  string(REPLACE "`" "\\`" program "${program}")
  string(REPLACE "$" "\\$" program "${program}")
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
endif()
set(TALVANE_EXEC "${program}")
get_filename_component(name "${TALVANE_DESKTOP_TEMPLATE}" NAME_WLE)
get_filename_component(folder "${TALVANE_DESKTOP_TEMPLATE}" DIRECTORY)
configure_file("${TALVANE_DESKTOP_TEMPLATE}" "${folder}/installed/${name}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TALVANE_INSTALL_DATADIR}/applications" TYPE FILE
     FILES "${folder}/installed/${name}")
