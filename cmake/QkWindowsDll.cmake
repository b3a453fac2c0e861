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
  set(def "; Generated from ${map_file}: the C names of the API, undecorated.\n")
  string(APPEND def "LIBRARY ${dll_name}\nEXPORTS\n")
  foreach(entry IN LISTS entries)
    string(REPLACE ";" "" name "${entry}")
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

# qk_windows_dll(TARGET MAP map-file): the exports and import library of
# the DLL built by TARGET.
function(qk_windows_dll target)
  cmake_parse_arguments(W "" "MAP" "" ${ARGN})
  set(bin ${CMAKE_CURRENT_BINARY_DIR})
  set(def ${bin}/qkreader.def)
  file(GLOB capi_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/capi/*.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${W_MAP} ${capi_sources})
  qk_find_aliases(qk_alias ${capi_sources})
  qk_write_def_from_map(${W_MAP} ${def} qkreader.dll qk_alias)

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
            -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -P ${PROJECT_SOURCE_DIR}/cmake/QkImportLibrary.cmake
    COMMENT "Import library of qkreader.dll with stdcall-decorated names"
    VERBATIM)
endfunction()
