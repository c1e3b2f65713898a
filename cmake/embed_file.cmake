# Writes the bytes of IN as a C++ string constant `htmlPage` into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "// Generated from service/page/index.html at build time.\n#include <string_view>\nnamespace tll {\nstatic const char kPageBytes[] = {${bytes} 0};\nextern const std::string_view htmlPage(kPageBytes, ${size});\n}\n")
