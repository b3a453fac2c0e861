# qk_module(NAME [GLOBS pattern...] [SOURCES file...] [EXCLUDE file...]
#           [DEPS module...] [LIBS target...] [DEFINES def...])
#
# One internal module: an object library NAME_obj compiled once, and a static
# library NAME over the same objects for tests and tools. The shared library
# takes the objects of every module directly, so nothing is compiled twice.
# A module whose sources do not exist yet still builds (from a stub), so the
# tree configures while parts of it are being written.
function(qk_module name)
  cmake_parse_arguments(M "" "" "GLOBS;SOURCES;EXCLUDE;DEPS;LIBS;DEFINES" ${ARGN})
  set(srcs)
  foreach(g IN LISTS M_GLOBS)
    file(GLOB found CONFIGURE_DEPENDS ${g})
    list(APPEND srcs ${found})
  endforeach()
  foreach(s IN LISTS M_SOURCES)
    if(EXISTS ${s})
      list(APPEND srcs ${s})
    endif()
  endforeach()
  foreach(e IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${e})
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_stub.cpp)
    file(WRITE ${stub} "// module ${name} has no sources yet\n")
    list(APPEND srcs ${stub})
  endif()
  add_library(${name}_obj OBJECT ${srcs})
  target_compile_definitions(${name}_obj PRIVATE QKREADER_BUILD ${M_DEFINES})
  if(M_LIBS)
    target_link_libraries(${name}_obj PUBLIC ${M_LIBS})
  endif()
  add_library(${name} STATIC)
  target_link_libraries(${name} PRIVATE ${name}_obj)
  target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY QK_MODULES ${name})
endfunction()

# qk_test(NAME DIR dir DEPS module...): one GoogleTest executable from the
# *.cpp files of a test directory, registered with CTest.
function(qk_test name)
  cmake_parse_arguments(T "" "DIR" "DEPS;EXTRA" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${T_EXTRA})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QK_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
