# The Windows DLL's exports. Host programs call the C functions as 32-bit
# stdcall functions by their plain names (qkDevOpen, not qkDevOpen@12), so:
#
# - a module-definition file lists every C name of the API, taken from the
#   same list as the Linux version script (src/qkreader.map), so the two
#   builds cannot disagree on what is exported;
# - the linker drops the @N decoration from every exported name (--kill-at)
#   and resolves each plain name of the .def to its decorated symbol
#   (--enable-stdcall-fixup);
# - the import library is made afterwards with dlltool from the decorated
#   names, because the linker's own one would make stdcall callers look for
#   undecorated symbols their compiler never emits.
#
# The exported C++ classes stay exported as well (their mangled names); they
# are for programs built with this same toolchain. The C interface is the
# binary contract across compilers.

# Second names (QK_ALIAS in SOURCES): sets <out>_names to the alias names and
# <out>_target_<alias> to the name each one shares its code with. Windows has
# no symbol alias for a decorated stdcall name, so the .def exports the
# second name at the target's address.
function(qk_find_aliases out)
  set(names)
  foreach(src IN LISTS ARGN)
    file(READ ${src} text)
    # List separators and line ends must not split a declaration.
    string(REPLACE ";" " " text "${text}")
    string(REGEX REPLACE "[\r\n\t]" " " text "${text}")
    string(REGEX MATCHALL
           "[A-Za-z_][A-Za-z0-9_]*[ ]*\\([^(){}]*\\)[ ]*QK_ALIAS\\([ ]*[A-Za-z_][A-Za-z0-9_]*[ ]*\\)"
           found "${text}")
    foreach(f IN LISTS found)
      string(REGEX REPLACE "^([A-Za-z_][A-Za-z0-9_]*).*QK_ALIAS\\([ ]*([A-Za-z_][A-Za-z0-9_]*).*$"
             "\\1;\\2" pair "${f}")
      list(GET pair 0 alias)
      list(GET pair 1 target)
      list(APPEND names ${alias})
      set(${out}_target_${alias} ${target} PARENT_SCOPE)
    endforeach()
  endforeach()
  set(${out}_names ${names} PARENT_SCOPE)
endfunction()

# Writes the .def for the C names of MAP_FILE to DEF_FILE; ALIAS_PREFIX names
# the result of qk_find_aliases.
function(qk_write_def_from_map map_file def_file dll_name alias_prefix)
  file(READ ${map_file} map)
  # The C++ patterns are exported by the classes' own dllexport marks.
  string(REGEX REPLACE "extern \"C\\+\\+\"[^}]*};" "" map "${map}")
  string(REGEX REPLACE "/\\*([^*]|\\*[^/])*\\*/" "" map "${map}")
  string(REGEX REPLACE ".*global:" "" map "${map}")
  string(REGEX REPLACE "local:.*" "" map "${map}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" entries "${map}")
  # Named relative to the source tree: the .def ships to users, the build
  # machine's folders mean nothing to them.
  file(RELATIVE_PATH map_name ${PROJECT_SOURCE_DIR} ${map_file})
  set(def "; Generated from ${map_name}: the C names of the API, undecorated.\n")
  string(APPEND def "LIBRARY ${dll_name}\nEXPORTS\n")
  foreach(entry IN LISTS entries)
    # Each match ends in ";", so the list holds an empty item after each name.
    string(REPLACE ";" "" name "${entry}")
    if(name STREQUAL "")
      continue()
    endif()
    if(DEFINED ${alias_prefix}_target_${name})
      string(APPEND def "    ${name} = ${${alias_prefix}_target_${name}}\n")
    else()
      string(APPEND def "    ${name}\n")
    endif()
  endforeach()
  file(WRITE ${def_file}.tmp "${def}")
  file(COPY_FILE ${def_file}.tmp ${def_file} ONLY_IF_DIFFERENT)
  file(REMOVE ${def_file}.tmp)
endfunction()

# The version resource is compiled by windres, the toolchain's RC compiler.
enable_language(RC)
find_program(QK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QK_WINDOWS_ARCH win64)
  set(QK_LLVM_MACHINE i386:x86-64)
else()
  set(QK_WINDOWS_ARCH win32)
  set(QK_LLVM_MACHINE i386)
endif()

