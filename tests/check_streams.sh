#!/usr/bin/env bash
# The program's streams as a shell meets them, on every target (through its emulator when
# cross-compiling, wine for Windows): file names beyond ASCII, a pipe its reader closes, input
# that stays open after the image, and a damaged file whose input stays open after the error.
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

# A file that fails after its first row (a line repeat without its FF marker), fed through a
# pipe whose writer stays open: the run ends with the error, keeping the row, without waiting
# for the rest of the input. Under wine, many times over, each run bounded: wine's server and
# services, when a run has to start them, hold that run's descriptors for seconds.
printf '\x00\x01\x00\x08\x00\x01\x00\x01\x00\x55\x00\x55\x00\x08\x00\x02\x81\x00\x00\xfe\x01' > repeat.img
printf 'P4\n8 2\n\xff' > repeat.expected
runs=10
case $(basename "$1") in wine*) runs=50 ;; esac
for run in $(seq "$runs"); do
  rm -f status answered
  {
    cat repeat.img
    for _ in $(seq 200); do
      [ -s status ] && break
      sleep 0.05
    done
    [ -s status ] && touch answered
  } | {
    timeout 30 "$@" > out 2> err
    echo $? > status
  }
  status=$(cat status)
  problem=""
  if [ "$status" = 124 ]; then
    problem="no end within 30 s"
  elif [ ! -f answered ]; then
    problem="the run waited for the end of input"
  elif [ "$status" != 1 ] || [ "$(cat err)" != "gemconv: badly formed line repeat" ]; then
    problem="status $status, [$(cat err)]"
  elif ! cmp -s out repeat.expected; then
    problem="the first row is not kept"
  fi
  if [ -n "$problem" ]; then
    fail "bad line repeat, run $run of $runs: $problem"
    break
  fi
done

[ "$failures" = 0 ] && echo "streams: all checks passed"
exit $((failures != 0))
