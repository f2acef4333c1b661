# Cross build of the 32-bit Windows kestrow.exe with MinGW-w64 (Debian's
# g++-mingw-w64-i686). Tests run through Wine when CMake runs them.
#
#   cmake -S . -B build-win --toolchain cmake/mingw-i686.cmake
#   (or: cmake --preset windows-i686)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KESTROW_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model (g++-mingw-w64-i686-posix): GoogleTest needs
# std::mutex, which the win32 model of GCC 12 lacks.
set(CMAKE_C_COMPILER ${KESTROW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROW_MINGW_PREFIX}-windres)

# Headers and libraries come from the MinGW sysroot (and from any prefix the
# caller adds, such as a cross-built GoogleTest); programs from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: libgcc, libstdc++ and winpthread are linked in, so the .exe
# needs nothing but the system DLLs of a bare Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests start the test programs through Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KESTROW_WINE wine)
  if(KESTROW_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTROW_WINE})
  endif()
endif()
