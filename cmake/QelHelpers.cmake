# Layout faults that would drop tests silently stop the configure step; a working tree in which several
# folders are being written at once may set QEL_LAYOUT_CHECK=WARNING to build what is complete.
set(QEL_LAYOUT_CHECK FATAL_ERROR CACHE STRING "Message type of a layout fault (FATAL_ERROR or WARNING)")

# qel_module(<folder>): adds a module folder and its tests/ folder when they exist.
# A tests/ folder without a CMakeLists.txt would drop its suite silently, so it stops the configure step.
function(qel_module folder)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    add_subdirectory(${folder})
    qel_use_pch(${folder})
    if(QEL_BUILD_TESTS AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/tests)
      if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/tests/CMakeLists.txt)
        add_subdirectory(${folder}/tests)
        qel_uninstrumented(${folder}/tests)
      else()
        message(${QEL_LAYOUT_CHECK} "${folder}/tests has no CMakeLists.txt: its tests would not be built")
      endif()
    endif()
  elseif(QEL_BUILD_TESTS AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/tests)
    message(${QEL_LAYOUT_CHECK} "${folder} has tests/ but no CMakeLists.txt: its tests would not be built")
  endif()
endfunction()

# qel_uninstrumented(<folder>): the folder's targets are compiled without the sanitizers' instrumentation
# and still linked with their runtime. For test and benchmark code only: the code under test keeps it,
# so its faults are still caught, while the test code, most of the build, compiles in about half the time.
# (libstdc++'s container annotations are off unless asked for, so mixed instrumentation reports nothing false.)
function(qel_uninstrumented folder)
  if(NOT QEL_SANITIZE)
    return()
  endif()
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY" OR type STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE -fno-sanitize=all)
    endif()
  endforeach()
endfunction()

# qel_use_pch(<folder>): every library target of the folder reuses the one precompiled header.
function(qel_use_pch folder)
  if(NOT QEL_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      target_precompile_headers(${target} REUSE_FROM qel_pch)
    endif()
  endforeach()
endfunction()

# qel_add_gtest(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...> [SHARDS <n>] [TIMEOUT <s>]
#               [LAUNCHER <command...>] [SERVER_CONTROL] [TSAN])
# One GoogleTest executable, run with the shared main (a QCoreApplication around RUN_ALL_TESTS).
# CTest runs the whole executable as one entry (or as <n> shards of it): one process per case would
# spend most of the run starting sanitized processes.
# TSAN: the executable is also built and run in the ThreadSanitizer tree (QEL_TSAN), where it is one of the
# dependencies of qel_tsan_tests; the other tests of that tree are not registered with CTest.
function(qel_add_gtest name)
  cmake_parse_arguments(ARG "SERVER_CONTROL;TSAN" "TIMEOUT;SHARDS" "LABELS;SOURCES;LIBS;LAUNCHER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qel_testmain ${ARG_LIBS})
  if(QEL_PCH)
    target_precompile_headers(${name} REUSE_FROM qel_testmain)
  endif()
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY QEL_LISTED_TEST_SOURCES ${path})
  endforeach()
  if(QEL_TSAN)
    if(NOT ARG_TSAN)
      return()
    endif()
    add_dependencies(qel_tsan_tests ${name})
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set(extra_properties)
  if("db" IN_LIST ARG_LABELS)
    # Each database test entry runs on a database of its own on the one private server, so they run side
    # by side; one that stops and starts that server (SERVER_CONTROL) runs alone.
    list(PREPEND ARG_LAUNCHER ${CMAKE_SOURCE_DIR}/scripts/with-test-db.sh)
    if(ARG_SERVER_CONTROL)
      list(APPEND extra_properties RUN_SERIAL TRUE)
    endif()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    if(ARG_SHARDS EQUAL 1)
      set(test_name ${name})
    else()
      set(test_name ${name}.${shard})
    endif()
    add_test(NAME ${test_name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}> --gtest_color=no
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${test_name} PROPERTIES
        LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}"
        ${extra_properties})
  endforeach()
endfunction()

# qel_check_test_lists(): every *Test.cpp of the tree belongs to a test executable, so that no suite
# drops out silently. Globbed at every build, so a new unlisted file fails the next configure.
function(qel_check_test_lists)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/*Test.cpp ${CMAKE_SOURCE_DIR}/modules/*Test.cpp
       ${CMAKE_SOURCE_DIR}/tests/*Test.cpp ${CMAKE_SOURCE_DIR}/bench/*Test.cpp)
  get_property(listed GLOBAL PROPERTY QEL_LISTED_TEST_SOURCES)
  set(unlisted)
  foreach(file IN LISTS found)
    if(NOT file IN_LIST listed)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
      list(APPEND unlisted ${relative})
    endif()
  endforeach()
  if(unlisted)
    list(JOIN unlisted "\n  " text)
    message(${QEL_LAYOUT_CHECK} "Test sources that no test executable lists:\n  ${text}")
  endif()
endfunction()
