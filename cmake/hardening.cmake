# Hardened code generation as Debian builds its packages: fortified library calls, stack
# protection, control-flow protection, position-independent executables, read-only
# relocations resolved at start-up. For Linux targets; sanitizer and fuzz builds keep their own.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  add_compile_options(-fcf-protection)
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")  # fortification needs an optimised build
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
add_link_options(-Wl,-z,relro,-z,now)
