# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS): libgemimg1 leaves
# ldconfig to dpkg's trigger (its control file `triggers`), but CPack gives every package of a
# shared library a postinst and a postrm that call ldconfig themselves. The package is made
# again without those two scripts.
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^libgemimg1_")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/libgemimg1-tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${name}")
  endif()
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${package}
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not make ${name} again")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
