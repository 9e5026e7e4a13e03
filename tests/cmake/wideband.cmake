# Wideband: qvplay's 16 kHz files run as a user runs them, and the AMR-WB
# material the real-sound stage plays.
if(TARGET wideband_play_test)
  target_link_libraries(wideband_play_test PRIVATE qvtools)
  add_dependencies(wideband_play_test qvplay)
endif()
add_executable(qv_amrwb_encode ${CMAKE_CURRENT_SOURCE_DIR}/real_audio/amrwb_encode.cpp)
target_link_libraries(qv_amrwb_encode PRIVATE qv_test_support qvtools)
