# Installation and packages. A Linux build installs firstline in bin/, its manual pages, English
# and Japanese, gzipped in share/man/, and the copyright file, the changelog and the page on how
# a file is replaced in share/doc/firstline/; CPack makes a Debian package of that. A Windows
# build installs firstline.exe, the license and a short read-me in UTF-8 and in Shift_JIS; CPack
# makes a zip of that. Either build makes the source archive (package_source). tools/package.sh
# builds all three. The version is that of project() alone; doc/debian/changelog must start with an entry
# for it.

# A placeholder address (example.org is reserved for examples) until the project has a real
# one: whoever publishes the packages sets their own, which the manual pages give as the address
# for reports too, e.g. cmake -DCPACK_PACKAGE_CONTACT=....
set(CPACK_PACKAGE_CONTACT "firstline developers <firstline@example.org>" CACHE STRING
    "Who maintains the packages (the Maintainer field of the Debian package)")

if(WIN32)
  # The read-me is written in UTF-8; its Shift_JIS twin is made at build time. Both get CR LF
  # line ends, as Windows editors expect, and so does the license.
  find_program(FIRSTLINE_ICONV iconv REQUIRED)
  set(FIRSTLINE_README_UTF8 ${CMAKE_CURRENT_BINARY_DIR}/doc/windows/README-utf8.txt)
  set(FIRSTLINE_README_SJIS ${CMAKE_CURRENT_BINARY_DIR}/doc/windows/README-sjis.txt)
  set(FIRSTLINE_LICENSE_TXT ${CMAKE_CURRENT_BINARY_DIR}/doc/windows/LICENSE.txt)
  configure_file(${PROJECT_SOURCE_DIR}/doc/windows/README.txt.in ${FIRSTLINE_README_UTF8}
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${FIRSTLINE_LICENSE_TXT} @ONLY NEWLINE_STYLE CRLF)
  add_custom_command(OUTPUT ${FIRSTLINE_README_SJIS}
    COMMAND ${FIRSTLINE_ICONV} -f UTF-8 -t CP932 -o ${FIRSTLINE_README_SJIS} ${FIRSTLINE_README_UTF8}
    DEPENDS ${FIRSTLINE_README_UTF8}
    COMMENT "Converting the Windows read-me to Shift_JIS"
    VERBATIM)
  add_custom_target(firstline_readme ALL DEPENDS ${FIRSTLINE_README_SJIS})

  # The zip holds one folder with the program, the license and the two read-mes side by side.
  install(TARGETS firstline RUNTIME DESTINATION .)
  install(FILES ${FIRSTLINE_LICENSE_TXT} ${FIRSTLINE_README_UTF8} ${FIRSTLINE_README_SJIS}
          DESTINATION .)

  math(EXPR FIRSTLINE_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME firstline-${PROJECT_VERSION}-win${FIRSTLINE_WINDOWS_BITS})
