# Cross-compiling for Windows with mingw-w64: -DRZ_WINDOWS_ARCH=i686 (32-bit browsers, the
# default) or x86_64. The programs built here run on Linux under Wine (tests/windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)  # Windows 7, the oldest system NPAPI browsers still ran on
if(NOT RZ_WINDOWS_ARCH)
    set(RZ_WINDOWS_ARCH i686)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${RZ_WINDOWS_ARCH})
set(RZ_MINGW_TRIPLE ${RZ_WINDOWS_ARCH}-w64-mingw32)

# The POSIX thread model: GoogleTest needs std::mutex, which GCC 12's win32 model lacks.
set(CMAKE_C_COMPILER ${RZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RZ_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${RZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and the plug-in carry their C++ runtime: a browser's folder has no
# libstdc++ or libgcc DLL next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
