#!/usr/bin/env bash
# The program on a terminal, a pseudo-terminal held open and never written to
# (on_terminal.py): no waiting for a terminal's input, named `-` or not, no binary written to
# one, plain output written as always, and the many-files run's progress line and summary.
#   usage: check_terminal.sh EXAMPLES WORK (png|no-png) PYTHON GEMCONV GEMENC
set -uo pipefail
examples=$1 work=$2 png=$3 python=$4 program=$5 gemenc=$6
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work" && mkdir -p "$work/in" && cd "$work" || exit 1
cp "$examples/mono.img" in/a.img
head -c 300 "$examples/colour.img" > in/bad.img

# on_terminal COMMAND: everything on the terminal in $seen (carriage returns kept), the status
# in $status; 124 for a command still waiting after 10 seconds.
on_terminal_raw() {
  seen=$("$python" "$here/on_terminal.py" 10 "$1")
  status=$?
}
on_terminal() {
  on_terminal_raw "$1"
  seen=$(tr -d '\r' <<< "$seen")
}

for arguments in "" "-" "-plain -" "-debug -plain -" "- > /dev/null"; do
  on_terminal "'$program' $arguments"
  [ "$status" = 1 ] && [ "$seen" = "gemconv: standard input is a terminal: name a file or redirect input" ] ||
    fail "input from a terminal ($arguments): status $status, [$seen]"
done
raw_options=("" "-palette")
[ "$png" = png ] && raw_options+=("-png")
for options in "${raw_options[@]}"; do
  on_terminal "'$program' $options '$examples/mono.img'"
  [ "$status" = 1 ] &&
    [ "$seen" = "gemconv: will not write a binary image to a terminal: redirect standard output" ] ||
    fail "raw output to a terminal ($options): status $status, [$seen]"
done
on_terminal "'$program' -plain '$examples/mono.img'"
[ "$status" = 0 ] && [ "$(head -n 2 <<< "$seen")" = $'P1\n60 48' ] || fail "plain output: [$seen]"
on_terminal "'$program' -plain < '$examples/mono.img'"
[ "$status" = 0 ] && [ "$(head -n 1 <<< "$seen")" = "P1" ] || fail "plain from redirected input"

# gemenc alike: a GEM image is binary.
"$program" "$examples/mono.img" > in/mono.pbm
on_terminal "'$gemenc' in/mono.pbm"
[ "$status" = 1 ] &&
  [ "$seen" = "gemenc: will not write a binary image to a terminal: redirect standard output" ] ||
  fail "gemenc to a terminal: status $status, [$seen]"
for arguments in "" "-" "-debug -" "- > /dev/null"; do
  on_terminal "'$gemenc' $arguments"
  [ "$status" = 1 ] && [ "$seen" = "gemenc: standard input is a terminal: name a file or redirect input" ] ||
    fail "gemenc input from a terminal ($arguments): status $status, [$seen]"
done

# The many-files run: progress rewritten in place, cleared, then the summary; the failure line.
on_terminal_raw "'$program' -outdir out in"
[ "$status" = 1 ] || fail "outdir on a terminal: status $status"
lines=$(tr '\r' '\n' <<< "$seen" | sed 's/ *$//' | grep -v '^$')
grep -qx "gemconv: in/bad.img: end of file reached" <<< "$lines" || fail "outdir: no failure line"
grep -q "^[0-2] / 2  in/" <<< "$lines" || fail "outdir: no progress line in [$seen]"
[ "$(tail -n 1 <<< "$lines")" = "gemconv: 1 converted, 1 failed" ] || fail "outdir: summary [$lines]"
[ -f out/a.pbm ] && [ ! -e out/bad.ppm ] || fail "outdir on a terminal: outputs"

[ "$failures" = 0 ] && echo "ok: terminal input and output, plain output, progress and summary" || exit 1
