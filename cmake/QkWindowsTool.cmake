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
