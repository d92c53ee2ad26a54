#!/usr/bin/env bash
# The program's streams as a shell meets them, on every target (through its emulator when
# cross-compiling, wine for Windows): file names beyond ASCII, a pipe its reader closes, and
# input that stays open after the image.
#   check_streams.sh EXAMPLES WORK PIPE_STATUS PROGRAM...
# PIPE_STATUS: 141 where a closed pipe ends the run by SIGPIPE, 1 where there is no SIGPIPE.
set -u
examples=$1 work=$2 pipe_status=$3
shift 3
export LC_ALL=C.UTF-8  # names are UTF-8 on the file system, as a user with such names has them
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Names outside any one code page: Japanese, and accented Latin.
"$@" "$examples/mono.img" > expected
for name in "日本.img" "café.img"; do
  cp "$examples/mono.img" "$name"
  "$@" "$name" > out 2> err || fail "$name: status $?, $(cat err)"
  cmp -s out expected || fail "$name: output differs"
done
"$@" "日本-missing.img" > out 2> err
status=$?
[ "$status" = 1 ] || fail "missing Japanese name: status $status"
[ "$(cat err)" = "gemconv: 日本-missing.img: No such file or directory" ] ||
  fail "missing Japanese name: [$(cat err)]"

# 255 rows of 8000 colour pixels from one repeated line, far more than a pipe holds.
header='\x00\x01\x00\x08\x00\x04\x00\x01\x00\x55\x00\x55\x1f\x40\x00\xff'
plane='\xff\xff\xff\xff\xff\xff\xff\xef'
printf "$header"'\x00\x00\xff\xff'"$plane$plane$plane$plane" > big.img
"$@" big.img 2> err | head -c 10 > /dev/null
status=${PIPESTATUS[0]}
[ "$status" = "$pipe_status" ] || fail "closed pipe: status $status, wanted $pipe_status"
[ ! -s err ] || fail "closed pipe: [$(cat err)]"

# The answer comes once the image is read, while its producer still holds the pipe open.
rm -f answered
{
  cat "$examples/mono.img"
  for _ in $(seq 200); do
    [ -s out ] && break
    sleep 0.05
  done
  [ -s out ] && touch answered
} | "$@" > out
[ -f answered ] || fail "the output waited for the end of input"
cmp -s out expected || fail "input left open: output differs"

[ "$failures" = 0 ] && echo "streams: all checks passed"
exit $((failures != 0))