# qk_windows_dll(TARGET MAP map-file): the exports and import libraries of
# the DLL built by TARGET, its version resource, its separate debug symbols,
# and the folder (and zip) a Windows user copies: target windows_dist.
function(qk_windows_dll target)
  cmake_parse_arguments(W "" "MAP" "" ${ARGN})
  set(bin ${CMAKE_CURRENT_BINARY_DIR})
  set(def ${bin}/qkreader.def)
  file(GLOB capi_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/capi/*.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${W_MAP} ${capi_sources})
  qk_find_aliases(qk_alias ${capi_sources})
  qk_write_def_from_map(${W_MAP} ${def} qkreader.dll qk_alias)
  # The .def files the folder ships. 64 bits: the plain names, which every
  # tool takes. 32 bits: the stdcall-decorated names, which callers reference,
  # each with the plain name the DLL exports: qkreader.def for GNU dlltool
  # ("name@N == name"), qkreader-msvc.def for lib /def and llvm-dlltool -k
  # ("name@N", which they import by its undecorated name). Written with the
  # import library, from the decorations the compiler gave.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(shipped_def ${bin}/shipped/qkreader.def)
    set(shipped_msvc_def ${bin}/shipped/qkreader-msvc.def)
    set(ship_args -DSHIPPED_DEF=${shipped_def} -DSHIPPED_MSVC_DEF=${shipped_msvc_def})
  else()
    set(shipped_def ${def})
    set(shipped_msvc_def)
    set(ship_args)
  endif()

  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME qkreader
                        IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup
                      -Wl,--output-def,${bin}/qkreader.exports.def)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${W_MAP})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -DDLL=$<TARGET_FILE:${target}>
            -DEXPORTS_DEF=${bin}/qkreader.exports.def
            -DIMPORT_DEF=${bin}/qkreader.import.def
            -DIMPORT_LIB=$<TARGET_LINKER_FILE:${target}>
            -DOBJECT_DIR=${bin}/CMakeFiles -DSOURCE_DEF=${def}
            ${ship_args}
            -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -P ${PROJECT_SOURCE_DIR}/cmake/QkImportLibrary.cmake
    COMMENT "Import library of qkreader.dll with stdcall-decorated names"
    VERBATIM)

  # The import library for MSVC-style links. llvm-dlltool writes short import
  # members, which link under /SAFESEH where the GNU library's objects cannot;
  # --kill-at makes a caller's name@N import the plain export name.
  set(msvc_lib ${bin}/qkreader.lib)
  if(QK_LLVM_DLLTOOL)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${QK_LLVM_DLLTOOL} -m ${QK_LLVM_MACHINE} -k -D qkreader.dll
              -d ${bin}/qkreader.import.def -l ${msvc_lib}
      COMMENT "MSVC import library qkreader.lib"
      VERBATIM)
  else()
    message(WARNING "llvm-dlltool not found: no qkreader.lib for MSVC users")
    set(msvc_lib)
  endif()

  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/qkreader.rc.in ${bin}/qkreader.rc @ONLY)
  # The folder's README.txt, in Windows line ends for Notepad.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${bin}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  target_sources(${target} PRIVATE ${bin}/qkreader.rc)

  # Shipped stripped (10 MB with symbols); the symbols stay beside it in
  # qkreader.dll.debug, found by debuggers through the debug link. The import
  # libraries are made first, from the symbols.
  set(debug_file ${bin}/qkreader.dll.debug)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    # binutils stamps what it rewrites with SOURCE_DATE_EPOCH, else the time.
    set(epoch_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QK_SOURCE_DATE_EPOCH})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${epoch_env} ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
      COMMAND ${epoch_env} ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
      COMMAND ${epoch_env} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${target}>
      COMMENT "Stripping qkreader.dll; symbols in qkreader.dll.debug"
      VERBATIM)
  else()
    set(debug_file)
  endif()

  # The PDB lld writes beside the DLL when clang builds it (CodeView, for
  # Visual Studio and WinDbg), found by its file name beside the DLL or on a
  # symbol path.
  set(pdb_file)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT CMAKE_BUILD_TYPE STREQUAL "Release"
     AND NOT CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    set(pdb_file ${bin}/qkreader.pdb)
  endif()

  # What a Windows user copies, per architecture: bin/ the DLL and the tool,
  # lib/ the import libraries and the .def, include/ the headers, csharp/ and
  # pascal/ the declarations for those languages, examples/
  # the C example, debug/ the symbols, README.txt and the licences.
  find_program(QK_ZIP zip REQUIRED)
  set(dist_name qkreader-${PROJECT_VERSION}-${QK_WINDOWS_ARCH})
  set(dist ${PROJECT_BINARY_DIR}/dist/${dist_name})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
  add_custom_target(windows_dist
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}/bin ${dist}/lib ${dist}/include ${dist}/debug
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${dist}/bin/
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qkreader-tool> ${dist}/bin/
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QK_SOURCE_DATE_EPOCH}
            ${CMAKE_STRIP} --strip-all ${dist}/bin/qkreader.exe
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:${target}> ${msvc_lib} ${shipped_def}
            ${shipped_msvc_def} ${dist}/lib/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/qkreader.h ${dist}/include/
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/include/qkreader
            ${dist}/include/qkreader
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/OFL-1.1.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${bin}/README.txt ${dist}/
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}/examples
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/examples/c/reader_demo.c
            ${PROJECT_SOURCE_DIR}/examples/csharp/ReaderDemo.cs
            ${PROJECT_SOURCE_DIR}/examples/pascal/reader_demo.pas ${dist}/examples/
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}/csharp ${dist}/pascal
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/bindings/csharp/QkReader.cs ${dist}/csharp/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/bindings/pascal/qkreader.pas ${dist}/pascal/
    COMMAND ${CMAKE_COMMAND} -E $<IF:$<BOOL:${debug_file}>,copy,true> ${debug_file} ${dist}/debug/
    COMMAND ${CMAKE_COMMAND} -E $<IF:$<BOOL:${pdb_file}>,copy,true> ${pdb_file} ${dist}/debug/
    COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_BINARY_DIR}/dist -DNAME=${dist_name}
            -DEPOCH=${QK_SOURCE_DATE_EPOCH} -DZIP=${QK_ZIP}
            -P ${PROJECT_SOURCE_DIR}/cmake/QkWindowsZip.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/dist
    DEPENDS ${target} qkreader-tool
    COMMENT "Windows folder and zip: dist/${dist_name}"
    VERBATIM)
endfunction()
