# libgemimg installed into a temporary prefix (PREFIX) and used from there as another project
# would: a C99 program built through pkg-config (shared), and through find_package(gemimg) in
# a C project and in a C and C++ one (shared and static). Each converts an example exactly as
# the built gemconv does, as PPM, and as PNG where the build writes PNG.
#   BUILD SOURCE PREFIX LIBDIR GEMCONV PNG CC PKG_CONFIG READELF FLAGS CMAKE_ARGS
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install --prefix ${PREFIX} failed")
endif()
set(lib ${PREFIX}/${LIBDIR})
foreach(installed include/gemimg.h ${LIBDIR}/libgemimg.so.1.0.0 ${LIBDIR}/libgemimg.so.1
                  ${LIBDIR}/libgemimg.so ${LIBDIR}/libgemimg.a ${LIBDIR}/pkgconfig/gemimg.pc
                  ${LIBDIR}/cmake/gemimg/gemimgConfig.cmake
                  ${LIBDIR}/cmake/gemimg/gemimgConfigVersion.cmake)
  if(NOT EXISTS ${PREFIX}/${installed})
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()
file(READ_SYMLINK ${lib}/libgemimg.so.1 target)
if(NOT target STREQUAL "libgemimg.so.1.0.0")
  message(FATAL_ERROR "libgemimg.so.1 points to ${target}")
endif()

set(example ${SOURCE}/examples/colour.img)
set(formats ppm)
execute_process(COMMAND ${GEMCONV} -palette ${example} OUTPUT_FILE ${PREFIX}/expected.ppm)
if(PNG)
  list(APPEND formats png)
  execute_process(COMMAND ${GEMCONV} -png ${example} OUTPUT_FILE ${PREFIX}/expected.png)
endif()

# Runs one consumer on the example in every format, with the installed shared library found
# through LD_LIBRARY_PATH; `linked` is whether it must name libgemimg.so.1.
function(check_consumer program linked)
  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic)
  string(FIND "${dynamic}" "[libgemimg.so.1]" at)
  if(linked AND at EQUAL -1)
    message(FATAL_ERROR "${program} does not link libgemimg.so.1:\n${dynamic}")
  elseif(NOT linked AND NOT at EQUAL -1)
    message(FATAL_ERROR "${program} links libgemimg.so.1, not the static library")
  endif()
  foreach(format ${formats})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib} ${program} ${example} ${format}
                    OUTPUT_FILE ${program}.${format} ERROR_VARIABLE said RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${program} ${format} failed (${status}): ${said}")
    endif()
    if(NOT said MATCHES "^1\\.0\\.0 128 x 64, 4 planes\n$")
      message(FATAL_ERROR "${program} ${format} said: ${said}")
    endif()
    file(SHA256 ${program}.${format} got)
    file(SHA256 ${PREFIX}/expected.${format} expected)
    if(NOT got STREQUAL expected)
      message(FATAL_ERROR "${program} ${format}: not the bytes gemconv writes")
    endif()
  endforeach()
endfunction()

# pkg-config, from the installed prefix alone.
set(ENV{PKG_CONFIG_PATH} ${lib}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs gemimg OUTPUT_VARIABLE pc_flags
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT pc_flags MATCHES "-I${PREFIX}/include" OR NOT pc_flags MATCHES "-L${lib}")
  message(FATAL_ERROR "pkg-config gives: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CC} -std=c99 -pedantic -Wall -Wextra -Werror ${flags}
                        ${SOURCE}/tests/library/consumer.c ${pc_flags} -o ${PREFIX}/pkg-config-consumer
                RESULT_VARIABLE status ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program did not build through pkg-config: ${said}")
endif()
check_consumer(${PREFIX}/pkg-config-consumer TRUE)

# CMake's find_package, from the prefix given as CMAKE_PREFIX_PATH, in a C project and in one
# with C++ too (the static library linked by the C compiler, then by the C++ one).
set(flag_args)  # only where there are flags: the toolchain's own (libc++) stay otherwise
if(FLAGS)
  set(flag_args "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
endif()
foreach(cxx OFF ON)
  set(project ${PREFIX}/consumer-c)
  if(cxx)
    set(project ${PREFIX}/consumer-cxx)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/library -B ${project}
                          -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=Release -DCONSUMER_CXX=${cxx}
                          ${flag_args} ${CMAKE_ARGS}
                  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${project} --verbose
                    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the CMake project ${project} did not build: ${said}")
  endif()
  check_consumer(${project}/consumer_shared TRUE)
  check_consumer(${project}/consumer_static FALSE)
endforeach()
