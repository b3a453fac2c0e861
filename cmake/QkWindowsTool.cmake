# qkreader.exe, the command-line tool cross-built for Windows, so that a
# Windows user can check a reader with it. The same sources as on Linux, but
# for those that need the emulator (served on pseudo-terminals) or
# POSIX-only services, which have Windows counterparts in tools/qkreader/win32.
set(_qk_tool ${PROJECT_SOURCE_DIR}/tools/qkreader)
file(GLOB _qk_tool_sources CONFIGURE_DEPENDS ${_qk_tool}/*.cpp)
list(REMOVE_ITEM _qk_tool_sources ${_qk_tool}/Demo.cpp ${_qk_tool}/Emulated.cpp
     ${_qk_tool}/CmdEmulator.cpp ${_qk_tool}/Interrupt.cpp ${_qk_tool}/TerminalText.cpp
     ${_qk_tool}/PrivateFile.cpp)
file(GLOB _qk_tool_win32 CONFIGURE_DEPENDS ${_qk_tool}/win32/*.cpp)
# The meanings of the result codes come from the library's own table,
# compiled in, as on Linux.
add_executable(qkreader-tool ${_qk_tool_sources} ${_qk_tool_win32}
               ${PROJECT_SOURCE_DIR}/src/util/ErrorTableEnglish.cpp
               ${PROJECT_SOURCE_DIR}/src/util/DpStatusChinese.cpp)
set_target_properties(qkreader-tool PROPERTIES OUTPUT_NAME qkreader)
target_include_directories(qkreader-tool PRIVATE ${_qk_tool} ${PROJECT_SOURCE_DIR}/src)
# localtime_r and the other POSIX thread-safe forms of MinGW-w64's time.h.
target_compile_definitions(qkreader-tool PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS
                          )
target_link_libraries(qkreader-tool PRIVATE qkreader)

# Its version resource (Explorer's Details tab) and its manifest: it runs as
# the user who starts it, and Windows 7 to 11 treat it as a program of theirs.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QK_MANIFEST_ARCH amd64)
  set(QK_WINDOWS_ARCH win64)
else()
  set(QK_MANIFEST_ARCH x86)
  set(QK_WINDOWS_ARCH win32)
endif()
set(QK_TOOL_MANIFEST ${PROJECT_BINARY_DIR}/qkreader.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/qkreader.exe.manifest.in
               ${QK_TOOL_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/qkreader-tool.rc.in
               ${PROJECT_BINARY_DIR}/qkreader-tool.rc @ONLY)
target_sources(qkreader-tool PRIVATE ${PROJECT_BINARY_DIR}/qkreader-tool.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/qkreader-tool.rc PROPERTIES
                            OBJECT_DEPENDS ${QK_TOOL_MANIFEST})
