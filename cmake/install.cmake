# Installation and the Debian package: the program, the remote-device
# simulator when it is built, and the manual pages. Included from the
# top-level CMakeLists after tools/, so rovatel-remote exists here if at all.
include(GNUInstallDirs)

if(TARGET rovatel)
  install(TARGETS rovatel DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET rovatel-remote)
  install(TARGETS rovatel-remote DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
set(rovatel_manual_dir ${CMAKE_CURRENT_SOURCE_DIR}/man)
install(FILES ${rovatel_manual_dir}/rovatel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${rovatel_manual_dir}/rovatel-trace.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${rovatel_manual_dir}/rovatel-sequences.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
if(TARGET rovatel-remote)
  install(FILES ${rovatel_manual_dir}/rovatel-remote.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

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
set(CPACK_PACKAGE_CONTACT "ROVATEL developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send files out of a serial port with scripted connect and disconnect sequences")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ROVATEL developers")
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
if(ROVATEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
