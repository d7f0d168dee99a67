# Toolchain for the 32-bit Windows build (PE32, i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FIRSTLINE_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
