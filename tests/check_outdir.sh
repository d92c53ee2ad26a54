#!/usr/bin/env bash
# Many files in one run (-outdir) on a tree made here: every output equal to the single-file
# run's, nothing else left behind, one line per failure, the status; a second run; a failure
# that must not replace a good output; two inputs with one output; the usage reports; a
# folder named as the input. On Windows also a wildcard, which the program expands itself.
#   usage: check_outdir.sh EXAMPLES WORK (posix|windows) (png|no-png) PROGRAM...
set -uo pipefail
examples=$1 work=$2 system=$3 png=$4
shift 4
program=("$@")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
mkdir -p in/sub/deeper
cp "$examples/mono.img" in/a.img
cp "$examples/colour.img" in/sub/B.IMG
cp "$examples/ximg.img" "in/sub/c d.img"
cp "$examples/mono.img" in/sub/deeper/a.img
head -c 300 "$examples/colour.img" > in/bad.img
echo "not a picture" > in/notes.txt

# Messages name files with the system's separator; compare them with forward slashes.
run() {  # run NAME ARGS...: status in $status, standard error (one line each) in NAME.err
  local name=$1
  shift
  "${program[@]}" "$@" > "$name.out" 2> "$name.err"
  status=$?
  tr -d '\r' < "$name.err" | sed 's#\\#/#g' > "$name.msg"
}
same_as_single() {  # same_as_single OUTPUT INPUT OPTIONS...
  local output=$1 input=$2
  shift 2
  "${program[@]}" "$@" "$input" > single.out 2> /dev/null
  cmp -s single.out "$output" || fail "$output differs from the single-file run of $input"
}
files_in() { (cd "$1" && find . -type f | LC_ALL=C sort | tr '\n' ' '); }

# The whole tree: three outputs, the damaged file the only message, status 1.
run tree -outdir out in
[ "$status" = 1 ] || fail "tree: status $status"
[ "$(cat tree.msg)" = "gemconv: in/bad.img: end of file reached" ] || fail "tree: $(cat tree.msg)"
[ "$(files_in out)" = "./a.pbm ./sub/B.ppm ./sub/c d.ppm ./sub/deeper/a.pbm " ] ||
  fail "tree: outputs $(files_in out)"
same_as_single out/a.pbm in/a.img
same_as_single out/sub/B.ppm in/sub/B.IMG
same_as_single "out/sub/c d.ppm" "in/sub/c d.img"
same_as_single out/sub/deeper/a.pbm in/sub/deeper/a.img

# The same with -png and -palette, and a second run over the same tree into the same folder.
for pass in 1 2; do
  [ "$png" = png ] || break
  run png -png -outdir outpng in
  [ "$status" = 1 ] && [ "$(wc -l < png.msg)" = 1 ] || fail "png pass $pass: status $status"
  [ "$(files_in outpng)" = "./a.png ./sub/B.png ./sub/c d.png ./sub/deeper/a.png " ] ||
    fail "png pass $pass: outputs $(files_in outpng)"
  same_as_single "outpng/sub/c d.png" "in/sub/c d.img" -png
  same_as_single outpng/sub/B.png in/sub/B.IMG -png
done
run palette -palette -outdir outpal "in/sub/c d.img" in/a.img
[ "$status" = 0 ] && [ ! -s palette.msg ] || fail "files: status $status, $(cat palette.msg)"
[ "$(files_in outpal)" = "./a.pbm ./c d.ppm " ] || fail "files: outputs $(files_in outpal)"
same_as_single "outpal/c d.ppm" "in/sub/c d.img" -palette

# A good output stays when a later run fails on its input.
mkdir -p again && cp "$examples/colour.img" again/x.img
run first -outdir outagain again
cp outagain/x.ppm good.ppm
head -c 500 "$examples/colour.img" > again/x.img
run second -outdir outagain again
[ "$status" = 1 ] || fail "failed rerun: status $status"
cmp -s good.ppm outagain/x.ppm || fail "a failed conversion replaced a good output"
[ "$(files_in outagain)" = "./x.ppm " ] || fail "failed rerun left $(files_in outagain)"

# Two inputs, one output: the later fails, naming the earlier.
run clash -outdir outclash in/a.img in/sub/deeper/a.img
[ "$status" = 1 ] || fail "clash: status $status"
[ "$(cat clash.msg)" = "gemconv: in/sub/deeper/a.img: outclash/a.pbm is already the output of in/a.img" ] ||
  fail "clash: $(cat clash.msg)"
same_as_single outclash/a.pbm in/a.img

# Usage reports before anything is touched.
for arguments in "-outdir" "-outdir never" "-outdir never -" "-outdir never in/a.img -"; do
  # shellcheck disable=SC2086
  run usage $arguments
  [ "$status" = 1 ] && [ "$(cat usage.msg)" = "usage: gemconv [-debug] [gem IMG file]" ] ||
    fail "$arguments: status $status, $(cat usage.msg)"
done
[ ! -e never ] || fail "a usage report made the output folder"

# A folder named as the input, in the system's words.
run folder in
[ "$status" = 1 ] && [ "$(cat folder.msg)" = "gemconv: in: Is a directory" ] ||
  fail "folder: status $status, $(cat folder.msg)"

# -debug: each file's trace follows a line naming it.
run debug -debug -outdir outdebug in/a.img
[ "$(head -n 1 debug.msg)" = "gemconv: in/a.img" ] || fail "debug: $(head -n 1 debug.msg)"

if [ "$system" = windows ]; then
  # cmd.exe and PowerShell pass a wildcard on as typed.
  run wild -outdir outwild 'in/sub/*.img' 'in/*.IMG'
  [ "$status" = 1 ] || fail "wildcard: status $status"
  [ "$(files_in outwild)" = "./B.ppm ./a.pbm ./c d.ppm " ] || fail "wildcard: $(files_in outwild)"
fi

[ "$failures" = 0 ] && echo "ok: -outdir over a tree, reruns, failures, clashes, usage" || exit 1
