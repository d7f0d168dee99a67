# Checks a Windows program file with objdump -p: a console program of the expected width
# (PE32 for the 32-bit build) that imports system DLLs only, so that it runs on a bare system.
#   cmake -DOBJDUMP=... -DPROGRAM=... -DPOINTER_SIZE=4|8 -P check_imports.cmake
cmake_minimum_required(VERSION 3.20)
set(system_dlls advapi32.dll kernel32.dll msvcrt.dll user32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump -p ${PROGRAM} failed")
endif()

if(POINTER_SIZE EQUAL 4)
  set(format "pei-i386")
  set(magic "010b")  # PE32
else()
  set(format "pei-x86-64")
  set(magic "020b")  # PE32+
endif()
if(NOT headers MATCHES "file format ${format}" OR NOT headers MATCHES "Magic[\t ]+${magic}")
  message(FATAL_ERROR "${PROGRAM} is not a ${format} program file")
endif()
if(NOT headers MATCHES "Subsystem[\t ]+00000003")
  message(FATAL_ERROR "${PROGRAM} is not a console program")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${PROGRAM} imports nothing: objdump's output was not understood")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which is not a system DLL")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
