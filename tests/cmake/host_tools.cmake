# The host tools' parsing and fault model, tested beside the library.
if(TARGET host_tools_test)
  target_link_libraries(host_tools_test PRIVATE qvtools)
endif()
# The programs themselves, run as a user runs them.
if(TARGET tools_run_test)
  target_include_directories(tools_run_test PRIVATE ${PROJECT_SOURCE_DIR}/codecs/amr/include)
  target_link_libraries(tools_run_test PRIVATE qvamr)
  target_compile_definitions(tools_run_test PRIVATE QV_PROJECT_VERSION="${PROJECT_VERSION}")
  add_dependencies(tools_run_test qvplay qvtalk)
endif()
if(TARGET rtp_scenarios_test)
  target_include_directories(rtp_scenarios_test PRIVATE ${PROJECT_SOURCE_DIR}/codecs/amr/include)
  target_link_libraries(rtp_scenarios_test PRIVATE qvamr)
  add_dependencies(rtp_scenarios_test qvplay)
endif()
# The soak test's sender runs on the tools' network-fault model.
if(TARGET soak_test)
  target_link_libraries(soak_test PRIVATE qvnetfaults)
endif()
if(TARGET g711_play_test)
  add_dependencies(g711_play_test qvplay)
endif()
# RTSP: the test bed's script, and the programs it runs against.
target_compile_definitions(qv_test_support PUBLIC QV_RTSP_SERVER="${PROJECT_SOURCE_DIR}/tests/rtsp/rtsp_server.py")
if(TARGET rtsp_play_test)
  add_dependencies(rtsp_play_test qvplay qvtalk)
  target_link_libraries(rtsp_play_test PRIVATE qvtools)
endif()
if(TARGET rtsp_client_test)
  target_link_libraries(rtsp_client_test PRIVATE qvtools)
endif()

# The test command's help runs nothing (no set-up, no build).
add_test(NAME test_command_help_runs_nothing
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/host/test_help.sh ${PROJECT_SOURCE_DIR})

# AAC: qvplay's mpeg4-generic parsing, and the program against ffmpeg and the test bed.
if(TARGET mpeg4_generic_test)
  target_link_libraries(mpeg4_generic_test PRIVATE qvtools)
endif()
if(TARGET aac_play_test)
  add_dependencies(aac_play_test qvplay)
endif()
