# Writes one text file of the Windows zip: SOURCE as it is, or with GROFF set, the man page
# SOURCE set as plain ASCII (no bold or underline by overstriking, no escape sequences); lines
# end in CR LF, and any other control character fails the build.
#   cmake -DSOURCE=... -DOUTPUT=... [-DGROFF=groff] -P text_file.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${SOURCE} OUTPUT_VARIABLE text
                  ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${GROFF} could not set ${SOURCE} (${status}): ${errors}")
  endif()
else()
  file(READ ${SOURCE} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
# The few letters outside ASCII in the licences shipped, without their accents.
foreach(pair "á|a" "é|e" "ö|o" "ü|u")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 letter)
  list(GET pair 1 plain)
  string(REPLACE "${letter}" "${plain}" text "${text}")
endforeach()
foreach(code RANGE 1 127)
  if(code EQUAL 10 OR (code GREATER 31 AND code LESS 127))
    continue()
  endif()
  string(ASCII ${code} character)
  string(FIND "${text}" "${character}" at)
  if(at GREATER -1)
    message(FATAL_ERROR "${SOURCE}: control character ${code} at byte ${at} of the text for ${OUTPUT}")
  endif()
endforeach()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
