# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers.
# The posix thread variant is the one with std::mutex and std::thread, which
# JUCE needs; the default (win32 threads) lacks them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNELL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNELL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNELL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNELL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TARNELL_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TARNELL_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Headers and libraries come from the MinGW sysroot and the prefix of the
# static dependency builds (CMAKE_PREFIX_PATH); programs from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNELL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
