# The programs go to bin/, the manual pages, compressed, to share/man/man1/.
include(GNUInstallDirs)
install(TARGETS blorft blorft-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(BLORFT_MAN_PAGES "")
foreach(page blorft.1 blorft-render.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
  list(APPEND BLORFT_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${BLORFT_MAN_PAGES})
install(FILES ${BLORFT_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
