# Installing, and the Debian package (cpack -G DEB).
#
#   bin/update-helper                      the program; it finds the unzip
#                                          library through its run path
#   lib/libunziplib.so.1                   the unzip library
#   lib/libupdatehelper-launch.so.1        the caller library
#   include/updatehelper/launch.h          its interface
#   include/updatehelper/UnzipLib.h        the unzip library's records and entry
#   share/man/man1/update-helper.1.gz
#
# No desktop entry: applications start the helper, users do not.

# Folders get their modes from here, not from the umask of whoever installs
# or packages (under umask 000 they would be writable by everyone).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The program finds the libraries of its own installation, wherever that is.
file(RELATIVE_PATH uh_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(update-helper PROPERTIES INSTALL_RPATH "$ORIGIN/${uh_bin_to_lib}")

install(TARGETS update-helper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS unziplib updatehelper_launch
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT development)
install(FILES src/launch/include/updatehelper/launch.h src/archive/abi/include/archive/UnzipLib.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/updatehelper)

# The man page carries the version and the date of the release.
string(TIMESTAMP UH_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(packaging/update-helper.1.in ${CMAKE_BINARY_DIR}/update-helper.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/update-helper.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/update-helper.1 > ${CMAKE_BINARY_DIR}/update-helper.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/update-helper.1)
add_custom_target(man-page ALL DEPENDS ${CMAKE_BINARY_DIR}/update-helper.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/update-helper.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package's own files: the copyright and a changelog.
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/changelog)
add_custom_target(package-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/update-helper)

set(CPACK_PACKAGE_NAME update-helper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Update Helper developers")
set(CPACK_PACKAGE_CONTACT "The Update Helper developers <maintainers@update-helper.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finishes an application update on behalf of the application")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "An application that updates itself downloads a ZIP archive, writes an
instructions file, starts update-helper and exits. The helper waits until
the application has ended, unpacks the archive into its folder, whole or
not at all, offers to start the new version and removes the archive.

The package holds the program, its unzip library and the caller library
libupdatehelper-launch with its header.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The control files' modes as Debian wants them, whatever the umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Qt finds its display plugins at run time: no library dependency shows them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The window on a Wayland desktop, and Run of a file that is no program (the
# desktop's opener, xdg-open).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, xdg-utils")
# The shared libraries' shlibs file, and the trigger that runs ldconfig
# (rather than maintainer scripts that call it).
configure_file(packaging/shlibs.in ${CMAKE_BINARY_DIR}/debian/shlibs @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/shlibs ${CMAKE_BINARY_DIR}/debian/triggers)
set(CPACK_STRIP_FILES ON)
include(CPack)
