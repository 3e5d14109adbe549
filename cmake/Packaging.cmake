# `cpack -G DEB`: a Debian package of what `cmake --install` puts in place. The dependencies come
# from the libraries the programs link (dpkg-shlibdeps), plus what they load at run time: LAME,
# and the SVG icon engine that draws the window icon.
set(CPACK_PACKAGE_NAME "vellumtrack")
set(CPACK_PACKAGE_VENDOR "The Vellumtrack developers")
set(CPACK_PACKAGE_CONTACT "The Vellumtrack developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "make an MP3 collection smaller by re-encoding high-bitrate files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Vellumtrack lists the MP3 files below a folder with their bitrate, mode, sample rate and\n"
    "length, and re-encodes the files of high bitrate as VBR or ABR MP3 with the LAME library,\n"
    "copying their ID3 tags byte for byte. A command line program, vellumtrack-cli, does the\n"
    "same without the window.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/data/licenses/GPL-3")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmp3lame0")
if(VT_BUILD_UI)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6svg6")
endif()
include(CPack)
