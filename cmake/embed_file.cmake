# Run as a script by race_embed (embed.cmake): writes the bytes of INPUT into OUTPUT as a C++
# array named NAME.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Made from ${INPUT} by embed_file.cmake.\n#include <cstddef>\n"
  "extern \"C\" {\nextern char const ${NAME}[];\nextern std::size_t const ${NAME}_size;\n"
  "char const ${NAME}[] = {${bytes}'\\0'};\nstd::size_t const ${NAME}_size = ${size};\n}\n")
