# g++ 12 warns falsely about mismatched new/delete in every coroutine frame.
# In a unity build a source file is included, and g++ then warns about every
# coroutine frame that holds a type of the file's anonymous namespace.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(DALK_WARNING_FIXES -Wno-mismatched-new-delete)
  set(DALK_UNITY_WARNING_FIXES -Wno-subobject-linkage)
else()
  set(DALK_WARNING_FIXES "")
  set(DALK_UNITY_WARNING_FIXES "")
endif()

# dalk_library(NAME SOURCES ... DEPS ...)
#   A static library whose public headers live in the folder's include/.
function(dalk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra ${DALK_WARNING_FIXES} ${DALK_UNITY_WARNING_FIXES})
  # Batches of a library's files compile as one unit: the Asio and coroutine
  # templates they share are instantiated and optimised once per batch.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# Test code: the test programs, their helper programs and libraries, the fuzz
# replays. Most of the compile time goes to it, and little of it is in code
# whose speed matters, so it is built with -Og (quicker to compile than -O0,
# whose larger output costs more, and still brisk to run); the libraries under
# test keep the build's flags. A unity build compiles a program's files as one
# unit, so the heavy headers they share (Asio, GoogleTest) are parsed and their
# templates instantiated once.
function(dalk_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>
                         ${DALK_UNITY_WARNING_FIXES})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
endfunction()

# Sanitizer builds run several times slower: their build scales every limit.
set(DALK_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor on every test's time limit")

# dalk_test(NAME [TIMEOUT SECONDS] SOURCES ... DEPS ...): each test case may take TIMEOUT (300 s).
#   A GoogleTest executable registered with CTest, one CTest entry per test.
function(dalk_test name)
  if(NOT DALK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${DALK_TEST_TIMEOUT_SCALE}")
  add_executable(${name} ${ARG_SOURCES})
  # The checkout's paths come from dalk_test_paths (dalk/testing/paths.hpp), not
  # from definitions that would make every test object differ between clones.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} dalk_test_paths GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${DALK_WARNING_FIXES})
  dalk_test_code(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# dalk_benchmark(NAME SOURCES ... DEPS ...)
function(dalk_benchmark name)
  if(NOT DALK_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
