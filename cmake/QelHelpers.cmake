# qel_module(<folder>): adds a module folder and its tests/ folder when they exist.
function(qel_module folder)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    add_subdirectory(${folder})
    if(QEL_BUILD_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/${folder}/tests/CMakeLists.txt)
      add_subdirectory(${folder}/tests)
    endif()
  endif()
endfunction()

# qel_add_gtest(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, run with the shared main (a QCoreApplication around RUN_ALL_TESTS).
function(qel_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qel_testmain ${ARG_LIBS})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(extra_properties)
  if("db" IN_LIST ARG_LABELS)
    # Every database test shares the one private PostgreSQL database: run them one at a time.
    list(APPEND extra_properties RESOURCE_LOCK postgres)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${extra_properties})
endfunction()
