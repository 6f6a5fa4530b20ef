# g++ 12 warns falsely about mismatched new/delete in every coroutine frame.
set(DALK_WARNING_FIXES -Wno-mismatched-new-delete)

# dalk_library(NAME SOURCES ... DEPS ...)
#   A static library whose public headers live in the folder's include/.
function(dalk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra ${DALK_WARNING_FIXES})
endfunction()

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
  add_executable(${name} ${ARG_SOURCES})
  # The checkout's paths come from dalk_test_paths (dalk/testing/paths.hpp), not
  # from definitions that would make every test object differ between clones.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} dalk_test_paths GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${DALK_WARNING_FIXES})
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
