# Installation and the Debian package. `cmake --install` puts the program in
# bin/ and its manual page in share/man/man1/; `cpack -G DEB` packs the same
# files with the copyright and changelog that Debian asks for.
include(GNUInstallDirs)

install(TARGETS boral-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/boral-setup.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_CURRENT_LIST_DIR}/changelog
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/boral-setup)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME boral-setup)

set(CPACK_PACKAGE_NAME boral-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "configuration and scoreboard editor of the door game Tiq Boral Fenno")
set(CPACK_PACKAGE_DESCRIPTION
    "A BBS operator runs boral-setup in the directory of the door game Tiq
Boral Fenno to prepare the game's data files: the configuration file
BORAL.CFG from five answers, and the empty scoreboard FENNSCOR.DAT and
all-time high score ALLTIME.DAT. It draws an 80x25 PC colour text screen on
the terminal, and can be driven by an answer file from a script.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "boral-setup maintainers <maintainers@users.noreply.c-seed-9dc200fd.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the shared libraries the program really links: none for
# the static program, the sanitizers' build aside.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/finish_staging.cmake)
include(CPack)
