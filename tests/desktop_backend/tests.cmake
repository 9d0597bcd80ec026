# The desktop program as a black box through its browser-mode bridge. Each
# suite starts the program once and runs all its tests against it, so ctest
# gets one entry per suite (named <label>.<Suite>) instead of one per test.
# The suites are read from the sources, so a new suite cannot be forgotten.
set(registers_own_tests ON)
if(NOT TARGET velkor)
  message(STATUS "desktop_backend tests: the velkor program is not part of this build")
  return()
endif()
# The program's own method table is read directly by one test.
target_link_libraries(velkor_test_${pkg} PRIVATE velkor_desktop_lib)
target_compile_definitions(velkor_test_${pkg} PRIVATE VELKOR_DESKTOP_BIN="$<TARGET_FILE:velkor>")
add_dependencies(velkor_test_${pkg} velkor)
set(_suites "")
foreach(src ${test_sources})
  file(STRINGS ${src} _lines REGEX "^TEST_F\\(([A-Za-z0-9_]+),")
  foreach(line ${_lines})
    string(REGEX REPLACE "^TEST_F\\(([A-Za-z0-9_]+),.*" "\\1" suite "${line}")
    list(APPEND _suites ${suite})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _suites)
foreach(suite ${_suites})
  add_test(NAME ${pkg}.${suite} COMMAND velkor_test_${pkg} --gtest_filter=${suite}.*)
  set_tests_properties(${pkg}.${suite} PROPERTIES LABELS ${pkg} TIMEOUT 600)
endforeach()
