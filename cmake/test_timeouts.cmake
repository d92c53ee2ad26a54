# How long a test may run before CTest ends it as hung, fitted to where this build's tests run:
# natively, under the sanitizers, under wine (the Windows build) or under qemu-user (the other
# cross builds). CTest's own limit is 25 minutes, a third of CI's time for one hang. Each limit
# is four times or more the longest the test took on a loaded machine there, the two long
# Python checks' 2.5 to 3 times their worst (the times are in docs/development.md, "Tests");
# those checks also end any one run of a program that has not ended in a minute
# (tests/checks_common.py), so a hang there fails in minutes whatever the limit for the check.
if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  set(GEMCONV_TESTS_RUN_UNDER wine)
elseif(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "qemu")
  set(GEMCONV_TESTS_RUN_UNDER qemu)
elseif(GEMCONV_SANITIZE)
  set(GEMCONV_TESTS_RUN_UNDER sanitizers)
else()
  set(GEMCONV_TESTS_RUN_UNDER native)
endif()

# gemconv_timeout(VAR NATIVE SANITIZERS WINE QEMU): sets VAR to the seconds given for this build.
function(gemconv_timeout var native sanitizers wine qemu)
  set(${var} ${${GEMCONV_TESTS_RUN_UNDER}} PARENT_SCOPE)
endfunction()
