# The program as users meet it on any target (through its emulator when cross-compiling): its
# name in messages, the usage line, an open failure, and output bytes passed unchanged.
#   cmake -DPROGRAM="emulator;gemconv" -DEXAMPLES=dir -DWORK=dir -DPNG=ON|OFF -P check_cli.cmake
file(MAKE_DIRECTORY ${WORK})
function(run expected_status expected_err)
  execute_process(COMMAND ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_FILE ${WORK}/out)
  if(NOT status STREQUAL expected_status OR NOT err STREQUAL expected_err)
    message(FATAL_ERROR "gemconv ${ARGN}: status ${status}, standard error [${err}]; "
                        "wanted ${expected_status} and [${expected_err}]")
  endif()
endfunction()
run(1 "usage: gemconv [-debug] [gem IMG file]\n" -x)
run(1 "gemconv: missing.img: No such file or directory\n" missing.img)
if(NOT PNG)
  # A build without zlib says so before it opens anything.
  run(1 "gemconv: this gemconv was built without PNG output\n" -png missing.img)
endif()
# 48 rows of 8 bytes after "P4\n60 48\n", newline bytes among them: a text stream would add to them.
run(0 "" ${EXAMPLES}/mono.img)
file(SIZE ${WORK}/out size)
if(NOT size EQUAL 393)
  message(FATAL_ERROR "mono.img gave ${size} bytes, not 393")
endif()
