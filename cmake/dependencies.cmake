# What a part of the build does when a package it needs is missing. In the presets that
# ./test-all uses (RACE_REQUIRE_ALL on), the configuration stops and names the package, so
# that no part of the tests can vanish unseen; a plain build goes on without it, and warns.
option(RACE_REQUIRE_ALL "Stop the configuration when a part's dependency is missing" OFF)

function(race_missing packages part)
  set(text "${part} cannot be built without ${packages} (apt-get install ${packages})")
  if(RACE_REQUIRE_ALL)
    message(FATAL_ERROR "${text}")
  endif()
  message(WARNING "${text}; it is left out")
endfunction()
