# The API reference: Doxygen over the public headers (docs/Doxyfile), built
# with the library and installed as HTML beside the headers' other documents.
# Any warning fails the build.
find_program(QV_DOXYGEN doxygen REQUIRED)
# The headers pass through docs/doxygen_filter.py on their way in.
find_program(QV_PYTHON3 python3 REQUIRED)
set(QV_DOCS_OUT ${PROJECT_BINARY_DIR}/docs)
add_custom_command(OUTPUT ${QV_DOCS_OUT}/html/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QV_DOCS_OUT}/html
  COMMAND ${CMAKE_COMMAND} -E env QV_DOCS_OUT=${QV_DOCS_OUT} QV_VERSION=${PROJECT_VERSION}
          ${QV_DOXYGEN} docs/Doxyfile
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/Doxyfile ${PROJECT_SOURCE_DIR}/docs/doxygen_filter.py
          ${PROJECT_SOURCE_DIR}/docs/api.md ${PROJECT_SOURCE_DIR}/include/qvaudio.h
          ${PROJECT_SOURCE_DIR}/include/qvaudio_ext.h
  COMMENT "API reference (Doxygen)" VERBATIM)
add_custom_target(docs ALL DEPENDS ${QV_DOCS_OUT}/html/index.html)
if(WIN32)
  install(DIRECTORY ${QV_DOCS_OUT}/html/ DESTINATION doc/html)
else()
  install(DIRECTORY ${QV_DOCS_OUT}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html)
endif()
