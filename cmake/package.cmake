# cpack -G DEB: a Debian package of what cmake --install installs, laid out under /usr. Its
# dependencies are what race-explore runs to build worker files and read them (the compiler
# it was built with, binutils for addr2line and objdump) and the packages of the shared
# libraries its programs load, as dpkg-shlibdeps finds them.
set(CPACK_PACKAGE_NAME race-demo)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Two threads racing on one std::string, and race-explore, which shows every interleaving")
set(CPACK_PACKAGE_DESCRIPTION
    "race-demo races two threads on one shared std::string. race-explore runs its workers, or a\n\
worker file of the learner's, under a scheduler of its own: it lists every block the race can\n\
print, replays any interleaving step by step, runs the real program to compare, and serves a\n\
web page on which the learner is the scheduler.")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "race-demo maintainers")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)

# The package of the compiler the installed race-explore runs (g++-12 behind /usr/bin/c++ on
# Debian 12): its headers and libstdc++ are those the installed objects were compiled against.
execute_process(COMMAND dpkg-query -S "${RACE_INSTALLED_COMPILER}"
                OUTPUT_VARIABLE race_compiler_owner RESULT_VARIABLE race_compiler_query
                ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(race_compiler_query EQUAL 0 AND race_compiler_owner MATCHES "^([^:, ]+)")
  set(race_compiler_package ${CMAKE_MATCH_1})
else()
  string(REGEX MATCH "^[0-9]+" race_compiler_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(race_compiler_package g++-${race_compiler_major})
  message(STATUS "No Debian package owns ${RACE_INSTALLED_COMPILER}: the package depends on "
                 "${race_compiler_package}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${race_compiler_package}, binutils")

find_program(RACE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(RACE_FILE file)
if(RACE_DPKG_SHLIBDEPS AND RACE_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The libraries race-explore links on Debian 12, without the least versions that
  # dpkg-shlibdeps would add.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6, libgcc-s1, libstdc++6, libnettle8")
  message(STATUS "Without dpkg-shlibdeps (dpkg-dev) and file, the package names its shared "
                 "libraries from a fixed list: apt-get install dpkg-dev file")
endif()
include(CPack)
