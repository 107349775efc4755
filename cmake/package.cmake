# The Debian package: `cmake --build BUILD --target package` writes
# BUILD/resquery_VERSION_ARCH.deb with what this build's install rules put
# under /usr (the programs, their man pages, the shell completion, the
# documents), less the Python package (component python), which belongs to
# the interpreter it was built for.
#
# Depends: what dpkg-shlibdeps (dpkg-dev) finds the programs linked with,
# which for a static HDF5 is libc, libstdc++, libgcc and zlib, and for a
# shared one libhdf5 and libcurl too. The scripts resquery-strict and
# resquery-messages run sh, sed, cat, mktemp... of essential packages and
# awk, which Debian treats as essential too (a dependency on it is an error
# to lintian). A build that links HDF5 statically loads libcurl only when a
# remote file is opened (src/remote/lazy_libraries.h), which dpkg-shlibdeps
# cannot see: local files need no libcurl, so the package recommends it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME resquery)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "query finite-element results in HDF5 files")
set(CPACK_PACKAGE_DESCRIPTION "\
resquery prints the results of chosen nodes and elements of one domain of a
finite-element result file in HDF5 (nodal displacements, element stresses),
reading only the rows the question needs, from local files or from object
storage (HTTP(S), S3). resquery-batch answers many questions of one file in
one run, also as CSV or JSON lines; resquery-info says what a file holds and
checks its index; resquery-strict and resquery-messages tell scripts how a
query went; resquery-make-sample writes a result file of known contents.")
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "resquery developers <dev@resquery.invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CURL_FOUND AND RESQUERY_STATIC_HDF5)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4 (>= 7.75.0) | libcurl3-gnutls (>= 7.75.0)")
endif()
# The completion in share/bash-completion/completions is read by bash-completion.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)

# Read by cpack: a package made without dpkg-shlibdeps would depend on
# nothing, so packaging stops instead.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-checks.cmake)

# The changelog a Debian package has in its documents, gzipped as the man
# pages are. Its date is that of the last commit of the sources (the same
# at every configure), else SOURCE_DATE_EPOCH or now.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cD
                OUTPUT_VARIABLE resquery_package_date OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE git_status ERROR_QUIET)
if(NOT git_status EQUAL 0 OR NOT resquery_package_date)
  string(TIMESTAMP resquery_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/package/changelog
               @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz
  COMMAND /bin/sh -c "\"$0\" -9n -c \"$1\" >\"$2\"" ${RESQUERY_GZIP}
          ${CMAKE_CURRENT_BINARY_DIR}/package/changelog
          ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/package/changelog
  VERBATIM)
add_custom_target(resquery_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Every component of the install rules but python (this file is included
# after all of them).
get_cmake_property(components COMPONENTS)
list(REMOVE_ITEM components python)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(component ${components})
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CMAKE_BINARY_DIR} resquery ${component} /)
endforeach()

include(CPack)
