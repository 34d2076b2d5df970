# The Debian package, built from an ordinary build folder with
# `cpack -G DEB`: the installed programs and manual pages, and the
# package's copyright and changelog, whose entry names the release the
# package is built for (packaging/release.cmake).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
set(BLORFT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/blorft)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian > ${changelog}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${BLORFT_DOC_DIR})
install(FILES ${changelog} DESTINATION ${BLORFT_DOC_DIR})

set(CPACK_PACKAGE_NAME blorft)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BLORFT_PACKAGE_REVISION})
set(CPACK_PACKAGE_CONTACT "blorft developers <blorft@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound-effects player for the text terminal")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "blorft plays 52 named sound effects, one per key A-Z and a-z, in a framed\n"
  "menu or from its command line: short melodies and computed tone patterns\n"
  "through a one-voice square-wave tone queue. blorft-render writes them to\n"
  "audio files.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# blorft loads the audio library at run time, where the binaries do not show it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0 (>= 2.0.16)")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# A package whose dependencies could not be found is refused, not built.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/package_tools.cmake)
include(CPack)
