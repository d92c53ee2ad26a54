# The client built against the older header runs, and writes what the client built against
# today's header writes: the same rows, and the same GEM image of its options.
foreach(client OLD NEW)
  execute_process(COMMAND ${${client}} ${IMAGE} ${WORK}/${client}.out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${${client}} ended with ${status}")
  endif()
endforeach()
file(SIZE ${WORK}/OLD.out length)
if(length LESS 1000)
  message(FATAL_ERROR "the old client wrote only ${length} bytes")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/OLD.out ${WORK}/NEW.out
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the old client's output differs from the new client's")
endif()
