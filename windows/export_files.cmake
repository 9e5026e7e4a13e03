# Makes the files that follow from windows/exports.txt, in OUT:
#   qvaudio_exports.h   the table for the tests (always);
#   qvaudio.def         the DLL's exports (ARCH x86 or x64);
#   qvaudio-import.def  the import library's definitions (ARCH x86 or x64).
# On 32-bit Windows the compiler names a __stdcall function name@bytes; on
# x64 there is one calling convention and the symbol is the plain name.
# cmake -DLIST=windows/exports.txt -DOUT=dir [-DARCH=x86|x64] [-DEXTENSIONS=OFF]
#       -P export_files.cmake
include(${CMAKE_CURRENT_LIST_DIR}/export_list.cmake)
if(NOT DEFINED EXTENSIONS)
  set(EXTENSIONS ON)
endif()
qv_read_exports(${LIST} qv ${EXTENSIONS})
list(LENGTH qv_ORDINALS count)
math(EXPR last "${count} - 1")

set(banner "made from windows/exports.txt by windows/export_files.cmake")
set(header "// The exports of qvaudio.dll, ${banner}.\n#pragma once\n\n")
string(APPEND header "struct ExportEntry {\n    unsigned short ordinal;\n"
  "    const char* symbol;    // the DLL's export name, exactly as hosts look it up\n"
  "    const char* function;  // the header's name\n"
  "    int argumentBytes;     // what a 32-bit __stdcall call pushes\n};\n\n"
  "// Ordinals 1 to this are the library's own 21; the extension's follow.\n"
  "inline constexpr int kCoreExportCount = ${QV_CORE_EXPORTS};\n\n"
  "inline constexpr ExportEntry kExportTable[] = {\n")
set(def "; qvaudio.dll's exports (${ARCH}), ${banner}.\n; Export name = the compiler's symbol, then the ordinal.\nLIBRARY qvaudio.dll\nEXPORTS\n")
set(import "; The import library (${ARCH}), ${banner}.\n; Each left-hand name is what a call through include/qvaudio.h refers to,\n; each right-hand one the DLL's export.\nLIBRARY qvaudio.dll\nEXPORTS\n")
foreach(i RANGE ${last})
  list(GET qv_ORDINALS ${i} ordinal)
  list(GET qv_SYMBOLS ${i} symbol)
  list(GET qv_FUNCTIONS ${i} function)
  list(GET qv_BYTES ${i} size)
  string(APPEND header "    {${ordinal}, \"${symbol}\", \"${function}\", ${size}},\n")
  if(ARCH STREQUAL "x86")
    set(compiled "${function}@${size}")
  else()
    set(compiled "${function}")
  endif()
  if(compiled STREQUAL symbol)
    string(APPEND def "  ${symbol} @${ordinal}\n")
  else()
    string(APPEND def "  ${symbol} = ${compiled} @${ordinal}\n")
  endif()
  string(APPEND import "  ${compiled} @${ordinal} == ${symbol}\n")
endforeach()
string(APPEND header "};\n")

file(WRITE ${OUT}/qvaudio_exports.h "${header}")
if(ARCH STREQUAL "x86" OR ARCH STREQUAL "x64")
  file(WRITE ${OUT}/qvaudio.def "${def}")
  file(WRITE ${OUT}/qvaudio-import.def "${import}")
elseif(DEFINED ARCH)
  message(FATAL_ERROR "ARCH is x86 or x64, not ${ARCH}")
endif()
