# Run by "cmake --install": fills in the systemd unit from the prefix this
# install uses and installs it (under $DESTDIR, when set). The install(CODE)
# step before it sets the TOVIK_UNIT_* variables from the configuration.

# A folder given relative to the prefix, made absolute with the install-time prefix.
function(tovik_install_path out folder)
  if(IS_ABSOLUTE "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "/+$" "" prefix "${CMAKE_INSTALL_PREFIX}")
    set(${out} "${prefix}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

tovik_install_path(TOVIK_UNIT_BINDIR "${TOVIK_UNIT_BINDIR}")
if(TOVIK_UNIT_DIR STREQUAL "")
  set(TOVIK_UNIT_DIR lib/systemd/system)
endif()
tovik_install_path(TOVIK_UNIT_DIR "${TOVIK_UNIT_DIR}")

configure_file("${TOVIK_UNIT_TEMPLATE}" "${TOVIK_UNIT_OUTPUT}" @ONLY)
# file(INSTALL) puts $DESTDIR in front and lists the file in the install manifest.
file(INSTALL DESTINATION "${TOVIK_UNIT_DIR}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${TOVIK_UNIT_OUTPUT}")
