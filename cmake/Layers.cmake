# A wrong include fails the build, not only the tests: every layer waits for
# scripts/check-layers, which runs again whenever a source file changes.
file(GLOB_RECURSE rz_layer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.cpp)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/layers.checked
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}/src
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layers.checked
  DEPENDS ${rz_layer_sources} ${CMAKE_SOURCE_DIR}/src/layers ${CMAKE_SOURCE_DIR}/scripts/check-layers
  COMMENT "Checking the includes of src/ against the order of src/layers"
  VERBATIM)
add_custom_target(rz_check_layers DEPENDS ${CMAKE_BINARY_DIR}/layers.checked)

# rz_layer(<target> <folders under src/, ";"-separated> <dependencies...>)
# Every .cpp below the folders belongs to the layer; a layer without sources
# yet is an interface library so that its dependants still link.
function(rz_layer name dirs)
  set(srcs)
  foreach(dir IN LISTS dirs)
    file(GLOB_RECURSE dir_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  add_dependencies(${name} rz_check_layers)
endfunction()

# rz_test_suite(<folder under tests/> <dependencies...>)
# Builds tests/<folder>/*_test.cpp into one binary and registers each case with CTest.
function(rz_test_suite dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target ${dir}_tests)
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE rz_testsupport ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
