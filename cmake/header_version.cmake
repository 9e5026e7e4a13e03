# The public header carries the version as macros so that an installed copy
# stands alone; the project's number is the one that counts, and a header
# that disagrees with it stops the configure.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/qvaudio.h version_lines
  REGEX "^#define QVAUDIO_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(header_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "QVAUDIO_VERSION_${part} ([0-9]+)" found "${version_lines}")
  list(APPEND header_version "${CMAKE_MATCH_1}")
endforeach()
string(JOIN "." header_version ${header_version})
string(REGEX MATCH "QVAUDIO_VERSION_STRING \"([^\"]*)\"" found "${version_lines}")
set(header_string "${CMAKE_MATCH_1}")
set(wanted "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
if(NOT header_version STREQUAL wanted OR NOT header_string STREQUAL wanted)
  message(FATAL_ERROR "include/qvaudio.h says version ${header_version} (\"${header_string}\"), "
                      "the project is ${wanted}: update the header's QVAUDIO_VERSION_* macros")
endif()
