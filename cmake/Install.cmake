# What `cmake --install` puts under the prefix: both programs, their man pages
# and the shell completions, generated from the built programs, and the docs.
include(GNUInstallDirs)

find_program(GZIP_PROGRAM gzip REQUIRED)
set(RZ_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(RZ_DOCS ${RZ_DOCS_DIR}/rirazo.1.gz ${RZ_DOCS_DIR}/rirazo.bash ${RZ_DOCS_DIR}/_rirazo)
set(RZ_DOCS_ARGS)
set(RZ_DOCS_DEPENDS rirazo)
if(TARGET mox-emulator-man)
  list(APPEND RZ_DOCS ${RZ_DOCS_DIR}/mox-emulator.1.gz)
  list(APPEND RZ_DOCS_ARGS -DEMULATOR_MAN=$<TARGET_FILE:mox-emulator-man>)
  list(APPEND RZ_DOCS_DEPENDS mox-emulator-man)
endif()
add_custom_command(
  OUTPUT ${RZ_DOCS}
  COMMAND ${CMAKE_COMMAND} -DRIRAZO=$<TARGET_FILE:rirazo> -DGZIP=${GZIP_PROGRAM} -DOUT=${RZ_DOCS_DIR}
          ${RZ_DOCS_ARGS} -P ${CMAKE_SOURCE_DIR}/cmake/GenerateDocs.cmake
  DEPENDS ${RZ_DOCS_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/GenerateDocs.cmake
  COMMENT "Generating the man pages and shell completions"
  VERBATIM)
add_custom_target(rirazo-docs ALL DEPENDS ${RZ_DOCS})

install(TARGETS rirazo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET mox-emulator)
  install(TARGETS mox-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/emulator/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/mox-emulator)
endif()
if(TARGET mox-emulator-man)
  install(FILES ${RZ_DOCS_DIR}/mox-emulator.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${RZ_DOCS_DIR}/rirazo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where Debian's bash-completion and zsh look for completions of installed packages.
install(FILES ${RZ_DOCS_DIR}/rirazo.bash DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME rirazo)
install(FILES ${RZ_DOCS_DIR}/_rirazo DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
