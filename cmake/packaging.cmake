# Packages made with cpack in the build folder: a Debian package on Linux (cpack -G DEB), a zip
# on Windows (cpack -G ZIP, gemconv-<version>-win64.zip: the programs, a README of its own, the
# manuals as text, the licences, ours and libspng's, and the example images).
include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME gemconv)
set(CPACK_PACKAGE_VENDOR "gemconv developers")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The zip's text files end their lines in CR LF; the manuals are set as plain ASCII by groff
  # on the build machine, so that Notepad and cmd.exe's type show them as they are.
  find_program(GROFF groff)
  set(windows_text ${CMAKE_BINARY_DIR}/windows)
  set(text_script ${PROJECT_SOURCE_DIR}/cmake/windows/text_file.cmake)
  set(text_files)
  set(pairs "cmake/windows/README.txt|README.txt|" "LICENSE|LICENSE.txt|"
            "docs/gemconv.1|gemconv.txt|${GROFF}" "docs/gemenc.1|gemenc.txt|${GROFF}")
  if(GEMCONV_PNG AND GEMCONV_SPNG_SOURCE)
    # libspng is inside gemenc.exe: its licence asks for its text beside it.
    list(APPEND pairs "${GEMCONV_SPNG_SOURCE}/LICENSE|LICENSE-libspng.txt|")
  endif()
  foreach(pair ${pairs})
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 name)
    list(GET pair 2 groff)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${PROJECT_SOURCE_DIR}/${source})
    endif()
    if(groff MATCHES "NOTFOUND$")
      message(WARNING "groff not found: the zip will not hold ${name}")
      continue()
    endif()
    add_custom_command(OUTPUT ${windows_text}/${name}
                       COMMAND ${CMAKE_COMMAND} -DSOURCE=${source}
                               -DOUTPUT=${windows_text}/${name} -DGROFF=${groff} -P ${text_script}
                       DEPENDS ${source} ${text_script} VERBATIM)
    list(APPEND text_files ${windows_text}/${name})
  endforeach()
  add_custom_target(windows_text ALL DEPENDS ${text_files})
  install(TARGETS gemconv gemenc RUNTIME DESTINATION .)
  install(FILES ${text_files} DESTINATION .)
  install(FILES examples/colour.img examples/mono.img examples/ximg.img DESTINATION examples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME gemconv-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

# The man page and the changelog compressed as Debian wants them, reproducibly (gzip -9n).
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/gemconv)
set(compressed ${CMAKE_BINARY_DIR}/compressed)
foreach(source docs/gemconv.1 docs/gemenc.1 cmake/debian/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${compressed}/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
                     COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${compressed}/${name}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND compressed_files ${compressed}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})

install(TARGETS gemconv gemenc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${compressed}/gemconv.1.gz ${compressed}/gemenc.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${compressed}/changelog.gz cmake/debian/copyright DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "gemconv developers <maintainers@gemconv.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary is the first line of `apt show`; CPack indents each line of the text below it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert GEM raster images (.IMG) to PNM or PNG, and back")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "gemconv reads one GEM raster image of one or four bit planes and writes it
as a PBM bitmap or a PPM pixmap; with -palette it also shows images of up to
eight planes in the colours their XIMG header stores, and with -png it writes
them as PNG. Every record of a damaged or hostile file is checked before
anything is stored. gemenc writes GEM images from PNM, in the fewest record
bytes, of the most compatible kind that holds the picture.")
include(CPack)
