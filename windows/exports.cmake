# The files made from windows/exports.txt at build time, in QV_EXPORT_DIR:
# the tests' table (qvaudio_exports.h) everywhere, and on Windows the DLL's
# .def file and the import library's, for the architecture being built.
# Targets that use them depend on qvaudio_exports.
set(QV_EXPORT_LIST ${CMAKE_CURRENT_LIST_DIR}/exports.txt)
set(QV_EXPORT_DIR ${PROJECT_BINARY_DIR}/exports)
set(export_outputs ${QV_EXPORT_DIR}/qvaudio_exports.h)
set(export_arch "")
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(export_arch -DARCH=x64)
  else()
    set(export_arch -DARCH=x86)
  endif()
  list(APPEND export_outputs ${QV_EXPORT_DIR}/qvaudio.def ${QV_EXPORT_DIR}/qvaudio-import.def)
endif()
add_custom_command(OUTPUT ${export_outputs}
  COMMAND ${CMAKE_COMMAND} -DLIST=${QV_EXPORT_LIST} -DOUT=${QV_EXPORT_DIR} ${export_arch}
          -DEXTENSIONS=${QV_EXTENSIONS} -P ${CMAKE_CURRENT_LIST_DIR}/export_files.cmake
  DEPENDS ${QV_EXPORT_LIST} ${CMAKE_CURRENT_LIST_DIR}/export_files.cmake
          ${CMAKE_CURRENT_LIST_DIR}/export_list.cmake
  COMMENT "Export files from windows/exports.txt" VERBATIM)
add_custom_target(qvaudio_exports DEPENDS ${export_outputs})
