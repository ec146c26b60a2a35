# RACE_SANITIZE builds everything under a sanitizer, e.g. "thread" or "address,undefined".
# Any report ends the process with a failure, so that a test cannot pass over one.
set(RACE_SANITIZE "" CACHE STRING "Sanitizers to build with (empty: none)")

if(RACE_SANITIZE)
  set(race_sanitizer_flags -fsanitize=${RACE_SANITIZE} -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
  add_compile_options(${race_sanitizer_flags})
  add_link_options(${race_sanitizer_flags})
  add_compile_definitions(RACE_SANITIZED=1)
else()
  add_compile_definitions(RACE_SANITIZED=0)
endif()
