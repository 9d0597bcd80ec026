# The self-update tests link the updater library and use two helper programs:
# a stand-in for the running program that updates itself, and a stand-in for
# the new build that records how it was started.
if(NOT TARGET velkor_updater)
  message(FATAL_ERROR "tests/updater needs the velkor_updater library (apps/desktop/updater)")
endif()
target_link_libraries(velkor_test_updater PRIVATE velkor_updater)

add_executable(velkor_test_update_driver ${dir}/programs/update_driver.cpp)
target_link_libraries(velkor_test_update_driver PRIVATE velkor_updater)
add_executable(velkor_test_update_marker ${dir}/programs/update_marker.cpp)
add_dependencies(velkor_test_updater velkor_test_update_driver velkor_test_update_marker)
target_compile_definitions(velkor_test_updater PRIVATE
  VELKOR_UPDATE_DRIVER_BIN="$<TARGET_FILE:velkor_test_update_driver>"
  VELKOR_UPDATE_MARKER_BIN="$<TARGET_FILE:velkor_test_update_marker>")
