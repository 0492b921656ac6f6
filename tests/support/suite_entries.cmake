# Read by CTest as it starts (the directory's TEST_INCLUDE_FILES): a CTest
# entry for each suite of the given folders of one test binary,
# "<folder>/<suite>", as the binary itself lists them (--qox_entries,
# tests/support/folder_main.cpp), so that whatever gtest registers (indented
# TEST lines, typed and parameterized suites, tests made by macros) is run by
# exactly one entry. The list is kept beside the binary until it is rebuilt.
#
#   QOX_BINARY    the test binary
#   QOX_FOLDERS   the folders whose suites are entries
#   QOX_LIST      where the binary's list is kept
#   QOX_ENV       the entries' environment
#
# A folder for which the binary lists no suite (the binary not built, or
# failing to list) is one entry that runs the folder, and fails saying why.
if(EXISTS "${QOX_BINARY}" AND (NOT EXISTS "${QOX_LIST}" OR "${QOX_BINARY}" IS_NEWER_THAN "${QOX_LIST}"))
  set(qox_saved_lsan "$ENV{LSAN_OPTIONS}")
  foreach(qox_var IN LISTS QOX_ENV)
    if(qox_var MATCHES "^LSAN_OPTIONS=(.*)")
      set(ENV{LSAN_OPTIONS} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  execute_process(COMMAND "${QOX_BINARY}" --qox_entries
    OUTPUT_VARIABLE qox_entries ERROR_VARIABLE qox_error RESULT_VARIABLE qox_status)
  set(ENV{LSAN_OPTIONS} "${qox_saved_lsan}")
  if(qox_status EQUAL 0)
    file(WRITE "${QOX_LIST}" "${qox_entries}")
  else()
    file(REMOVE "${QOX_LIST}")
  endif()
endif()
set(qox_lines "")
if(EXISTS "${QOX_LIST}")
  file(STRINGS "${QOX_LIST}" qox_lines)
endif()
foreach(qox_folder IN LISTS QOX_FOLDERS)
  set(qox_tests "")
  foreach(qox_line IN LISTS qox_lines)
    if(qox_line MATCHES "^([^\t]+)\t([^\t]+)$" AND CMAKE_MATCH_1 STREQUAL qox_folder)
      set(qox_suite "${CMAKE_MATCH_2}")
      add_test("${qox_folder}/${qox_suite}" "${QOX_BINARY}" "--qox_folder=${qox_folder}" "--qox_suite=${qox_suite}")
      list(APPEND qox_tests "${qox_folder}/${qox_suite}")
    endif()
  endforeach()
  if(NOT qox_tests)
    add_test("${qox_folder}" "${QOX_BINARY}" "--qox_folder=${qox_folder}")
    set(qox_tests "${qox_folder}")
  endif()
  foreach(qox_test IN LISTS qox_tests)
    # The longest entries: started first until ctest has timed a run.
    set_tests_properties("${qox_test}" PROPERTIES COST 1)
    if(QOX_ENV)
      set_tests_properties("${qox_test}" PROPERTIES ENVIRONMENT "${QOX_ENV}")
    endif()
  endforeach()
endforeach()
