# Packages made with cpack in the build folder: Debian packages on Linux (cpack -G DEB), a zip
# on Windows (cpack -G ZIP, gemconv-<version>-win64.zip: the programs, a README of its own, the
# manuals as text, the licences, ours and those of libspng, libjpeg-turbo and giflib, and the
# example images). Before them, what
# cmake --install puts in place for libgemimg's users.

# Libraries go to the multiarch folder (lib/x86_64-linux-gnu) where the compiler has one,
# whatever the prefix. A build folder whose cache still holds the plain lib that GNUInstallDirs
# chose for it earlier is moved on once; a CMAKE_INSTALL_LIBDIR given on the command line wins.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT GEMCONV_LIBDIR_CHOSEN)
  get_property(libdir_type CACHE CMAKE_INSTALL_LIBDIR PROPERTY TYPE)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND libdir_type STREQUAL "PATH"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)" FORCE)
  endif()
  set(GEMCONV_LIBDIR_CHOSEN ON CACHE INTERNAL "The library folder has been chosen")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# libgemimg for other programs: the header, the static library, the shared one where it is
# built (the soname link with the header), pkg-config's file and the CMake package.
install(FILES gemimg/gemimg.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libgemimg-dev)
install(TARGETS gemimg_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libgemimg-dev)
set(GEMIMG_STATIC_NAME ${CMAKE_STATIC_LIBRARY_PREFIX}gemimg${CMAKE_STATIC_LIBRARY_SUFFIX})
set(GEMIMG_SHARED_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}gemimg${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION})
set(GEMIMG_SONAME ${CMAKE_SHARED_LIBRARY_PREFIX}gemimg${CMAKE_SHARED_LIBRARY_SUFFIX}.1)
if(GEMIMG_SHARED)
  install(TARGETS gemimg_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT libgemimg1 NAMELINK_COMPONENT libgemimg-dev)
endif()

# What a program linking the static library needs besides it, for CMake (targets and names)
# and for pkg-config (flags). A libspng built here is installed beside it.
set(GEMIMG_CONFIG_NEEDS)
set(GEMIMG_PC_PRIVATE)
if(GEMCONV_PNG)
  if(GEMCONV_SPNG_SOURCE)
    install(TARGETS spng ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libgemimg-dev)
    list(APPEND GEMIMG_CONFIG_NEEDS
         "\${_gemimg_libdir}/${CMAKE_STATIC_LIBRARY_PREFIX}spng${CMAKE_STATIC_LIBRARY_SUFFIX}")
  else()
    list(APPEND GEMIMG_CONFIG_NEEDS spng)
  endif()
  list(APPEND GEMIMG_CONFIG_NEEDS ZLIB::ZLIB)
  list(APPEND GEMIMG_PC_PRIVATE -lspng -lz)
endif()
# libjpeg and giflib by name, as the linker finds them; a giflib built here is installed beside
# the library.
if(GEMCONV_GIF AND GEMCONV_GIF_SOURCE)
  install(TARGETS gif_library ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libgemimg-dev)
endif()
if(GEMCONV_JPEG)
  list(APPEND GEMIMG_CONFIG_NEEDS jpeg)
  list(APPEND GEMIMG_PC_PRIVATE -ljpeg)
endif()
if(GEMCONV_GIF)
  list(APPEND GEMIMG_CONFIG_NEEDS gif)
  list(APPEND GEMIMG_PC_PRIVATE -lgif)
endif()
list(APPEND GEMIMG_CONFIG_NEEDS Threads::Threads)
list(APPEND GEMIMG_PC_PRIVATE -lpthread)
if(WIN32)
  list(APPEND GEMIMG_CONFIG_NEEDS shell32)
  list(APPEND GEMIMG_PC_PRIVATE -lshell32)
