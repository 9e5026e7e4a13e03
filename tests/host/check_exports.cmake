# Fails unless LIBRARY defines exactly the 21 exported functions in its
# dynamic symbol table.
set(expected
  QVAD_ClearAudioFrames QVAD_GetPts QVAD_PCPause QVAD_PCSetRate QVAD_SetNetProtocolVersion
  QVAD_SetPts QV_AudioCapClear QV_AudioDecClear QV_AudioDecGetFrames QV_AudioDecGetVolume
  QV_AudioDecSetVolume QV_CloseAudioCapture QV_CloseAudioDecoder QV_CloseTalkEncode
  QV_InputAudioBuffer QV_OpenAudioCapture QV_OpenAudioDecoder QV_OpenTalkEncode
  QV_ReadAudioBuffer QV_SetMuteAudio QV_StopFileAudio)
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    # Symbol versions and the library's own start/end markers are not exports.
    set(name ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_2 STREQUAL "A")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  found    ${found}\n  expected ${expected}")
endif()
list(LENGTH found n)
message(STATUS "${LIBRARY}: exactly the ${n} exports")
