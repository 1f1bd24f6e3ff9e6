# Helpers that every folder uses to add its files to the two libraries and its
# tests, benchmarks and fuzz targets. Each folder lists its own files.

# torvane_core_sources(file...): GUI-free sources (no Qt).
function(torvane_core_sources)
  target_sources(torvane_core PRIVATE ${ARGN})
endfunction()

# torvane_gui_sources(file...): Qt sources (dialogs, windows, views, controls).
function(torvane_gui_sources)
  if(TORVANE_GUI)
    target_sources(torvane_gui PRIVATE ${ARGN})
  endif()
endfunction()

# torvane_core_test(name file...): a GoogleTest program over torvane_core.
function(torvane_core_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE torvane_core torvane_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  torvane_test_optimisation(${name})
  if(TORVANE_PCH)
    target_precompile_headers(${name} REUSE_FROM torvane_core_test_pch)
    torvane_test_pch_warnings(${name})
  endif()
  if(TORVANE_TEST_PER_PROGRAM)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS core ENVIRONMENT "TORVANE_FIXTURE_IMAGES=${TORVANE_FIXTURE_IMAGES}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS core ENVIRONMENT "TORVANE_FIXTURE_IMAGES=${TORVANE_FIXTURE_IMAGES}")
  endif()
endfunction()

# torvane_gui_test(name file...): a QtTest program over torvane_gui, run offscreen.
function(torvane_gui_test name)
  if(NOT TORVANE_GUI)
    return()
  endif()
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(${name} PRIVATE torvane_gui torvane_core torvane_testsupport torvane_guitestsupport Qt6::Test Qt6::Widgets)
  torvane_test_optimisation(${name})
  if(TORVANE_PCH)
    target_precompile_headers(${name} REUSE_FROM torvane_gui_test_pch)
    torvane_gui_test_folders(${name})
    torvane_test_pch_warnings(${name})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS gui
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TORVANE_FIXTURE_IMAGES=${TORVANE_FIXTURE_IMAGES}")
endfunction()

# torvane_test_pch(name headers...): the precompiled headers the tests of one
# kind share (torvane_core_test_pch, torvane_gui_test_pch). Built once, with
# the same options and libraries as the tests that reuse it.
function(torvane_test_pch name)
  cmake_parse_arguments(PCH "" "" "LIBRARIES;HEADERS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch_anchor.cpp)
  target_link_libraries(${name} PRIVATE ${PCH_LIBRARIES})
  target_precompile_headers(${name} PRIVATE ${PCH_HEADERS})
  # The same level as the tests that reuse it: a precompiled header is
  # valid only for the options it was made with.
  torvane_test_optimisation(${name})
  torvane_test_pch_warnings(${name})
endfunction()

# The tests' own code is compiled with light optimisation: what they drive is
# the optimised library, and their long test bodies (assertion macros over
# many calls) are most of the project's compile time at -O2. Debug builds
# stay unoptimised. With or without precompiled headers alike.
function(torvane_test_optimisation name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# QtTest names each target's own folders in macros, which would make the
# widget tests' one shared precompiled header invalid for all but one. The
# tests find their files through the fixture paths instead, so the macros
# are left undefined.
function(torvane_gui_test_folders name)
  target_compile_options(${name} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
endfunction()

# GCC 12 reports out-of-bounds, overlapping and overflowing copies inside inlined
# std::string code that cannot happen (known false positives of that release)
# in some tests when their headers come precompiled: the tests leave those
# warnings out. The sources under src/ keep them, as errors in CI.
function(torvane_test_pch_warnings name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  endif()
endfunction()

# torvane_bench(name file...): a Google Benchmark program.
function(torvane_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE torvane_core torvane_testsupport benchmark::benchmark benchmark::benchmark_main)
endfunction()

# torvane_fuzzer(name file): a libFuzzer target over torvane_core.
function(torvane_fuzzer name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE torvane_core)
  set_property(GLOBAL APPEND PROPERTY TORVANE_FUZZERS ${name})
endfunction()

# torvane_failure_shape_tests(name filter): the tests of `name` that the gtest
# filter names (those of unreadable sectors) run twice more, with the failing
# device double (tests/support/device_doubles.h) failing whole requests and
# whole read-ahead windows instead of stopping short before a bad sector.
function(torvane_failure_shape_tests name filter)
  foreach(shape whole readahead)
    if(TORVANE_TEST_PER_PROGRAM)
      add_test(NAME ${name}.${shape} COMMAND ${name} --gtest_filter=${filter})
      set_tests_properties(${name}.${shape} PROPERTIES LABELS core
                           ENVIRONMENT "TORVANE_FIXTURE_IMAGES=${TORVANE_FIXTURE_IMAGES}"
                           ENVIRONMENT_MODIFICATION "TORVANE_TEST_FAILURE_SHAPE=set:${shape}")
    else()
      gtest_discover_tests(${name} TEST_PREFIX "${shape}:" TEST_FILTER "${filter}" DISCOVERY_MODE PRE_TEST
                           DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS core ENVIRONMENT "TORVANE_FIXTURE_IMAGES=${TORVANE_FIXTURE_IMAGES}"
                           ENVIRONMENT_MODIFICATION "TORVANE_TEST_FAILURE_SHAPE=set:${shape}")
    endif()
  endforeach()
endfunction()
