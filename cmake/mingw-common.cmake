# What both MinGW-w64 cross toolchains share; QK_MINGW_TRIPLE is set by the
# file that includes this one (mingw-i686.cmake, mingw-x86_64.cmake).
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: the win32 one of GCC 12 has no std::mutex or
# std::thread, which the library's locks are built on.
set(CMAKE_C_COMPILER ${QK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QK_MINGW_TRIPLE}-windres)
find_program(CMAKE_DLLTOOL ${QK_MINGW_TRIPLE}-dlltool)
find_program(CMAKE_OBJDUMP ${QK_MINGW_TRIPLE}-objdump)
find_program(CMAKE_OBJCOPY ${QK_MINGW_TRIPLE}-objcopy)
find_program(CMAKE_STRIP ${QK_MINGW_TRIPLE}-strip)
find_program(CMAKE_NM ${QK_MINGW_TRIPLE}-nm)

set(CMAKE_FIND_ROOT_PATH /usr/${QK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLL and the test programs must run on a machine without the toolchain:
# libgcc, libstdc++ and winpthread are linked in, not needed as DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
# Windows 7 is the oldest system with every service the platform layer uses
# (LoadLibraryExW's search flags, SetThreadErrorMode, GetTickCount64).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
