# Where `cmake --install` puts the programs and the files a desktop needs to show and describe
# them: the standard folders of GNUInstallDirs below the prefix.
include(GNUInstallDirs)
# The package's own name, in lower case as Debian spells it, not the project's.
set(VT_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/vellumtrack")

set(VT_APP_ID "org.vellumtrack.Vellumtrack")

install(TARGETS vellumtrack-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(VT_BUILD_UI)
    install(TARGETS vellumtrack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES data/${VT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES data/${VT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES data/vellumtrack.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${VT_APP_ID}.svg)
    install(FILES data/man/vellumtrack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES data/man/vellumtrack-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion loads a command's completion from when the command is first completed.
install(FILES data/completion/vellumtrack-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The program's own licence, and LAME's, which the program loads at run time.
install(FILES data/licenses/GPL-3 DESTINATION ${VT_INSTALL_DOCDIR} RENAME COPYING)
install(FILES data/licenses/LGPL-2 data/licenses/LGPL-2.1 README.md DESTINATION ${VT_INSTALL_DOCDIR})
