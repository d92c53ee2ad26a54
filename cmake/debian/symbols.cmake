# Writes the symbols control file of libgemimg1 (OUTPUT) from the built library's exports
# (LIBRARY, read by NM): every gemimg_ function, each as of this version (VERSION); once a later
# version adds functions, that asks more of the installed library than needed, never less.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE exports RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "(^|\n)gemimg_[A-Za-z0-9_]+ T" functions "${exports}")
list(TRANSFORM functions REPLACE "^\n?(gemimg_[A-Za-z0-9_]+) T$" " \\1@Base ${VERSION}")
list(SORT functions)
if(NOT functions)
  message(FATAL_ERROR "${LIBRARY} exports no gemimg_ function")
endif()
list(JOIN functions "\n" lines)
file(WRITE ${OUTPUT} "${SONAME} libgemimg1 #MINVER#\n* Build-Depends-Package: libgemimg-dev\n${lines}\n")
