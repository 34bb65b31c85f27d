# cmake -DINPUT=<ttf or empty> -DOUTPUT=<cpp> -DNAME=<function> -P EmbedFont.cmake
# Writes a C++ file that holds the font file as a byte array behind two functions.
set(_body "")
set(_size 0)
if(INPUT AND EXISTS "${INPUT}")
  file(READ "${INPUT}" _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _body "${_hex}")
  # Break the one long line now and then so editors and compilers stay comfortable.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" _body "${_body}")
else()
  set(_body "0")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include \"gui/FontData.h\"\n\nnamespace gui::fontdata {\nnamespace {\nconst unsigned char kData[] = {\n${_body}\n};\n}\nconst unsigned char* ${NAME}() { return kData; }\nstd::size_t ${NAME}Size() { return ${_size}; }\n} // namespace gui::fontdata\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
