# The Windows SDK, as `cmake --install <build> --prefix P` lays it out:
#   P/bin/      qvaudio.dll, lib_VoiceEngine_dll.dll, AmrDll.dll (shipped
#               together), avcodec_qv-59.dll and avutil_qv-57.dll (AAC, loaded
#               when used), qvplay.exe and qvtalk.exe
#   P/include/  qvaudio.h
#   P/lib/      libqvaudio.dll.a (the import library) and qvaudio.lib (the
#               same, marked for MSVC-style linkers), qvaudio.def (its
#               definitions, for toolchains that make their own)
#   P/README-SDK.txt, LICENSE, NOTICE
#   P/licenses/ the license texts of the runtime linked into each DLL and
#               program (NOTICE says which)
# Nothing of the tests: the suite and the fault-injecting DLL stay in the
# build tree.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QV_SDK_ARCH "64-bit (x64)")
  set(QV_SDK_OTHER_ARCH "32-bit (x86)")
else()
  set(QV_SDK_ARCH "32-bit (x86)")
  set(QV_SDK_OTHER_ARCH "64-bit (x64)")
endif()

install(TARGETS qvaudio RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(TARGETS qvvoice qvamr qvtalk RUNTIME DESTINATION bin)
if(TARGET qvplay)
  install(TARGETS qvplay RUNTIME DESTINATION bin)
endif()
# The private AAC library beside qvaudio.dll, which loads it from there.
if(QV_AAC)
  install(FILES ${QV_AAC_RUNTIME} DESTINATION bin)
endif()
install(FILES $<TARGET_LINKER_FILE_DIR:qvaudio>/qvaudio.lib DESTINATION lib)
install(FILES ${QV_EXPORT_DIR}/qvaudio-import.def DESTINATION lib RENAME qvaudio.def)
install(FILES ${PROJECT_SOURCE_DIR}/include/qvaudio.h DESTINATION include)
if(QV_EXTENSIONS)
  install(FILES ${PROJECT_SOURCE_DIR}/include/qvaudio_ext.h DESTINATION include)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-SDK.txt.in ${PROJECT_BINARY_DIR}/README-SDK.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/README-SDK.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/licenses/ DESTINATION licenses)
