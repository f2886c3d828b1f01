# Installing Tavlo as a Linux tool: the manual page, the documentation with
# the example units, and the bash completion next to the program; a Debian
# package of all of it (`cpack -G DEB`); and the tests of these files.

include(GNUInstallDirs)

# The manual page is installed compressed. gzip -n leaves out the name and
# the time stamp, so the same page always gives the same bytes.
find_program(TAVLO_GZIP gzip REQUIRED)
set(tavlo_man_dir ${CMAKE_BINARY_DIR}/man)
set(tavlo_man_gz ${tavlo_man_dir}/tavlo.1.gz)
add_custom_command(
  OUTPUT ${tavlo_man_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tavlo_man_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/man/tavlo.1 ${tavlo_man_dir}/tavlo.1
  COMMAND ${TAVLO_GZIP} -n -9 -f ${tavlo_man_dir}/tavlo.1
  DEPENDS ${CMAKE_SOURCE_DIR}/man/tavlo.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(tavlo_man ALL DEPENDS ${tavlo_man_gz})

install(FILES ${tavlo_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who answers for the package: its Maintainer field, the contact of the
# copyright file and the signer of the changelog.
set(TAVLO_MAINTAINER "Tavlo developers <maintainers@tavlo.dev>"
  CACHE STRING "The package maintainer, as \"Name <address>\"")
# The package's own revision of the upstream version.
set(TAVLO_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the package")
set(TAVLO_DEBIAN_VERSION ${PROJECT_VERSION}-${TAVLO_DEBIAN_REVISION})

# The licence in the form Debian reads (copyright), and the package's
# changelog, compressed without name or time stamp like the manual page.
set(tavlo_debian_dir ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${tavlo_debian_dir}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${tavlo_debian_dir}/changelog.Debian @ONLY)
set(tavlo_changelog_gz ${tavlo_debian_dir}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${tavlo_changelog_gz}
  COMMAND ${TAVLO_GZIP} -n -9 -c ${tavlo_debian_dir}/changelog.Debian > ${tavlo_changelog_gz}
  DEPENDS ${tavlo_debian_dir}/changelog.Debian
  COMMENT "Compressing the package changelog")
add_custom_target(tavlo_changelog ALL DEPENDS ${tavlo_changelog_gz})
install(FILES ${tavlo_debian_dir}/copyright ${tavlo_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tavlo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/completion/tavlo.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME tavlo)

# The Debian package: tavlo_<version>_<arch>.deb, installing below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVLO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console file-integrity checker")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tavlo)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVLO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVLO_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavlo.dev")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is the first line of the package's description; this is
# the rest of it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tavlo records, for every file that a set of file specifications matches,\n\
the CRC-32, the size, the last-write date and time and the attribute bits\n\
in a plain-text database. Later it checks the disk against that database\n\
and reports every file that is new, changed, possibly changed, unreadable\n\
or deleted. Example units run the check every night from a systemd timer\n\
or from cron.")
include(CPack)

if(TAVLO_TESTS)
  enable_testing()
  # Each script exits 77 when a tool it needs is not on this system.
  set(tavlo_ship_tests ${CMAKE_SOURCE_DIR}/tests/ship)
  add_test(NAME ship_manpage
    COMMAND bash ${tavlo_ship_tests}/manpage.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME ship_units_verify
    COMMAND bash ${tavlo_ship_tests}/units_verify.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:tavlo>)
  add_test(NAME ship_examples_run
    COMMAND bash ${tavlo_ship_tests}/examples_run.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:tavlo>)
  add_test(NAME ship_documents_run
    COMMAND bash ${tavlo_ship_tests}/documents_run.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:tavlo>)
  add_test(NAME ship_completion
    COMMAND bash ${tavlo_ship_tests}/completion.sh ${CMAKE_SOURCE_DIR})
  # The package is built from a configure of its own without sanitizers, as
  # it would be shipped, so its dependencies are those of a release build.
  add_test(NAME ship_package
    COMMAND bash ${tavlo_ship_tests}/package.sh ${CMAKE_SOURCE_DIR} ${TAVLO_DEBIAN_VERSION}
      ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${CMAKE_CXX_COMPILER})
  set_tests_properties(ship_manpage ship_units_verify ship_examples_run ship_documents_run
    ship_completion ship_package
    PROPERTIES SKIP_RETURN_CODE 77)
  set_tests_properties(ship_package PROPERTIES TIMEOUT 300)
endif()
