# Installation and packages. A Linux build installs firstline in bin/ and its manual pages,
# English and Japanese, in share/man/; CPack makes a Debian package of that. A Windows build
# installs firstline.exe and a short read-me in UTF-8 and in Shift_JIS; CPack makes a zip of
# that. tools/package.sh builds both. The version is that of project() alone.

if(WIN32)
  # The read-me is written in UTF-8; its Shift_JIS twin is made at build time. Both get CR LF
  # line ends, as Windows editors expect.
  find_program(FIRSTLINE_ICONV iconv REQUIRED)
  set(FIRSTLINE_README_UTF8 ${CMAKE_CURRENT_BINARY_DIR}/doc/windows/README-utf8.txt)
  set(FIRSTLINE_README_SJIS ${CMAKE_CURRENT_BINARY_DIR}/doc/windows/README-sjis.txt)
  configure_file(${PROJECT_SOURCE_DIR}/doc/windows/README.txt.in ${FIRSTLINE_README_UTF8}
                 @ONLY NEWLINE_STYLE CRLF)
  add_custom_command(OUTPUT ${FIRSTLINE_README_SJIS}
    COMMAND ${FIRSTLINE_ICONV} -f UTF-8 -t CP932 -o ${FIRSTLINE_README_SJIS} ${FIRSTLINE_README_UTF8}
    DEPENDS ${FIRSTLINE_README_UTF8}
    COMMENT "Converting the Windows read-me to Shift_JIS"
    VERBATIM)
  add_custom_target(firstline_readme ALL DEPENDS ${FIRSTLINE_README_SJIS})

  # The zip holds one folder with the program and the two read-mes side by side.
  install(TARGETS firstline RUNTIME DESTINATION .)
  install(FILES ${FIRSTLINE_README_UTF8} ${FIRSTLINE_README_SJIS} DESTINATION .)

  math(EXPR FIRSTLINE_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME firstline-${PROJECT_VERSION}-win${FIRSTLINE_WINDOWS_BITS})
else()
  include(GNUInstallDirs)

  # The manual pages carry the version in their header.
  set(FIRSTLINE_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/doc/firstline.1)
  set(FIRSTLINE_MAN_PAGE_JA ${CMAKE_CURRENT_BINARY_DIR}/doc/ja/firstline.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/firstline.1.in ${FIRSTLINE_MAN_PAGE} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/doc/ja/firstline.1.in ${FIRSTLINE_MAN_PAGE_JA} @ONLY)

  install(TARGETS firstline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${FIRSTLINE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${FIRSTLINE_MAN_PAGE_JA} DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)

  set(CPACK_GENERATOR DEB)
  # firstline_<version>_<architecture>.deb, the name Debian's tools give a package.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Depends is worked out from the libraries the program links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "firstline replaces the first line of one text file when it equals a search line byte\n"
    "for byte, and writes the whole file back with CR LF line ends. Its everyday use is\n"
    "giving a Perl script another interpreter line. Its prompts and messages are Japanese.")
endif()

set(CPACK_PACKAGE_NAME firstline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "firstline developers <firstline@example.org>" CACHE STRING
    "Who maintains the packages (the Maintainer field of the Debian package)")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