else()
  include(GNUInstallDirs)

  # The changelog is Debian's format, which a native package carries as changelog.gz; its first
  # entry is the version being built.
  set(FIRSTLINE_CHANGELOG ${PROJECT_SOURCE_DIR}/doc/debian/changelog)
  file(STRINGS ${FIRSTLINE_CHANGELOG} FIRSTLINE_CHANGELOG_TOP LIMIT_COUNT 1)
  if(NOT FIRSTLINE_CHANGELOG_TOP MATCHES "^firstline \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "doc/debian/changelog must start with an entry for version "
            "${PROJECT_VERSION}, the version of project(); its first line is: "
            "${FIRSTLINE_CHANGELOG_TOP}")
  endif()

  # The copyright file in Debian's machine-readable format (DEP-5), with the license's text from
  # LICENSE: Debian calls the MIT license "Expat".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE FIRSTLINE_LICENSE_TEXT)
  string(FIND "${FIRSTLINE_LICENSE_TEXT}" "Permission is hereby granted" FIRSTLINE_LICENSE_START)
  string(SUBSTRING "${FIRSTLINE_LICENSE_TEXT}" ${FIRSTLINE_LICENSE_START} -1
         FIRSTLINE_LICENSE_PARAGRAPH)
  string(STRIP "${FIRSTLINE_LICENSE_PARAGRAPH}" FIRSTLINE_LICENSE_PARAGRAPH)
  # Each line indented by one blank, an empty line written as " .".
  string(REPLACE "\n\n" "\n.\n" FIRSTLINE_LICENSE_PARAGRAPH "${FIRSTLINE_LICENSE_PARAGRAPH}")
  string(REPLACE "\n" "\n " FIRSTLINE_LICENSE_PARAGRAPH " ${FIRSTLINE_LICENSE_PARAGRAPH}")
  set(FIRSTLINE_COPYRIGHT_FILE ${CMAKE_CURRENT_BINARY_DIR}/doc/debian/copyright)
  configure_file(${PROJECT_SOURCE_DIR}/doc/debian/copyright.in ${FIRSTLINE_COPYRIGHT_FILE} @ONLY)

  # The manual pages carry the version in their header, and the address for reports and the
  # copyright holders at their end. They and the changelog are installed
  # compressed as Debian's policy asks: gzip -9, without a name or a time stamp (-n), so that the
  # same sources give the same bytes.
  set(FIRSTLINE_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/doc/firstline.1)
  set(FIRSTLINE_MAN_PAGE_JA ${CMAKE_CURRENT_BINARY_DIR}/doc/ja/firstline.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/firstline.1.in ${FIRSTLINE_MAN_PAGE} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/doc/ja/firstline.1.in ${FIRSTLINE_MAN_PAGE_JA} @ONLY)
  configure_file(${FIRSTLINE_CHANGELOG} ${CMAKE_CURRENT_BINARY_DIR}/doc/debian/changelog COPYONLY)
  find_program(FIRSTLINE_GZIP gzip REQUIRED)
  set(FIRSTLINE_GZIPPED_DOCS)
  foreach(file IN ITEMS ${FIRSTLINE_MAN_PAGE} ${FIRSTLINE_MAN_PAGE_JA}
                        ${CMAKE_CURRENT_BINARY_DIR}/doc/debian/changelog)
    add_custom_command(OUTPUT ${file}.gz
      COMMAND ${FIRSTLINE_GZIP} -9 -n -k -f ${file}
      DEPENDS ${file}
      VERBATIM)
    list(APPEND FIRSTLINE_GZIPPED_DOCS ${file}.gz)
  endforeach()
  add_custom_target(firstline_docs ALL DEPENDS ${FIRSTLINE_GZIPPED_DOCS})

  install(TARGETS firstline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${FIRSTLINE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${FIRSTLINE_MAN_PAGE_JA}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
  # How a file is replaced, in full, which the manual pages' NOTES point to.
  install(FILES ${FIRSTLINE_COPYRIGHT_FILE} ${CMAKE_CURRENT_BINARY_DIR}/doc/debian/changelog.gz
                ${PROJECT_SOURCE_DIR}/doc/replacement.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The program is linked statically on purpose; the file says why (CMakeLists.txt). It speaks
  # to lintian about the Debian package alone: a component of its own that cmake --install
  # leaves out, and that CPack puts in the package beside the rest (CPACK_INSTALL_CMAKE_PROJECTS
  # below).
  install(FILES doc/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME firstline COMPONENT debian_package EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CMAKE_BINARY_DIR};firstline;ALL;/" "${CMAKE_BINARY_DIR};firstline;debian_package;/")

  set(CPACK_GENERATOR DEB)
  # firstline_<version>_<architecture>.deb, the name Debian's tools give a package.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Depends is worked out from the libraries the program links (dpkg-shlibdeps): none, as it is
  # linked statically.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description: lines of at most 79 characters, which the package indents by one.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "firstline replaces each text file's first line when it equals a search line\n"
    "byte for byte, and writes the whole file back with LF line ends. Its\n"
    "everyday use is giving a Perl script another interpreter line. Its prompts\n"
    "and messages are Japanese.")
endif()

set(CPACK_PACKAGE_NAME firstline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

# The source archive, firstline-<version>.tar.gz: the source tree as it is, less builds, Git's
# files and editors' leftovers, and in a Git work tree less every file Git does not track
# (cmake/source-package.cmake).
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" FIRSTLINE_SOURCE_DIR_REGEX
       "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME firstline-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES
  "^${FIRSTLINE_SOURCE_DIR_REGEX}/build/"
  "/\\.git$" "/\\.git/"
  "~$" "/\\.#" "/#[^/]*#$" "\\.swp$" "/__pycache__/")
set(CPACK_FIRSTLINE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/source-package.cmake")
# The regular expressions above reach CPack as written.
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
