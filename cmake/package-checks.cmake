# Included by cpack before it makes the package (CPACK_PROJECT_CONFIG_FILE of
# cmake/package.cmake): the Depends of the Debian package come from
# dpkg-shlibdeps, without which CPack would write a package that depends on
# none of the libraries the programs need.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(RESQUERY_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT RESQUERY_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found: the package's Depends come from it "
                        "(install dpkg-dev)")
  endif()
endif()
