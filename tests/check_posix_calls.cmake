# Checks that a build without the calls only Linux offers makes none of them: the program has no
# symbol of the exchange of names, of the flushes or of the copy inside the system only Linux has
# (nm), and the sources it is compiled from ask for no lease, no file system flags of a folder and
# no clone of a file's blocks, nor (which they do nowhere today, and must not come to) the closing
# of a range of descriptors.
#   cmake -DNM=... -DPROGRAM=... -DSOURCES="a.cc|b.cc|..." -P check_posix_calls.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed OR listing STREQUAL "")
  message(FATAL_ERROR "nm ${PROGRAM} listed no symbol")
endif()
set(found)
foreach(symbol renameat2 syncfs sync_file_range copy_file_range)
  if(listing MATCHES "[ \t]${symbol}(@[^\n]*)?\n")
    list(APPEND found ${symbol})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} has the symbols: ${found}")
endif()

string(REPLACE "|" ";" sources "${SOURCES}")
foreach(source IN LISTS sources)
  file(READ ${source} text)
  foreach(call F_SETLEASE F_GETLEASE FS_IOC_GETFLAGS FICLONE close_range)
    if(text MATCHES "${call}")
      message(FATAL_ERROR "${source} uses ${call}")
    endif()
  endforeach()
endforeach()
list(LENGTH sources count)
message(STATUS "no call only Linux offers in the program or its ${count} sources")
