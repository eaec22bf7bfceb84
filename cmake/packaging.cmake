# What `cpack` ships: a Debian package from a Linux build, a zip from the Windows build. The
# version is the project's (project() in the top CMakeLists.txt); the files it fills in live in
# packaging/.
set(BRIMLY_PACKAGE_NAME brimly-inspector)
set(BRIMLY_PACKAGE_MAINTAINER "brimly developers <dev@brimly.invalid>")
# The date of the release, for the man page and the Debian changelog; moved with the version.
set(BRIMLY_RELEASE_DATE "2026-12-16")
set(BRIMLY_RELEASE_DATE_RFC2822 "Wed, 16 Dec 2026 12:00:00 +0000")
set(BRIMLY_DEBIAN_REVISION 1)

set(brimly_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(brimly_vendor_dir ${PROJECT_SOURCE_DIR}/inspector/frontend-vendor)
set(brimly_packaging_out ${PROJECT_BINARY_DIR}/packaging)

set(CPACK_PACKAGE_NAME ${BRIMLY_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "brimly developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "script debugger window for a running Node.js inspector")
# Installed files carry no symbols the user needs; Debian's checker requires them stripped.
set(CPACK_STRIP_FILES ON)

# The package's own times (the archive's members, every file in it) are the build's
# SOURCE_DATE_EPOCH (cmake/source_date_epoch.cmake), which CPack's DEB generator reads from its
# environment: two packages of one commit are the same bytes. cpack runs this file first.
if(NOT BRIMLY_SOURCE_DATE_EPOCH STREQUAL "")
  file(WRITE ${brimly_packaging_out}/cpack_project_config.cmake
       "set(ENV{SOURCE_DATE_EPOCH} ${BRIMLY_SOURCE_DATE_EPOCH})\n")
  set(CPACK_PROJECT_CONFIG_FILE ${brimly_packaging_out}/cpack_project_config.cmake)
endif()

if(WIN32)
  # brimly-inspector-<version>-win64.zip: the program and what it loads beside it, flat in one
  # folder, with the frontend's licences and a short README.txt.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME ${BRIMLY_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  configure_file(${brimly_packaging_dir}/windows/README.txt.in ${brimly_packaging_out}/README.txt
                 NEWLINE_STYLE CRLF @ONLY)
  install(FILES ${brimly_packaging_out}/README.txt DESTINATION .)
  install(FILES ${brimly_vendor_dir}/LICENSE.devtools-frontend DESTINATION . RENAME LICENSE-devtools-frontend.txt)
  install(FILES ${brimly_vendor_dir}/LICENSE.react-native-debugger-frontend DESTINATION .
          RENAME LICENSE-react-native-debugger-frontend.txt)
  # Everything the build installs into bin/ (the program, and whatever the web view backend puts
  # beside it) moves up into the zip's one folder.
  set(CPACK_PRE_BUILD_SCRIPTS ${brimly_packaging_dir}/windows/flatten_bin.cmake)
else()
  include(GNUInstallDirs)
  # /usr/share/doc/<package>/, whatever the install prefix.
  set(brimly_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BRIMLY_PACKAGE_NAME})
  find_program(BRIMLY_GZIP gzip REQUIRED)

  # The man page and the Debian changelog, compressed as Debian wants them: best ratio, no name
  # or time stamp inside, so that the same sources give the same package.
  configure_file(${brimly_packaging_dir}/brimly_inspector.1.in ${brimly_packaging_out}/brimly_inspector.1 @ONLY)
  configure_file(${brimly_packaging_dir}/debian/changelog.in ${brimly_packaging_out}/changelog.Debian @ONLY)
  add_custom_command(
    OUTPUT ${brimly_packaging_out}/brimly_inspector.1.gz ${brimly_packaging_out}/changelog.Debian.gz
    COMMAND ${BRIMLY_GZIP} -9nf -k brimly_inspector.1 changelog.Debian
    DEPENDS ${brimly_packaging_out}/brimly_inspector.1 ${brimly_packaging_out}/changelog.Debian
    WORKING_DIRECTORY ${brimly_packaging_out}
    COMMENT "Compressing the man page and the changelog")
  add_custom_target(brimly_package_docs ALL
                    DEPENDS ${brimly_packaging_out}/brimly_inspector.1.gz ${brimly_packaging_out}/changelog.Debian.gz)

  # Debian's machine-readable copyright file, with the licence texts taken from the vendored
  # frontend as they are (one space in front of each line, " ." for a blank one).
  function(brimly_copyright_text file out_var)
    file(READ ${file} text)
    string(REGEX REPLACE "(^|\n)// ?" "\\1" text "${text}")
    string(REGEX REPLACE "\n+$" "" text "${text}")
    string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n" "\n " text " ${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
  endfunction()
  # The fork's licence is the DevTools frontend's BSD-3-Clause with Meta's name beside Google's,
  # so it covers the whole folder.
  brimly_copyright_text(${brimly_vendor_dir}/LICENSE.react-native-debugger-frontend BRIMLY_LICENSE_DEVTOOLS)
  file(STRINGS ${brimly_vendor_dir}/SOURCE brimly_vendor_source)
  list(JOIN brimly_vendor_source "\n  " BRIMLY_VENDOR_SOURCE)
  configure_file(${brimly_packaging_dir}/debian/copyright.in ${brimly_packaging_out}/copyright @ONLY)

  install(FILES ${brimly_packaging_out}/brimly_inspector.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${brimly_packaging_out}/copyright ${brimly_packaging_out}/changelog.Debian.gz
          DESTINATION ${brimly_doc_dir})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRIMLY_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BRIMLY_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Give brimly_inspector the address of a V8 inspector endpoint, such as the one
node --inspect opens, and it finds the first debug target there and opens one
native window with the Chrome DevTools frontend attached to it. The frontend is
compiled into the program and served from memory; nothing is downloaded.
With --follow it waits for the target and re-attaches in the same window
whenever the process behind the address is restarted.")
  # The GTK and WebKitGTK libraries from the binaries themselves; the web view's process sandbox
  # starts these two programs at run time, which no library dependency names.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # CPack writes a postinst and a postrm that run ldconfig for any shared object under /usr/lib,
  # the private window module included. ldconfig has nothing to do there, and a postrm keeps a
  # removed package listed as "rc" until it is purged. Naming the two scripts here turns CPack's
  # off; the files do not exist, so none is shipped (CPack warns about each missing file).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${brimly_packaging_out}/no-maintainer-script/postinst
                                         ${brimly_packaging_out}/no-maintainer-script/postrm)
endif()

include(CPack)
