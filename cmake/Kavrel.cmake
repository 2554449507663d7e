# Helpers shared by the subsystem folders.

# The layers, bottom to top. A library of one layer sees only its own layer and the
# layers below it: each layer has an include root of its own in the build tree (a
# folder holding one link, named as the layer, to the layer's sources), and a library
# gets its own root plus the roots that come with the libraries it links. An include
# of a layer above therefore finds no file and fails to build. Tools, tests and
# benchmarks see the whole tree.
set(KAVREL_LAYERS platform common net system engine ui app tray)

function(kavrel_layer_root layer out)
  if(NOT layer IN_LIST KAVREL_LAYERS)
    message(FATAL_ERROR "kavrel_layer_root: unknown layer ${layer}")
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  if(NOT EXISTS ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kavrel_library(NAME LAYER layer [SOURCES_FROM dirs...] [DEPS targets...] [PRIVATE_DEPS targets...])
# One static library per subsystem folder, from every .cpp file in it (and in the
# listed subfolders; tools and tests live elsewhere). DEPS may only name libraries of
# the same layer or of layers below. Empty folders still give a target so that
# dependents link.
function(kavrel_library name)
  cmake_parse_arguments(ARG "" "LAYER" "SOURCES_FROM;DEPS;PRIVATE_DEPS" ${ARGN})
  kavrel_layer_root(${ARG_LAYER} root)
  set(sources)
  foreach(dir . ${ARG_SOURCES_FROM})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  set_target_properties(${name} PROPERTIES KAVREL_LAYER ${ARG_LAYER})
  # A dependency on a library of a higher layer is a mistake in the build itself.
  list(FIND KAVREL_LAYERS ${ARG_LAYER} own)
  foreach(dep ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    if(TARGET ${dep})
      get_target_property(depLayer ${dep} KAVREL_LAYER)
      if(depLayer)
        list(FIND KAVREL_LAYERS ${depLayer} other)
        if(other GREATER own)
          message(FATAL_ERROR "${name} (${ARG_LAYER}) may not link ${dep} (${depLayer}): layers go downwards only")
        endif()
      endif()
    endif()
  endforeach()
endfunction()

# kavrel_tests(SUBSYSTEM LIBS targets...)
# Every tests/<subsystem>/*_test.cpp becomes its own GoogleTest program, registered
# with CTest, so each module's tests run alone: ctest -R <subsystem>_<module>. Each
# program runs on a temporary machine root of its own (tests/support/TestMain.cpp).
function(kavrel_tests subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(target ${subsystem}_${base})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} kavrel_test_main GTest::gmock)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KAVREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  endforeach()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/AuthorityCertificates.cmake)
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
