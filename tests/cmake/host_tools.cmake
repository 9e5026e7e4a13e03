# The host tools' parsing and fault model, tested beside the library.
if(TARGET host_tools_test)
  target_link_libraries(host_tools_test PRIVATE qvtools)
endif()
