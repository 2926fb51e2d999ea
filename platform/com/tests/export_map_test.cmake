# cmake -DSERVER_EXPORTS_CMAKE=... -DWORK_DIR=... -DGENERATOR=... -P export_map_test.cmake
#
# Configures a small server project three times: the second run, with the
# same exports, must leave the export map alone (its time stamp is put in
# the past before it); the third, with one more export, must rewrite it.
file(REMOVE_RECURSE ${WORK_DIR})
set(source ${WORK_DIR}/src)
set(binary ${WORK_DIR}/bin)
set(map ${binary}/server.exports.map)
set(past 1000000000)

file(WRITE ${source}/server.c "int DllCanUnloadNow(void) { return 0; }\n")
file(WRITE ${source}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.20)\n"
     "project(exportmap C)\n"
     "include(${SERVER_EXPORTS_CMAKE})\n"
     "add_library(server SHARED server.c)\n"
     "winplat_com_server_exports(server EXTRA \${EXTRA_EXPORTS})\n")

function(configure extra)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR} "-DEXTRA_EXPORTS=${extra}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the test project failed:\n${out}")
  endif()
endfunction()

function(age_map)
  execute_process(COMMAND touch -d @${past} ${map} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot set the time stamp of ${map}")
  endif()
endfunction()

function(map_time out)
  file(TIMESTAMP ${map} stamp "%s" UTC)
  set(${out} "${stamp}" PARENT_SCOPE)
endfunction()

configure("")
age_map()
configure("")
map_time(stamp)
if(NOT stamp STREQUAL past)
  message(FATAL_ERROR "a cmake run with the same exports rewrote ${map} (time stamp ${stamp})")
endif()

configure("QXDigestData")
map_time(stamp)
file(READ ${map} text)
if(stamp STREQUAL past OR NOT text MATCHES "QXDigestData")
  message(FATAL_ERROR "a changed export list did not reach ${map}:\n${text}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
