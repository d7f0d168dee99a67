# Checks that the fault seam wraps every call the POSIX platform layer makes, and no call it no
# longer makes: the undefined symbols of the platform files' objects in the core library (nm -u;
# platform_posix.cc with platform_linux.cc or with platform_posix_fallback.cc, as the build
# links), less C++ runtime symbols and the named calls that cannot fail or only compute, must be
# the wrapped calls exactly. A new system call thus gets its place in the fault walk's table.
#   cmake -DNM=... -DLIBRARY=... -DWRAPPED="a|b|..." -P check_wrapped_calls.cmake
cmake_minimum_required(VERSION 3.20)

# Calls that cannot fail (the process's own ids, a valid clock), only set up the process's own
# signals or its heap, end it, or compute without the system.
set(exceptions
  geteuid getegid getpid clock_gettime
  sigaction sigemptyset sigaddset sigprocmask raise _exit mallopt
  getenv nl_langinfo memchr memcmp memcpy snprintf strcmp strlen strtoll
  __errno_location __libc_single_threaded __executable_start
  __cxa_begin_catch __cxa_end_catch __cxa_guard_acquire __cxa_guard_release __cxa_rethrow
  __gxx_personality_v0 _Unwind_Resume)

execute_process(COMMAND ${NM} -u -A ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm -u ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(made)
foreach(line IN LISTS lines)
  if(line MATCHES "platform_[a-z_]+\\.cc\\.o: +U ([A-Za-z_][A-Za-z0-9_]*)$")
    set(name ${CMAKE_MATCH_1})
    # C++ names (mangled as _Z...) are the language's own; a sanitizer's are its instrumentation.
    if(NOT name MATCHES "^(_Z|__asan_|__ubsan_|__sanitizer_)" AND NOT name IN_LIST exceptions)
      list(APPEND made ${name})
    endif()
  endif()
endforeach()
if(NOT made)
  message(FATAL_ERROR "no call of the platform files found in ${LIBRARY}")
endif()
list(REMOVE_DUPLICATES made)  # A call that two of the files make.
string(REPLACE "|" ";" wrapped "${WRAPPED}")
set(unwrapped ${made})
list(REMOVE_ITEM unwrapped ${wrapped})
set(stale ${wrapped})
list(REMOVE_ITEM stale ${made})
if(unwrapped OR stale)
  message(FATAL_ERROR "calls made but not wrapped: ${unwrapped}; wrapped but not made: ${stale}")
endif()
list(LENGTH made count)
message(STATUS "the fault seam wraps all ${count} calls of the platform layer")
