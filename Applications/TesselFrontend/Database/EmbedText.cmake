# Writes OUT: a C++ source defining the UTF-8 bytes of IN as
# `extern const char NAME[]` (zero-terminated) and `NAME_SIZE`.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include <cstddef>\n"
  "extern const char ${NAME}[];\n"
  "extern const std::size_t ${NAME}_SIZE;\n"
  "const char ${NAME}[] = {\n  ${bytes}'\\0'};\n"
  "const std::size_t ${NAME}_SIZE = ${size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
