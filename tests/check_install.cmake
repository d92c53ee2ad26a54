# Installs into DESTDIR, then runs the installed gemconv on an example and compares its output
# with the built binary's.
file(REMOVE_RECURSE ${DESTDIR})
set(ENV{DESTDIR} ${DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(installed usr/bin/gemconv usr/bin/gemenc usr/share/man/man1/gemconv.1.gz
                  usr/share/man/man1/gemenc.1.gz usr/share/doc/gemconv/copyright
                  usr/share/doc/gemconv/changelog.gz)
  if(NOT EXISTS ${DESTDIR}/${installed})
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()
# The installed programs find the installed library (where they link it) as the system's
# loader would find it in /usr.
file(GLOB_RECURSE library ${DESTDIR}/usr/lib/libgemimg.so.1)
set(library_path "")
if(library)
  get_filename_component(library_path ${library} DIRECTORY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_path}
                        ${DESTDIR}/usr/bin/gemconv ${SOURCE}/examples/colour.img
                OUTPUT_FILE ${DESTDIR}/installed.ppm RESULT_VARIABLE installed_status)
execute_process(COMMAND ${BUILT} ${SOURCE}/examples/colour.img OUTPUT_FILE ${DESTDIR}/built.ppm)
file(SHA256 ${DESTDIR}/installed.ppm installed_sum)
file(SHA256 ${DESTDIR}/built.ppm built_sum)
file(SIZE ${DESTDIR}/installed.ppm size)
if(NOT installed_status EQUAL 0 OR NOT installed_sum STREQUAL built_sum OR size LESS 100)
  message(FATAL_ERROR "the installed gemconv converts differently (status ${installed_status})")
endif()
