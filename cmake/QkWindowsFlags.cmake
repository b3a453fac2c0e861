# What every Windows program and DLL of the build is compiled and linked
# with: the hardening an MSVC build has by default, and fixed time stamps.
# docs/windows.md lists each PE flag and how scripts/windows-test checks it.

# A stack protector (MSVC's /GS) and the checked forms of the C library's
# buffer functions. Both come from GCC's libssp, linked in statically like
# the rest of the runtime, so a Windows user installs nothing for them.
# (_FORTIFY_SOURCE needs optimisation: a Debug build has none of it.)
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>
                    $<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-fstack-protector-strong)
link_libraries(ssp)

# 32 bits: the NO_SEH flag. The code unwinds through DWARF tables and has no
# structured exception handler of its own, so there is nothing for a SafeSEH
# table to list; the flag tells the loader so.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_link_options(-Wl,--no-seh)
endif()
# DYNAMIC_BASE, NX_COMPAT and (64 bits) HIGH_ENTROPY_VA are the defaults of
# both linkers; said here so that no default can drop them.
add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_link_options(-Wl,--high-entropy-va)
endif()

# Reproducible files: the PE header's time stamp is SOURCE_DATE_EPOCH (else
# the last commit's time), not the time of the link, and no build folder is
# written into a DLL or a program.
set(_qk_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(_qk_epoch STREQUAL "")
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE _qk_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _qk_git ERROR_QUIET)
  if(NOT _qk_git EQUAL 0 OR _qk_epoch STREQUAL "")
    set(_qk_epoch 0)
  endif()
endif()
set(QK_SOURCE_DATE_EPOCH "${_qk_epoch}" CACHE STRING
    "Time stamp of the Windows files (seconds since 1970), default SOURCE_DATE_EPOCH")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_link_options(-Wl,--Xlink=-timestamp:${QK_SOURCE_DATE_EPOCH})
else()
  # GNU ld takes SOURCE_DATE_EPOCH from the environment of the link.
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QK_SOURCE_DATE_EPOCH})
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QK_SOURCE_DATE_EPOCH})
endif()
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
                    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>)
