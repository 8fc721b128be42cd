# Installation and the Debian package: the program, the remote-device
# simulator when it is built, the manual pages (compressed), the bash
# completion, the tool with which an upgrade carries the saved settings
# over, and the package's documents and maintainer scripts (packaging/). Included from the
# top-level CMakeLists after tools/, so rovatel-remote exists here if at all.
include(GNUInstallDirs)

if(TARGET rovatel)
  install(TARGETS rovatel DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET rovatel-remote)
  install(TARGETS rovatel-remote DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET rovatel-carry-settings)
  install(TARGETS rovatel-carry-settings DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/rovatel)
endif()

# Files installed compressed, as Debian installs manual pages and change
# logs: gzip -9n (no name, no time stamp), so that a build gives the same bytes.
set(rovatel_packaging_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(rovatel_compressed)
function(rovatel_compressed source output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  set(rovatel_compressed ${rovatel_compressed} ${output} PARENT_SCOPE)
endfunction()

set(rovatel_manual_dir ${CMAKE_CURRENT_SOURCE_DIR}/man)
set(rovatel_pages rovatel.1 rovatel-trace.5 rovatel-sequences.7)
if(TARGET rovatel-remote)
  list(APPEND rovatel_pages rovatel-remote.1)
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/doc)
foreach(page IN LISTS rovatel_pages)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  rovatel_compressed(${rovatel_manual_dir}/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

set(ROVATEL_PACKAGE_VERSION ${PROJECT_VERSION})
configure_file(${rovatel_packaging_dir}/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
rovatel_compressed(${CMAKE_BINARY_DIR}/doc/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_target(compressed_files ALL DEPENDS ${rovatel_compressed})
install(FILES ${rovatel_packaging_dir}/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${rovatel_packaging_dir}/rovatel.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME rovatel)

# The completion offers what the options take, in a folder of test files.
add_test(NAME bash_completion COMMAND bash ${rovatel_packaging_dir}/completion_test.sh
                                      ${rovatel_packaging_dir}/rovatel.bash-completion)

# Each manual page renders without a warning of the formatter and has its
# sections; skipped where man is not installed.
function(rovatel_manual_test page)
  add_test(NAME manual_renders_${page}
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tools/manual_test.sh ${rovatel_manual_dir}/${page}
                   ${PROJECT_VERSION} ${ARGN})
  set_tests_properties(manual_renders_${page} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endfunction()
rovatel_manual_test(rovatel.1 NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES
                    ENVIRONMENT FILES "THE RUN" "COMMAND LINE" "FILE NAMES AND WILDCARDS"
                    "PROGRESS MESSAGES" "CONFIGURATION MODE" DEVICES "NETWORK PORTS" SIGNALS
                    LIMITS "SEE ALSO")
rovatel_manual_test(rovatel-sequences.7 NAME DESCRIPTION COMMANDS ESCAPES "WAITING FOR TEXT"
                    "FAILURES AND REPORTS" EXAMPLES "SEE ALSO")
rovatel_manual_test(rovatel-trace.5 NAME DESCRIPTION FORMAT EXAMPLES "SEE ALSO")
rovatel_manual_test(rovatel-remote.1 NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS REPLAY
                    "EXIT STATUS" EXAMPLES "SEE ALSO")

# cpack -G DEB in the build directory builds rovatel_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rovatel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ROVATEL developers")
set(rovatel_maintainer
    "ROVATEL developers <maintainers@users.noreply.c-seed-9f183138.example>")
set(CPACK_PACKAGE_CONTACT ${rovatel_maintainer})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send files out of a serial port with scripted connect and disconnect sequences")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${rovatel_maintainer})
# The maintainer scripts carry the settings saved with -C over an upgrade and
# over a removal and a new install, and remove what the package leaves beside
# its files.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${rovatel_packaging_dir}/preinst ${rovatel_packaging_dir}/postinst
    ${rovatel_packaging_dir}/prerm ${rovatel_packaging_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(rovatel_remote_description "")
if(TARGET rovatel-remote)
  set(rovatel_remote_description "
The package also holds rovatel-remote, a simulated remote device on a pty
pair for trying sequences without hardware.")
endif()
# The long description, as paragraphs; CPack puts the summary in front and
# indents the lines for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "rovatel sends files, or its standard input as text, out of a serial port
(a local tty such as a USB adapter, or a serial device server over raw TCP
or RFC 2217) to a modem, a machine tool or a remote host. Short scripts run
before and after the data: they send text, pause, drop DTR, send breaks and
wait for expected replies with a time-out. Flow control is XON/XOFF,
DTR/CTS or none, done by rovatel itself so that it works on every line.

The line settings and both scripts are stored inside the program file and
edited with rovatel -C.${rovatel_remote_description}")
find_program(ROVATEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CMAKE_CROSSCOMPILING)
  # A package for the target (the toolchain file names its Debian
  # architecture); dpkg-shlibdeps can't read the target's libraries here, so
  # cpack writes Depends from the programs' symbol versions.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ROVATEL_DEBIAN_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(rovatel_packaged_programs)
  foreach(program rovatel rovatel-remote rovatel-carry-settings)
    if(TARGET ${program})
      list(APPEND rovatel_packaged_programs ${CMAKE_BINARY_DIR}/${program})
    endif()
  endforeach()
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/cross_depends.cmake
                 ${CMAKE_BINARY_DIR}/cross_depends.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cross_depends.cmake)
elseif(ROVATEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
