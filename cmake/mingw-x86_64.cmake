# Toolchain for a 64-bit Windows build (PE32+, x86_64) of the same sources: it runs under Wine
# on machines that cannot run 32-bit code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FIRSTLINE_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
