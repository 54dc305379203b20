# Cross-building the Windows programs on Debian with mingw-w64 (the POSIX
# thread model, which std::thread needs). SENTROVA_WINDOWS_PREFIX names the
# libraries tools/windows-toolkit.sh built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_host}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_host})
if(DEFINED ENV{SENTROVA_WINDOWS_PREFIX})
  set(SENTROVA_WINDOWS_PREFIX $ENV{SENTROVA_WINDOWS_PREFIX} CACHE PATH "The cross-built libraries")
endif()
if(SENTROVA_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${SENTROVA_WINDOWS_PREFIX})
endif()
# pkg-config sees the cross-built libraries alone, never the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "${SENTROVA_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One .exe each, without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
