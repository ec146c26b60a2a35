# race_embed(TARGET NAME FILE): compiles the bytes of FILE into TARGET as
# `extern "C" char const NAME[]` (with a NUL after them) and `std::size_t const NAME_size`,
# made again whenever FILE changes. The page race-explore serves and the workers' source it
# shows reach the binary this way, so that the binary alone needs no file beside it.
function(race_embed target name file)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${output} -DNAME=${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${file}" VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
