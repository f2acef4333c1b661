# Cross build of the 32-bit Windows kestrow.exe with MinGW-w64 (Debian's
# g++-mingw-w64-i686-posix).
#
#   cmake --preset windows-i686
#   cmake -S . -B build/win --toolchain cmake/mingw-i686.cmake
#
# When Wine is installed, CMake runs the Windows test programs through it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KESTROW_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model
# of GCC 12 lacks. kestrow itself starts no threads.
set(CMAKE_C_COMPILER ${KESTROW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROW_MINGW_PREFIX}-windres)

# Headers and libraries come from the MinGW sysroot, programs from the host.
# A GoogleTest built for Windows is found through GTest_DIR.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KESTROW_WINE wine)
  if(KESTROW_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTROW_WINE})
  endif()
endif()
