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
# -o on every target: its refusal, then the same bytes written to a file through its temporary and
# renamed into place, twice, so that the second replaces the first (as rename does not on every
# system unless asked).
run(1 "gemconv: out.jpg: -o names a .png, .pnm, .pbm, .pgm or .ppm file\n" -o out.jpg missing.img)
file(REMOVE ${WORK}/mono.pbm)
foreach(pass 1 2)
  run(0 "" -o mono.pbm ${EXAMPLES}/mono.img)
  file(SIZE ${WORK}/mono.pbm size)
  if(NOT size EQUAL 393)
    message(FATAL_ERROR "-o mono.pbm gave ${size} bytes, not 393 (pass ${pass})")
  endif()
endforeach()
file(GLOB left ${WORK}/.gc*)
if(left)
  message(FATAL_ERROR "-o left ${left}")
endif()
