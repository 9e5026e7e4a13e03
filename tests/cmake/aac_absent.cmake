# AAC without its private library: a host with the library inside it, run by
# aac_absent_test from folders that lack some or all of the library's files.
if(TARGET aac_absent_test)
  add_executable(qv_aac_probe ${CMAKE_CURRENT_SOURCE_DIR}/host/aac_probe.cpp)
  target_link_libraries(qv_aac_probe PRIVATE qvaudio_core)
  target_compile_definitions(aac_absent_test PRIVATE QV_AAC_PROBE="$<TARGET_FILE:qv_aac_probe>")
  add_dependencies(aac_absent_test qv_aac_probe)
endif()