endif()
# The C++ runtime, for a program linked by the C compiler.
if(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
  set(GEMIMG_CXX_RUNTIME c++ m)
else()
  set(GEMIMG_CXX_RUNTIME stdc++ m)
endif()
foreach(library ${GEMIMG_CXX_RUNTIME})
  list(APPEND GEMIMG_PC_PRIVATE -l${library})
endforeach()
list(JOIN GEMIMG_PC_PRIVATE " " GEMIMG_PC_PRIVATE)

set(library_build ${CMAKE_BINARY_DIR}/gemimg-package)
set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/gemimg)
file(RELATIVE_PATH GEMIMG_CONFIG_TO_PREFIX /prefix/${cmake_package_dir} /prefix)
configure_file(cmake/library/gemimgConfig.cmake.in ${library_build}/gemimgConfig.cmake @ONLY)
write_basic_package_version_file(${library_build}/gemimgConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${library_build}/gemimgConfig.cmake ${library_build}/gemimgConfigVersion.cmake
        DESTINATION ${cmake_package_dir} COMPONENT libgemimg-dev)
# pkg-config's file names the prefix it is installed under (cmake --install --prefix, or the
# package's /usr), so it is made at install time from one filled in here but for the prefix,
# in a folder of each destination's own: two installs at once do not share it.
set(GEMIMG_PC_PREFIX @GEMIMG_PC_PREFIX@)
configure_file(cmake/library/gemimg.pc.in ${library_build}/gemimg.pc.in @ONLY)
install(CODE "set(GEMIMG_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 destination \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
  set(made \"${library_build}/installed/\${destination}/gemimg.pc\")
  configure_file(\"${library_build}/gemimg.pc.in\" \"\${made}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"\${made}\")"
        COMPONENT libgemimg-dev)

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
  # So are libjpeg-turbo (its licences: its own, and the IJG's in README.ijg) and giflib.
  if(GEMCONV_JPEG AND GEMCONV_JPEG_SOURCE)
    list(APPEND pairs "${GEMCONV_JPEG_SOURCE}/LICENSE.md|LICENSE-libjpeg-turbo.txt|"
                      "${GEMCONV_JPEG_SOURCE}/README.ijg|LICENSE-libjpeg-ijg.txt|")
  endif()
  if(GEMCONV_GIF AND GEMCONV_GIF_SOURCE)
    list(APPEND pairs "${GEMCONV_GIF_SOURCE}/COPYING|LICENSE-giflib.txt|")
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
  install(TARGETS gemconv gemenc RUNTIME DESTINATION . COMPONENT gemconv)
  install(FILES ${text_files} DESTINATION . COMPONENT gemconv)
  install(FILES examples/colour.img examples/mono.img examples/ximg.img DESTINATION examples
          COMPONENT gemconv)
  # The zip is the programs' alone; the library installs with cmake --install.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};gemconv;/")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME gemconv-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

# The man page and the changelog compressed as Debian wants them, reproducibly (gzip -9n).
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

install(TARGETS gemconv gemenc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gemconv)
install(FILES ${compressed}/gemconv.1.gz ${compressed}/gemenc.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT gemconv)

# One Debian package a component (cpack -G DEB): the programs (gemconv), the shared library
# (libgemimg1), what building against it takes (libgemimg-dev), the Python module
# (python3-gemimg) where python/ installs one, the desktop's files (gemimg-desktop) where
# desktop/ is built, and GIMP's plug-in (gimp-plugin-gemimg) where it is built with them, a
# package of its own so that a viewer's user does not take GIMP's libraries with the loader.
# Each carries the copyright and changelog in its own doc folder.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "gemconv developers <maintainers@gemconv.org>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Where dpkg-shlibdeps finds libgemimg.so.1 for the programs and module linked to it, before
# it is installed; the dependency on its package is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before every package's description unless it is
# its own default; each description below starts with its package's summary line instead.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(exact_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_GEMCONV_PACKAGE_NAME gemconv)
set(CPACK_DEBIAN_GEMCONV_PACKAGE_SECTION graphics)
if(GEMIMG_SHARED)
  set(CPACK_DEBIAN_GEMCONV_PACKAGE_DEPENDS "libgemimg1 ${exact_version}")
endif()
set(CPACK_DEBIAN_GEMCONV_DESCRIPTION "convert GEM raster images (.IMG) to PNM or PNG, and back
gemconv reads one GEM raster image of one or four bit planes and writes it
as a PBM bitmap or a PPM pixmap; with -palette it also shows images of up to
eight planes in the colours their XIMG header stores, and with -png it writes
them as PNG. Every record of a damaged or hostile file is checked before
anything is stored. gemenc writes GEM images from PNM, PNG, JPEG or GIF, in
the fewest record bytes, of the most compatible kind that holds the picture.")

set(library_summary "GEM raster images (.IMG) read and written")
set(library_text "libgemimg decodes GEM raster images of one to eight planes and true colour,
from memory or a read callback, into rows of RGB, palette indices or bits, and
writes PNG; it encodes RGB or indexed pictures as GEM images in the fewest
record bytes. Every record of a damaged or hostile file is checked before
anything is stored.")
set(CPACK_DEBIAN_LIBGEMIMG1_PACKAGE_NAME libgemimg1)
set(CPACK_DEBIAN_LIBGEMIMG1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBGEMIMG1_DESCRIPTION "${library_summary} - shared library
${library_text}
.
This package holds the shared library.")
# ldconfig through dpkg's trigger, as Debian's libraries do, and not from scripts of its own.
set(CPACK_DEBIAN_LIBGEMIMG1_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/library_scripts.cmake)
if(GEMIMG_SHARED)
  # The symbols control file, from the library as built.
  add_custom_command(TARGET gemimg_shared POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:gemimg_shared>
                             -DSONAME=${GEMIMG_SONAME} -DVERSION=${PROJECT_VERSION}
                             -DOUTPUT=${library_build}/symbols
                             -P ${PROJECT_SOURCE_DIR}/cmake/debian/symbols.cmake
                     VERBATIM)
  list(APPEND CPACK_DEBIAN_LIBGEMIMG1_PACKAGE_CONTROL_EXTRA ${library_build}/symbols)
endif()
set(CPACK_DEBIAN_LIBGEMIMG1_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBGEMIMG-DEV_PACKAGE_NAME libgemimg-dev)
set(CPACK_DEBIAN_LIBGEMIMG-DEV_PACKAGE_SECTION libdevel)
set(dev_depends)
if(GEMIMG_SHARED)
  list(APPEND dev_depends "libgemimg1 ${exact_version}")
endif()
if(GEMCONV_PNG AND NOT GEMCONV_SPNG_SOURCE)
  list(APPEND dev_depends libspng-dev zlib1g-dev)  # for the static library
endif()
if(GEMCONV_JPEG AND NOT GEMCONV_JPEG_SOURCE)
  list(APPEND dev_depends libjpeg-dev)
endif()
if(GEMCONV_GIF AND NOT GEMCONV_GIF_SOURCE)
  list(APPEND dev_depends libgif-dev)
endif()
list(JOIN dev_depends ", " CPACK_DEBIAN_LIBGEMIMG-DEV_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_LIBGEMIMG-DEV_DESCRIPTION "${library_summary} - development files
${library_text}
.
This package holds the header, the static library, and the files through which
pkg-config and CMake find the library.")

set(CPACK_DEBIAN_PYTHON3-GEMIMG_PACKAGE_NAME python3-gemimg)
set(CPACK_DEBIAN_PYTHON3-GEMIMG_PACKAGE_SECTION python)
# The module holds the static library (python/CMakeLists.txt), so it needs no libgemimg1.
set(CPACK_DEBIAN_PYTHON3-GEMIMG_PACKAGE_DEPENDS "python3, python3-pil")
set(CPACK_DEBIAN_PYTHON3-GEMIMG_DESCRIPTION "${library_summary} - Python 3 module
${library_text}
.
This package holds the module for Python 3, which gives the pictures as PIL
images.")

# The desktop's files (desktop/, where built): gdk-pixbuf's loader, the MIME type, the
# thumbnailer and its entry, and the viewer's desktop entry for the type. gdk-pixbuf's and
# shared-mime-info's file triggers on the loaders folder and on share/mime/packages refresh the
# loader cache and the MIME database as the package is unpacked or removed; the postinst
# triggers the loaders again once the package is configured, when the library the loader needs
# surely is too (as Debian's SVG loader does).
set(CPACK_DEBIAN_GEMIMG-DESKTOP_PACKAGE_NAME gemimg-desktop)
set(CPACK_DEBIAN_GEMIMG-DESKTOP_PACKAGE_SECTION graphics)
set(desktop_depends shared-mime-info)
if(GEMIMG_SHARED)
  list(APPEND desktop_depends "libgemimg1 ${exact_version}")
endif()
list(JOIN desktop_depends ", " CPACK_DEBIAN_GEMIMG-DESKTOP_PACKAGE_DEPENDS)
# desktop-file-utils's trigger lists our desktop entries' association in mimeinfo.cache, which
# GLib reads to find a type's applications.
set(CPACK_DEBIAN_GEMIMG-DESKTOP_PACKAGE_RECOMMENDS "eog, desktop-file-utils")
set(CPACK_DEBIAN_GEMIMG-DESKTOP_PACKAGE_SUGGESTS gimp-plugin-gemimg)
set(CPACK_DEBIAN_GEMIMG-DESKTOP_DESCRIPTION "${library_summary} - desktop integration
${library_text}
.
This package shows GEM images on the desktop: the MIME type image/x-gem, a
gdk-pixbuf loader (image viewers such as Eye of GNOME), a thumbnailer for file
managers, and the association that opens them in Eye of GNOME on a
double-click. GIMP's plug-in is in gimp-plugin-gemimg.")

# GIMP's plug-in (desktop/, where built), on GIMP 2.10 and the shared library; GIMP finds GEM
# images by their header, so it needs nothing of gemimg-desktop.
set(CPACK_DEBIAN_GIMP-PLUGIN-GEMIMG_PACKAGE_NAME gimp-plugin-gemimg)
set(CPACK_DEBIAN_GIMP-PLUGIN-GEMIMG_PACKAGE_SECTION graphics)
set(gimp_depends "gimp (>= 2.10)")
if(GEMIMG_SHARED)
  list(APPEND gimp_depends "libgemimg1 ${exact_version}")
endif()
list(JOIN gimp_depends ", " CPACK_DEBIAN_GIMP-PLUGIN-GEMIMG_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_GIMP-PLUGIN-GEMIMG_PACKAGE_SUGGESTS gemimg-desktop)
set(CPACK_DEBIAN_GIMP-PLUGIN-GEMIMG_DESCRIPTION "${library_summary} - GIMP plug-in
${library_text}
.
This package holds GIMP's file plug-in, which opens GEM images and exports
them with options (the planes: automatic, 1, 2, 4 or 8, or true colour; the
colours reduced, with dithering or without), and the entry that offers GIMP
under Open With for them. An indexed image keeps its palette in its own order.")
# (The postinst is made by desktop/CMakeLists.txt, which knows the loaders folder.)

# Run at the end of the top folder, once every install rule is known: the doc folder of each
# package that has contents, then CPack, which lists the components as it is included.
function(gemconv_packages)
  get_cmake_property(components COMPONENTS)
  foreach(component gemconv libgemimg1 libgemimg-dev python3-gemimg gemimg-desktop
                    gimp-plugin-gemimg)
    if(component IN_LIST components)
      install(FILES ${compressed}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
              DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
    endif()
  endforeach()
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL gemconv_packages)
