# Warnings on for a target of this project's own, as errors where RACE_WARNINGS_AS_ERRORS is set.
option(RACE_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(race_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(RACE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
