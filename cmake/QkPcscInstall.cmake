# Install rules of the PC/SC driver, included by src/pcsc/CMakeLists.txt after
# the target ifd_qkreader is defined.
#
# The driver is installed twice, as libccid's is: inside the USB bundle, which
# pcscd loads for the USB identifiers its Info.plist names, and as the serial
# driver libifd_qkreader_serial.so outside any bundle, which the reader.conf.d
# entries name (pcscd warns at every start about a bundle's library named in
# a reader.conf file). Both are built from the same sources.
#
# Where: under the install prefix like everything else, unless the prefix is
# /usr (then into pcscd's own folders, where it looks) or QK_PCSC_DROP_DIR /
# QK_PCSC_READER_CONF_DIR name other folders. A relative value is taken below
# the prefix given at install time (`cmake --install --prefix`).
include(GNUInstallDirs)

get_target_property(_qk_ifd_sources ifd_qkreader SOURCES)
add_library(ifd_qkreader_serial SHARED ${_qk_ifd_sources})
foreach(_qk_property IN ITEMS COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES
                              LINK_OPTIONS LINK_LIBRARIES LINK_DEPENDS)
  get_target_property(_qk_value ifd_qkreader ${_qk_property})
  if(_qk_value)
    set_property(TARGET ifd_qkreader_serial PROPERTY ${_qk_property} "${_qk_value}")
  endif()
endforeach()
set(QK_PCSC_SERIAL_DRIVER $<TARGET_FILE:ifd_qkreader_serial> PARENT_SCOPE)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_qk_drop_default "${QK_PCSC_USB_DROP_DIR}")
  set(_qk_conf_default "/etc/reader.conf.d")
else()
  set(_qk_drop_default "${CMAKE_INSTALL_LIBDIR}/pcsc/drivers")
  set(_qk_conf_default "${CMAKE_INSTALL_SYSCONFDIR}/reader.conf.d")
endif()
set(QK_PCSC_DROP_DIR "${_qk_drop_default}" CACHE PATH
    "pcscd's driver folder, where ifd-qkreader.bundle and serial/ are installed (relative: below the prefix)")
set(QK_PCSC_READER_CONF_DIR "${_qk_conf_default}" CACHE PATH
    "pcscd's reader.conf.d, where the serial reader example is installed (relative: below the prefix)")

set(_qk_bundle_lib_dir ${QK_PCSC_DROP_DIR}/ifd-qkreader.bundle/Contents/Linux)
set(_qk_serial_dir ${QK_PCSC_DROP_DIR}/serial)

# Each driver finds the library of its own prefix: relative to itself when
# both sit below the prefix, else by the library's configured full path.
foreach(_qk_pair IN ITEMS "ifd_qkreader|${_qk_bundle_lib_dir}" "ifd_qkreader_serial|${_qk_serial_dir}")
  string(REPLACE "|" ";" _qk_pair "${_qk_pair}")
  list(GET _qk_pair 0 _qk_target)
  list(GET _qk_pair 1 _qk_dir)
  if(NOT IS_ABSOLUTE "${_qk_dir}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    file(RELATIVE_PATH _qk_up "/qk/${_qk_dir}" "/qk/${CMAKE_INSTALL_LIBDIR}")
    string(REGEX REPLACE "/$" "" _qk_up "${_qk_up}")
    set(_qk_rpath "$ORIGIN/${_qk_up}")
  else()
    set(_qk_rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  endif()
  set_target_properties(${_qk_target} PROPERTIES INSTALL_RPATH "${_qk_rpath}")
endforeach()

install(TARGETS ifd_qkreader LIBRARY DESTINATION ${_qk_bundle_lib_dir})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Info.plist
  DESTINATION ${QK_PCSC_DROP_DIR}/ifd-qkreader.bundle/Contents)
install(TARGETS ifd_qkreader_serial LIBRARY DESTINATION ${_qk_serial_dir})

# The reader.conf example names the serial driver's installed path, which is
# known only at install time when the folder is relative to the prefix.
install(CODE "
  set(_qk_serial_dir \"${_qk_serial_dir}\")
  set(_qk_conf_dir \"${QK_PCSC_READER_CONF_DIR}\")
  foreach(_qk_var IN ITEMS _qk_serial_dir _qk_conf_dir)
    if(NOT IS_ABSOLUTE \"\${\${_qk_var}}\")
      set(\${_qk_var} \"\${CMAKE_INSTALL_PREFIX}/\${\${_qk_var}}\")
    endif()
  endforeach()
  set(QK_PCSC_DRIVER_INSTALLED \"\${_qk_serial_dir}/libifd_qkreader_serial.so\")
  configure_file(\"${_pkg}/reader.conf.d/qkreader.in\"
    \"${CMAKE_CURRENT_BINARY_DIR}/reader.conf.d/qkreader\" @ONLY)
  file(INSTALL DESTINATION \"\${_qk_conf_dir}\" TYPE FILE
    FILES \"${CMAKE_CURRENT_BINARY_DIR}/reader.conf.d/qkreader\")
")
