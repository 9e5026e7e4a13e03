# Fails when LIBRARY carries a test control: the virtual sound device or the
# kernel's test hooks, in its dynamic table or its full one. The full table
# must name the library's own driver choice, so that a stripped library
# cannot pass unseen.
find_program(NM nm REQUIRED)
set(controls "platform::virtual_audio::" "platform::UseVirtualAudio" "platform::kVirtualDriver"
  "platform::SetSleepHook" "platform::SetDebugOutputSink" "platform::SetLocalTimeOverride"
  "platform::SetPerformanceCounterHook")
foreach(table_flag -D --debug-syms)
  execute_process(COMMAND ${NM} -C --defined-only ${table_flag} ${LIBRARY}
    OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm ${table_flag} failed on ${LIBRARY}: ${err}")
  endif()
  if(table_flag STREQUAL "--debug-syms" AND NOT table MATCHES "platform::CurrentAudioDriver")
    message(FATAL_ERROR "${LIBRARY} has no symbol table to look in (stripped?)")
  endif()
  foreach(control IN LISTS controls)
    string(FIND "${table}" "${control}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${LIBRARY} (nm ${table_flag}) holds the test control ${control}")
    endif()
  endforeach()
endforeach()
message(STATUS "${LIBRARY}: no test control in its symbol tables")
