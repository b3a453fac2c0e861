# cmake -P: zips the Windows folder the same way on every run: entries in
# sorted order, every file dated EPOCH (SOURCE_DATE_EPOCH), no extra fields
# (zip -X keeps out the Unix owners and access times), no folder entries.
#   -DDIR=<parent> -DNAME=<folder> -DEPOCH=<seconds> -DZIP=<zip program>
foreach(v DIR NAME EPOCH ZIP)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "QkWindowsZip: ${v} not given")
  endif()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${DIR} ${DIR}/${NAME}/*)
list(SORT files)
string(REPLACE ";" "\n" listing "${files}")
file(WRITE ${DIR}/${NAME}.list "${listing}\n")
execute_process(COMMAND touch -h -d @${EPOCH} ${files} WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "QkWindowsZip: touch failed")
endif()
file(REMOVE ${DIR}/${NAME}.zip)
# zip writes local times: UTC, so that the date is the same on every machine.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -q ${NAME}.zip -@
                INPUT_FILE ${DIR}/${NAME}.list WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc)
file(REMOVE ${DIR}/${NAME}.list)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "QkWindowsZip: ${ZIP} failed")
endif()
