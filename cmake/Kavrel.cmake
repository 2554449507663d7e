# Helpers shared by the subsystem folders.

# kavrel_library(NAME [DEPS targets...])
# One static library per subsystem folder, from every .cpp file in it (tools and
# tests live elsewhere). Empty folders still give a target so that dependents link.
function(kavrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kavrel_tests(SUBSYSTEM LIBS targets...)
# Every tests/<subsystem>/*_test.cpp becomes its own GoogleTest program, registered
# with CTest, so each module's tests run alone: ctest -R <subsystem>_<module>.
function(kavrel_tests subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(target ${subsystem}_${base})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} kavrel_test_support GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KAVREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  endforeach()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Resources.cmake)

# kavrel_test_child(TARGET SOURCE DEFINE NAME TESTS tests... [LIBS libraries...])
# A second program that tests start: built beside the tests, and its path handed to each
# named test as the compile definition NAME.
function(kavrel_test_child target source)
  cmake_parse_arguments(ARG "" "DEFINE" "TESTS;LIBS" ${ARGN})
  if(NOT ARG_LIBS)
    set(ARG_LIBS kavrel_platform)
  endif()
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  foreach(test ${ARG_TESTS})
    if(TARGET ${test})
      add_dependencies(${test} ${target})
      target_compile_definitions(${test} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${target}>")
    endif()
  endforeach()
endfunction()
