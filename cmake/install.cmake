# Where cmake --install puts race-explore and what it needs at run time, under the prefix:
# the programs in bin/, the headers and objects it builds worker files with in
# lib/race-explore/, the lessons in share/race-explore/lessons/. race-explore finds the last
# two relative to its own folder, by the paths RACE_INSTALLED_*_FROM_BIN, and runs the compiler
# RACE_INSTALLED_COMPILER.
include(GNUInstallDirs)
set(RACE_INSTALLED_LIBRARY ${CMAKE_INSTALL_LIBDIR}/race-explore)
set(RACE_INSTALLED_LESSONS ${CMAKE_INSTALL_DATADIR}/race-explore/lessons)
file(RELATIVE_PATH RACE_INSTALLED_LIBRARY_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/race-explore)
file(RELATIVE_PATH RACE_INSTALLED_LESSONS_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/race-explore/lessons)
# The compiler behind /usr/bin/c++ or any other link, so that another compiler chosen for the
# link later is not run with the flags and objects of this one.
file(REAL_PATH "${CMAKE_CXX_COMPILER}" RACE_INSTALLED_COMPILER)
