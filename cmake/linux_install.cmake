# The Linux SDK that `cmake --install` lays out: the header, the library and
# the two codec libraries it loads (each with its SONAME), a pkg-config file,
# a CMake package with the imported target qvaudio::qvaudio, the tools, and
# LICENSE and NOTICE in share/doc/qvaudio.
# The installed tree finds its own libraries through $ORIGIN, so it may be
# moved anywhere.
include(CMakePackageConfigHelpers)

foreach(library qvaudio qvvoice qvamr)
  set_target_properties(${library} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # Each names the C library it runs on, even a codec library that calls
  # nothing of it (the linker's --as-needed would drop it).
  # (given to the linker whole: the compiler driver drops a -lc of its own)
  target_link_libraries(${library} PRIVATE "-Wl,--push-state,--no-as-needed,-lc,--pop-state")
endforeach()
# libqvaudio.so.1 and the codec libraries sit in one folder.
set_target_properties(qvaudio PROPERTIES INSTALL_RPATH "$ORIGIN")
target_include_directories(qvaudio INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(FILES ${PROJECT_SOURCE_DIR}/include/qvaudio.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(QV_EXTENSIONS)
  install(FILES ${PROJECT_SOURCE_DIR}/include/qvaudio_ext.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# Our license and the notice of what each package carries go with every copy.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(TARGETS qvaudio EXPORT qvaudioTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Hosts link libqvaudio alone: the codec libraries are its run-time
# companions, so they get no development link.
install(TARGETS qvvoice qvamr LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
# The private AAC library (libavcodec_qv, libavutil_qv: LGPL-2.1-or-later) in
# the library's own qvaudio/ folder, where it loads them from; each file
# under its soname, and the license's text beside the others.
if(QV_AAC)
  foreach(file IN LISTS QV_AAC_RUNTIME)
    get_filename_component(soname ${file} NAME)
    get_filename_component(real ${file} REALPATH)
    install(FILES ${real} DESTINATION ${CMAKE_INSTALL_LIBDIR}/qvaudio RENAME ${soname})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/licenses/LGPL-2.1-or-later.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(QV_BUILD_TOOLS)
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(tools qvtalk qvencode)
  if(TARGET qvplay)
    list(APPEND tools qvplay)
  endif()
  set_target_properties(${tools} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  install(TARGETS ${tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# pkg-config: the prefix is found from the file's own place, as the tree may move.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(QV_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
file(RELATIVE_PATH QV_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH QV_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/qvaudio.pc.in ${PROJECT_BINARY_DIR}/qvaudio.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvaudio.pc DESTINATION ${pc_dir})

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qvaudio)
install(EXPORT qvaudioTargets NAMESPACE qvaudio:: DESTINATION ${cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qvaudioConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qvaudioConfig.cmake INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvaudioConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvaudioConfig.cmake ${PROJECT_BINARY_DIR}/qvaudioConfigVersion.cmake
  DESTINATION ${cmake_dir})
