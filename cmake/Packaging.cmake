# Windows packages, made by the `package` target: per bitness a ZIP (Tavolin-<version>-win64.zip or
# -win32.zip) and an NSIS installer with Start-menu entries and an uninstaller, each with its
# SHA-256 sum beside it. The programs install themselves where they are built (package root);
# this adds the read-me and the licence.
# `package` takes the programs as built: it does not build every target first, since the 32-bit
# build makes the programs alone (its build preset names them).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TAVOLIN_PACKAGE_BITS win64)
    set(TAVOLIN_PACKAGE_BITS_JA "64 ビット (win64)")
    set(TAVOLIN_PACKAGE_BITS_EN "64-bit (win64)")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    # A 64-bit installer for the 64-bit programs. The target is set on the command line, ahead of
    # the script: CPack's script uses the install root (InstallDir) before any define it is given,
    # and when $PROGRAMFILES64 comes before a Target line, makensis (3.08) makes an installer whose
    # $PROGRAMFILES64 is "Program Files (x86)" and $PROGRAMFILES32 "Program Files" wherever
    # Windows has a 32-bit side.
    # CPack joins these arguments unquoted and splits the line at spaces: the escaped backslash
    # reaches it as "\ ", which keeps the space inside the argument.
    set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS [[-XTarget\\ amd64-unicode]])
else()
    set(TAVOLIN_PACKAGE_BITS win32)
    set(TAVOLIN_PACKAGE_BITS_JA "32 ビット (win32)")
    set(TAVOLIN_PACKAGE_BITS_EN "32-bit (win32)")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
    set(CPACK_NSIS_DEFINES "Unicode true")
endif()

# Text files as Windows users open them: CRLF lines.
configure_file(${PROJECT_SOURCE_DIR}/packaging/ReadMe.txt.in ${PROJECT_BINARY_DIR}/package/ReadMe.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt
               COPYONLY)
file(READ ${PROJECT_BINARY_DIR}/package/LICENSE.txt _licence)
string(REGEX REPLACE "\r?\n" "\r\n" _licence "${_licence}")
file(WRITE ${PROJECT_BINARY_DIR}/package/LICENSE.txt "${_licence}")
install(FILES ${PROJECT_BINARY_DIR}/package/ReadMe.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt DESTINATION .)

set(CPACK_PACKAGE_NAME Tavolin)
set(CPACK_PACKAGE_VENDOR "Tavolin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Front panel of a two-channel function generator module")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Tavolin-${PROJECT_VERSION}-${TAVOLIN_PACKAGE_BITS})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tavolin)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt)
set(CPACK_GENERATOR ZIP NSIS)

# Start-menu entries: program name, then the entry's text.
set(CPACK_PACKAGE_EXECUTABLES Tavolin Tavolin VirtualModule "Tavolin Virtual Module")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_PACKAGE_NAME Tavolin)   # also the Start-menu folder
set(CPACK_NSIS_DISPLAY_NAME "Tavolin (${TAVOLIN_PACKAGE_BITS})")
set(CPACK_NSIS_INSTALLED_ICON_NAME Tavolin.exe)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/panel/resources/Tavolin.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/panel/resources/Tavolin.ico)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_EXECUTABLE makensis)

include(CPack)
