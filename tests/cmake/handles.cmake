# The shared library as a host sees it: a program that loads it with dlopen,
# and a check that it exports the listed functions (the 21, then the
# extension's unless it is built without them) and nothing else.
pkg_check_modules(HOST_AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
add_executable(dlopen_host_test ${CMAKE_CURRENT_SOURCE_DIR}/host/dlopen_host_test.cpp)
target_include_directories(dlopen_host_test PRIVATE ${PROJECT_SOURCE_DIR}/include ${QV_EXPORT_DIR})
target_link_libraries(dlopen_host_test PRIVATE GTest::gtest_main PkgConfig::HOST_AMRNB ${CMAKE_DL_LIBS})
target_compile_definitions(dlopen_host_test PRIVATE QV_LIBRARY_PATH="$<TARGET_FILE:qvaudio>")
add_dependencies(dlopen_host_test qvaudio qvaudio_exports)
gtest_discover_tests(dlopen_host_test DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 ENVIRONMENT "QVAUDIO_DRIVER=null")

add_test(NAME qvaudio_exports_exactly_the_list
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:qvaudio> -DEXPORT_LIST=${QV_EXPORT_LIST}
          -DEXTENSIONS=${QV_EXTENSIONS} -P ${CMAKE_CURRENT_SOURCE_DIR}/host/check_exports.cmake)
add_test(NAME qvaudio_holds_no_test_control
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:qvaudio>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/host/check_no_test_controls.cmake)
