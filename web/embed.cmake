# Writes a file's bytes as a C++ array (cmake -DINPUT=FILE -DOUTPUT=SOURCE -DNAME=NAME -P embed.cmake):
# NAME (const unsigned char[]) and NAME_size (unsigned long).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" hex "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\nextern const unsigned char ${NAME}[] = {\n${hex}};\n"
                     "extern const unsigned long ${NAME}_size = ${bytes};\n")
