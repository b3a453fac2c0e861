# cmake -P: makes the import library of qkreader.dll. The linker's export
# list (EXPORTS_DEF, plain names) is rewritten with each stdcall function's
# decorated name (name@N, read from the DLL's symbols), and dlltool --kill-at
# then builds a library in which a caller's reference to name@N imports the
# DLL's plain export name.
foreach(v DLL EXPORTS_DEF IMPORT_DEF IMPORT_LIB NM DLLTOOL)
  if(NOT ${v})
    message(FATAL_ERROR "QkImportLibrary: ${v} not given")
  endif()
endforeach()

# The decorations come from the objects linked into the DLL (OBJECT_DIR,
# the modules' object folders) when given: lld writes no symbol table into a
# DLL whose symbols go to a PDB. Else from the DLL's own symbol table.
set(inputs ${DLL})
if(OBJECT_DIR)
  file(GLOB_RECURSE inputs ${OBJECT_DIR}/qk_*_obj.dir/*.obj)
  if(NOT inputs)
    message(FATAL_ERROR "QkImportLibrary: no objects below ${OBJECT_DIR}")
  endif()
endif()
execute_process(COMMAND ${NM} --defined-only ${inputs} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "QkImportLibrary: ${NM} failed on ${inputs}")
endif()
# " T _qkDevOpen@12" -> qkDevOpen = 12
string(REGEX MATCHALL " T _[A-Za-z_][A-Za-z0-9_]*@[0-9]+" decorated "${symbols}")
foreach(d IN LISTS decorated)
  string(REGEX REPLACE " T _([A-Za-z0-9_]+)@([0-9]+)" "\\1" name "${d}")
  string(REGEX REPLACE " T _([A-Za-z0-9_]+)@([0-9]+)" "\\2" bytes "${d}")
  set(args_${name} ${bytes})
endforeach()

# Second names, from the .def the DLL was linked with (SOURCE_DEF), for a
# linker whose export list leaves out what they stand for (lld's does).
if(SOURCE_DEF)
  file(STRINGS ${SOURCE_DEF} source_lines)
  foreach(line IN LISTS source_lines)
    if(line MATCHES "^    ([A-Za-z_][A-Za-z0-9_]*) = ([A-Za-z_][A-Za-z0-9_]*)")
      set(alias_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endif()
  endforeach()
endif()

file(STRINGS ${EXPORTS_DEF} lines)
set(out "")
foreach(line IN LISTS lines)
  if(line MATCHES "^    ([A-Za-z_][A-Za-z0-9_]*) = ([A-Za-z_][A-Za-z0-9_]*)(.*)$")
    # A second name: callers reference it decorated like its target.
    set(name ${CMAKE_MATCH_1})
    set(target ${CMAKE_MATCH_2})
    set(rest "${CMAKE_MATCH_3}")
    if(DEFINED args_${target})
      string(APPEND out "    ${name}@${args_${target}}${rest}\n")
    else()
      string(APPEND out "    ${name}${rest}\n")
    endif()
  elseif(line MATCHES "^    ([A-Za-z_][A-Za-z0-9_]*)( @[0-9]+)?(.*)$")
    set(name ${CMAKE_MATCH_1})
    set(rest "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    if(DEFINED alias_${name} AND DEFINED args_${alias_${name}})
      string(APPEND out "    ${name}@${args_${alias_${name}}}${rest}\n")
    elseif(DEFINED args_${name})
      string(APPEND out "    ${name}@${args_${name}}${rest}\n")
    else()
      string(APPEND out "    ${name}${rest}\n")
    endif()
  elseif(line MATCHES "^LIBRARY")
    # Without the linker's BASE=, which llvm-dlltool cannot read for 64 bits.
    string(APPEND out "LIBRARY qkreader.dll\n")
  else()
    string(APPEND out "${line}\n")
  endif()
endforeach()
file(WRITE ${IMPORT_DEF} "${out}")

# The 32-bit .def files a user makes an import library from (SHIPPED_DEF for
# GNU dlltool, SHIPPED_MSVC_DEF for lib /def): the decorated names without
# the linker's ordinals, one a line.
if(SHIPPED_DEF)
  string(REGEX MATCHALL "\n    [A-Za-z_][A-Za-z0-9_]*@[0-9]+" decorated_names "\n${out}")
  set(gnu "; qkreader.dll, 32 bits, for GNU dlltool: dlltool -d qkreader.def -l libqkreader.dll.a\n")
  string(APPEND gnu "; each stdcall name as callers reference it (name@N), imported by its plain name\n")
  set(msvc "; qkreader.dll, 32 bits, for lib /def:qkreader-msvc.def /machine:x86 (or llvm-dlltool -k)\n")
  string(APPEND msvc "; each stdcall name as callers reference it (name@N), imported by its plain name\n")
  string(APPEND gnu "LIBRARY qkreader.dll\nEXPORTS\n")
  string(APPEND msvc "LIBRARY qkreader.dll\nEXPORTS\n")
  set(count 0)
  foreach(entry IN LISTS decorated_names)
    string(REGEX REPLACE "^\n    (([A-Za-z_][A-Za-z0-9_]*)@[0-9]+)$" "\\1;\\2" pair "${entry}")
    list(GET pair 0 decorated)
    list(GET pair 1 plain)
    string(APPEND gnu "    ${decorated} == ${plain}\n")
    string(APPEND msvc "    ${decorated}\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "QkImportLibrary: no decorated names for ${SHIPPED_DEF}")
  endif()
  file(WRITE ${SHIPPED_DEF} "${gnu}")
  file(WRITE ${SHIPPED_MSVC_DEF} "${msvc}")
endif()

# Run beside the library and given its bare name: dlltool names the archive's
# members after the path it is given, which must not hold the build folder.
get_filename_component(import_dir ${IMPORT_LIB} DIRECTORY)
get_filename_component(import_name ${IMPORT_LIB} NAME)
execute_process(COMMAND ${DLLTOOL} --kill-at --dllname qkreader.dll --input-def ${IMPORT_DEF}
                        --output-lib ${import_name}
                WORKING_DIRECTORY ${import_dir}
                RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
  message(FATAL_ERROR "QkImportLibrary: ${DLLTOOL} failed")
endif()
