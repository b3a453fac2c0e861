# What both MinGW-w64 cross toolchains share; QK_MINGW_TRIPLE is set by the
# file that includes this one (mingw-i686.cmake, mingw-x86_64.cmake).
set(CMAKE_SYSTEM_NAME Windows)

# clang and lld compile and link, so that the DLL comes with a PDB (CodeView
# symbols for Visual Studio and WinDbg) beside its DWARF debug file; the
# headers, C++ library and runtime are MinGW-w64 GCC's, of its posix thread
# model (the win32 one of GCC 12 has no std::mutex or std::thread, which the
# library's locks are built on). -DQK_MINGW_GCC=ON builds with that GCC
# itself instead (no PDB).
set(_qk_gcc ${QK_MINGW_TRIPLE}-g++-posix)
execute_process(COMMAND ${_qk_gcc} -print-libgcc-file-name
                OUTPUT_VARIABLE _qk_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _qk_rc)
if(NOT _qk_rc EQUAL 0)
  message(FATAL_ERROR "${_qk_gcc} is not installed (scripts/bootstrap --windows)")
endif()
get_filename_component(_qk_gcc_dir ${_qk_libgcc} DIRECTORY)
find_program(_qk_clang clang)
find_program(_qk_lld ld.lld)
if(QK_MINGW_GCC OR NOT _qk_clang OR NOT _qk_lld)
  set(CMAKE_C_COMPILER ${QK_MINGW_TRIPLE}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${_qk_gcc})
  set(_qk_link_flags "")
  set(_qk_debug_flags "")
  set(_qk_cxx_includes "")
else()
  set(CMAKE_C_COMPILER ${_qk_clang})
  set(CMAKE_CXX_COMPILER ${_qk_clang}++)
  set(CMAKE_C_COMPILER_TARGET ${QK_MINGW_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${QK_MINGW_TRIPLE})
  # lld writes <output>.pdb beside each DLL and program, and names it in the
  # binary by its file name only (not the build machine's folders); GCC's
  # driver would add the runtime folder and winpthread itself.
  set(_qk_link_flags
      "-fuse-ld=lld -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB% -L${_qk_gcc_dir} -lpthread")
  set(_qk_debug_flags "-gcodeview -gdwarf")
  set(_qk_cxx_includes
      "-isystem ${_qk_gcc_dir}/include/c++ -isystem ${_qk_gcc_dir}/include/c++/${QK_MINGW_TRIPLE} -isystem ${_qk_gcc_dir}/include/c++/backward")
endif()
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
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static ${_qk_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static ${_qk_link_flags}")
# Windows 7 is the oldest system with every service the platform layer uses
# (LoadLibraryExW's search flags, SetThreadErrorMode, GetTickCount64).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601 ${_qk_debug_flags}")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601 ${_qk_debug_flags} ${_qk_cxx_includes}")
