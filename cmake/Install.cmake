# What `cmake --install` puts on a system: the shared library with its
# headers, the qkreader tool, pkg-config and CMake package files, the udev
# rules and the man page.

# The header's version macro and the project's version are one number.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/qkreader.h _qk_header_version
     REGEX "^#define QKREADER_VERSION \"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _qk_header_version "${_qk_header_version}")
if(NOT _qk_header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "qkreader.h says version ${_qk_header_version}, the project ${PROJECT_VERSION}")
endif()

if(NOT TARGET qkreader)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Windows: the DLL, its import library (rebuilt after linking with the
# decorated stdcall names) and the headers; the rest is Linux packaging.
if(WIN32)
  install(TARGETS qkreader
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/qkreader.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qkreader
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  return()
endif()

# Relative to the install prefix: /usr/lib/udev/rules.d for a prefix of /usr.
# udev reads only /usr/lib/udev/rules.d and /etc/udev/rules.d, so an install
# under /usr/local needs -DQK_UDEV_RULES_DIR=/etc/udev/rules.d to take effect.
set(QK_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rules for the readers are installed")

install(TARGETS qkreader EXPORT qkreaderTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qkreader.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qkreader
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# A distribution installs into the linker's own paths and wants no run path.
option(QK_INSTALL_RPATH "Installed tool finds the library relative to itself" ON)
if(TARGET qkreader-tool)
  if(QK_INSTALL_RPATH)
    # The tool finds the library in the installed lib directory.
    set_target_properties(qkreader-tool PROPERTIES
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS qkreader-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(_qk_rpath_target IN ITEMS qkreader-emu ifd_qkreader ifd_qkreader_serial)
  if(TARGET ${_qk_rpath_target} AND NOT QK_INSTALL_RPATH)
    set_target_properties(${_qk_rpath_target} PROPERTIES INSTALL_RPATH "")
  endif()
endforeach()

# pkg-config. The prefix is found from the .pc file's own place, so the file
# stays right when the tree is installed with `cmake --install --prefix`;
# for the system prefix /usr it is written plainly, so that pkg-config
# recognises /usr/include and /usr/lib/... and leaves them out of the flags.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _qk_pc_up "/qk/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/qk")
  string(REGEX REPLACE "/$" "" _qk_pc_up "${_qk_pc_up}")
  set(QK_PC_PREFIX "\${pcfiledir}/${_qk_pc_up}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(QK_PC_LIBDIR "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QK_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/qkreader.pc.in
  ${PROJECT_BINARY_DIR}/qkreader.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qkreader.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package: qkreader::qkreader
set(QK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qkreader)
install(EXPORT qkreaderTargets NAMESPACE qkreader:: DESTINATION ${QK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qkreaderConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qkreaderConfig.cmake INSTALL_DESTINATION ${QK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qkreaderConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qkreaderConfig.cmake
  ${PROJECT_BINARY_DIR}/qkreaderConfigVersion.cmake DESTINATION ${QK_CMAKE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-qkreader.rules
  DESTINATION ${QK_UDEV_RULES_DIR})
# The alternatives to copy into /etc/udev/rules.d by hand.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/61-qkreader-plugdev.rules.example
  ${PROJECT_SOURCE_DIR}/packaging/udev/61-qkreader-serial.rules.example
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/udev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/qkreader.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licences travel with the library: MIT, and the OFL of its glyph tables.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/OFL-1.1.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
