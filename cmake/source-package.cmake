# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE). For the source archive
# made in a Git work tree, every file that Git does not track is left out too (ignored or not,
# such as local notes), so that the archive holds exactly the project's files. Outside Git, the
# source archive itself for one, the patterns of CPACK_SOURCE_IGNORE_FILES alone apply.
if(NOT CPACK_INSTALLED_DIRECTORIES)  # Only the source archive copies directories.
  return()
endif()
find_program(FIRSTLINE_GIT git)
if(NOT FIRSTLINE_GIT)
  return()
endif()
execute_process(
  COMMAND ${FIRSTLINE_GIT} -c core.quotePath=off ls-files --others --directory
  WORKING_DIRECTORY ${CPACK_FIRSTLINE_SOURCE_DIR}
  OUTPUT_VARIABLE untracked
  RESULT_VARIABLE not_a_work_tree
  ERROR_QUIET)
if(not_a_work_tree)
  return()
endif()
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" untracked "${untracked}")
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" source_dir "${CPACK_FIRSTLINE_SOURCE_DIR}")
string(REGEX REPLACE "\n$" "" untracked "${untracked}")
string(REPLACE "\n" ";" untracked "${untracked}")
foreach(path IN LISTS untracked)
  if(NOT path MATCHES "/$")  # A file, not a whole directory.
    string(APPEND path "$")
  endif()
  list(APPEND CPACK_IGNORE_FILES "^${source_dir}/${path}")
endforeach()
