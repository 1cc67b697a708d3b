# SPDX-License-Identifier: MIT
# cmake -DIN=prog.bpf.o -DOUT=Object.cpp -DNAME=Symbol -P EmbedObject.cmake: the file's bytes as
# a C++ array of that name.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes
       "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}\n#include \"xdp/${NAME}.h\"\n\nnamespace quillmere {\n\n"
     "alignas(8) const unsigned char ${NAME}[] = {\n${bytes}};\n"
     "const std::size_t ${NAME}Size = ${size};\n\n}  // namespace quillmere\n")
