# The Windows download, made by `cpack` in the Windows build folder: Vellumtrack-<version>-win64.zip
# with one folder holding both programs, the LAME DLL beside them (where the library search looks
# first), the Qt and mingw run-time DLLs they need, and the licence texts of everything in it.

set(VT_PACKAGE_DIR "Vellumtrack-${PROJECT_VERSION}-win64")
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME windows)

# Installs a DLL into the download's folder (or a subfolder), without its debug symbols: the
# run-time and Qt DLLs come with them and would make the download three times larger.
function(vt_install_dll file)
    set(dest "${VT_PACKAGE_DIR}")
    if(ARGC GREATER 1)
        set(dest "${dest}/${ARGV1}")
    endif()
    install(FILES "${file}" DESTINATION "${dest}")
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dest}/$<PATH:GET_FILENAME,${file}>\"
        COMMAND_ERROR_IS_FATAL ANY)")
endfunction()

install(TARGETS vellumtrack-cli RUNTIME DESTINATION "${VT_PACKAGE_DIR}")
if(TARGET vellumtrack)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    install(TARGETS vellumtrack RUNTIME DESTINATION "${VT_PACKAGE_DIR}")
    foreach(module IN ITEMS Core Gui Widgets)
        vt_install_dll($<TARGET_FILE:Qt6::${module}>)
    endforeach()
    vt_install_dll($<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> platforms)
    vt_install_dll($<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> styles)
endif()

# The C++ run-time DLLs of the compiler that built the programs (the posix-threads variant).
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    file(REAL_PATH "${path}" path)
    vt_install_dll("${path}")
endforeach()

# LAME, cross-built from its source into the dependency prefix.
set(lame_hints)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH CMAKE_FIND_ROOT_PATH)
    list(APPEND lame_hints "${prefix}/bin")
endforeach()
find_file(VT_LAME_DLL libmp3lame-0.dll HINTS ${lame_hints} NO_CMAKE_FIND_ROOT_PATH
          DOC "The LAME DLL that goes into the Windows download")
if(VT_LAME_DLL)
    vt_install_dll("${VT_LAME_DLL}")
else()
    message(WARNING "No libmp3lame-0.dll found (set VT_LAME_DLL): the download goes without it")
endif()

configure_file("${PROJECT_SOURCE_DIR}/data/windows/README.txt"
               "${PROJECT_BINARY_DIR}/package/README.txt" @ONLY NEWLINE_STYLE CRLF)
install(FILES "${PROJECT_BINARY_DIR}/package/README.txt" DESTINATION "${VT_PACKAGE_DIR}")
foreach(licence IN ITEMS GPL-3 LGPL-3 Qt-third-party LGPL-2 LGPL-2.1 GCC-RUNTIME-EXCEPTION-3.1
                         winpthreads Apache-2.0)
    install(FILES "${PROJECT_SOURCE_DIR}/data/licenses/${licence}"
            DESTINATION "${VT_PACKAGE_DIR}/licenses" RENAME "${licence}.txt")
endforeach()
# The mingw-w64 run-time library is linked into both programs; its notices come from the
# tool chain that built them (Debian's record of mingw-w64's copyright and licences).
find_file(VT_MINGW_COPYRIGHT copyright PATHS /usr/share/doc/mingw-w64-common NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH DOC "The copyright and licences of the mingw-w64 run-time")
if(NOT VT_MINGW_COPYRIGHT)
    message(FATAL_ERROR "No /usr/share/doc/mingw-w64-common/copyright (set VT_MINGW_COPYRIGHT): "
                        "the download needs the notices of the mingw-w64 run-time")
endif()
install(FILES "${VT_MINGW_COPYRIGHT}" DESTINATION "${VT_PACKAGE_DIR}/licenses"
        RENAME mingw-w64-runtime.txt)

# Only what this file installs goes into the ZIP, whatever other install rules the tree has.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Vellumtrack)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "${VT_PACKAGE_DIR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
include(CPack)
