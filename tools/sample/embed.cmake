# Writes a C++ source that holds the sample files as byte arrays.
# -DAMR=... -DG726=... -DOUT=...
function(to_array path name out)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  set(${out} "extern const uint8_t ${name}[] = {\n${bytes}};\nextern const size_t ${name}Size = ${size};\n" PARENT_SCOPE)
endfunction()
to_array(${AMR} kSampleAmr amr)
to_array(${G726} kSampleG726 g726)
file(WRITE ${OUT} "// Made by the build from the spoken sample; do not edit.\n#include \"embedded_sample.h\"\n\n${amr}\n${g726}")
