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
#   QOX_RUNNER    what runs each entry (tests/support/run_entry.cpp) with
#                 its options; the entry's name (--name=), the binary and
#                 its arguments come after it
#   QOX_TIMEOUT   CTest's time limit of each entry (seconds), if set
#
# The listing has a time limit (QOX_LIST_TIMEOUT seconds, 120 by default). A
# binary that is not built, fails or times out listing, or lists no suite at
# all (one that exits 0 before main, say) gives each folder one entry that
# fails saying why, and CTest warns as it starts; a folder of which a sound
# list names no suite has one entry that runs it, and fails.
if(NOT DEFINED QOX_LIST_TIMEOUT)
  set(QOX_LIST_TIMEOUT 120)
endif()
set(qox_problem "")
if(EXISTS "${QOX_BINARY}" AND (NOT EXISTS "${QOX_LIST}" OR "${QOX_BINARY}" IS_NEWER_THAN "${QOX_LIST}"))
  set(qox_saved_lsan "$ENV{LSAN_OPTIONS}")
  foreach(qox_var IN LISTS QOX_ENV)
    if(qox_var MATCHES "^LSAN_OPTIONS=(.*)")
      set(ENV{LSAN_OPTIONS} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # A library the shell preloads would come before the address sanitizer's
  # runtime, which then stops the binary at its start (the runner keeps it
  # from the entries too).
  set(qox_saved_preload "$ENV{LD_PRELOAD}")
  unset(ENV{LD_PRELOAD})
  execute_process(COMMAND "${QOX_BINARY}" --qox_entries TIMEOUT "${QOX_LIST_TIMEOUT}"
    OUTPUT_VARIABLE qox_entries ERROR_VARIABLE qox_error RESULT_VARIABLE qox_status)
  set(ENV{LSAN_OPTIONS} "${qox_saved_lsan}")
  if(NOT qox_saved_preload STREQUAL "")
    set(ENV{LD_PRELOAD} "${qox_saved_preload}")
  endif()
  string(STRIP "${qox_error}" qox_error)
  if(qox_status MATCHES "timeout")
    set(qox_problem "${QOX_BINARY} --qox_entries did not finish within ${QOX_LIST_TIMEOUT} s")
  elseif(NOT qox_status EQUAL 0)
    set(qox_problem "${QOX_BINARY} --qox_entries failed (${qox_status}): ${qox_error}")
  elseif(NOT qox_entries MATCHES "[^\t\n]+\t[^\t\n]+\n")
    set(qox_problem "${QOX_BINARY} --qox_entries exited 0 and listed no suite: its tests never ran")
  endif()
  if(qox_problem)
    file(REMOVE "${QOX_LIST}")
  else()
    file(WRITE "${QOX_LIST}" "${qox_entries}")
  endif()
elseif(NOT EXISTS "${QOX_BINARY}")
  set(qox_problem "${QOX_BINARY} is not built")
endif()
if(qox_problem)
  message(WARNING "${qox_problem}")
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
      add_test("${qox_folder}/${qox_suite}" ${QOX_RUNNER} "--name=${qox_folder}/${qox_suite}" "${QOX_BINARY}"
        "--qox_folder=${qox_folder}" "--qox_suite=${qox_suite}")
      list(APPEND qox_tests "${qox_folder}/${qox_suite}")
    endif()
  endforeach()
  if(NOT qox_tests)
    if(qox_problem)
      add_test("${qox_folder}" /bin/sh -c "printf '%s\\n' \"$1\" >&2; exit 1" qox-entries "${qox_problem}")
    else()
      # The binary lists suites, none of this folder: its run says so.
      add_test("${qox_folder}" ${QOX_RUNNER} "--name=${qox_folder}" "${QOX_BINARY}" "--qox_folder=${qox_folder}")
    endif()
    set(qox_tests "${qox_folder}")
  endif()
  foreach(qox_test IN LISTS qox_tests)
    # The longest entries: started first until ctest has timed a run.
    set_tests_properties("${qox_test}" PROPERTIES COST 1)
    if(QOX_ENV)
      set_tests_properties("${qox_test}" PROPERTIES ENVIRONMENT "${QOX_ENV}")
    endif()
    if(QOX_TIMEOUT)
      set_tests_properties("${qox_test}" PROPERTIES TIMEOUT "${QOX_TIMEOUT}")
    endif()
  endforeach()
endforeach()
