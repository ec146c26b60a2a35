# Links the C++ runtime into the executable, so that it needs no runtime library of the
# compiler's beside it (on Windows, no DLL beyond the system's).
function(race_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  elseif(RACE_STATIC_RUNTIME AND NOT RACE_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
# Statically linked, race-demo starts about 0.7 ms sooner: the dynamic loader has no libstdc++
# to map and relocate (see bench/).
option(RACE_STATIC_RUNTIME "Link libstdc++ and libgcc statically into the programs" ON)
