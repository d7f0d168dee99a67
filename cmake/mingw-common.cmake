# Cross-compiling for Windows with Debian's mingw-w64 (posix threads flavour). Included by the
# toolchain file of each target, which sets FIRSTLINE_MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${FIRSTLINE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FIRSTLINE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FIRSTLINE_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${FIRSTLINE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Statically linked: the programs import system DLLs only, none of the compiler's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
