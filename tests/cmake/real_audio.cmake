# The comparison behind scripts/test.d/real_audio.sh: recordings of a real
# sound server against their references.
add_executable(qv_audio_compare ${CMAKE_CURRENT_SOURCE_DIR}/real_audio/audio_compare.cpp)
target_link_libraries(qv_audio_compare PRIVATE qvtools)
target_include_directories(qv_audio_compare PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)

# Two bursts through the WinMM layer with the device left dry between them.
add_executable(qv_alsa_underrun ${CMAKE_CURRENT_SOURCE_DIR}/real_audio/alsa_underrun.cpp)
target_link_libraries(qv_alsa_underrun PRIVATE qvaudio_core)

# A decoder handle playing while two talk channels record, for the sound
# server's loopback from the speaker into the microphone.
if(QV_EXTENSIONS)
  add_executable(qv_echo_loopback ${CMAKE_CURRENT_SOURCE_DIR}/real_audio/echo_loopback.cpp)
  target_link_libraries(qv_echo_loopback PRIVATE qvaudio)
endif()
