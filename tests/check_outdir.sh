#!/usr/bin/env bash
# Many files in one run (-outdir) on a tree made here: every output equal to the single-file
# run's, nothing else left behind, one line per failure, the status; a second run; a failure
# that must not replace a good output; two inputs with one output; an output that would
# replace an input; the longest names; the usage reports; a folder named as the input. On
# POSIX also folders that cannot be read, entered or written, and interrupts; on Windows a
# wildcard, which the program expands itself.
#   usage: check_outdir.sh EXAMPLES WORK (posix|windows) (png|no-png) PROGRAM...
set -uo pipefail
examples=$1 work=$2 system=$3 png=$4
shift 4
program=("$@")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

chmod -R u+rwx "$work" 2> /dev/null  # a run cut short may leave folders it cannot remove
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

# An output that would replace an input of the run is refused, whatever name leads to it, and
# so is one at a named input's path that is not there yet; a missing file is named once.
mkdir -p self && cp "$examples/mono.img" self/pic.pbm && cp "$examples/mono.img" self/x.img
cp self/x.img self/x.pbm
run self -outdir self/../self self/pic.pbm self/x.img self/x.pbm self/y.img outself/y.pbm
[ "$status" = 1 ] || fail "self: status $status"
[ "$(cat self.msg)" = "gemconv: self/pic.pbm: self/../self/pic.pbm is an input of this run
gemconv: self/x.img: self/../self/x.pbm is an input of this run
gemconv: self/x.pbm: self/../self/x.pbm is an input of this run
gemconv: self/y.img: No such file or directory
gemconv: outself/y.pbm: No such file or directory" ] || fail "self: $(cat self.msg)"
cmp -s "$examples/mono.img" self/pic.pbm && cmp -s "$examples/mono.img" self/x.pbm ||
  fail "an input was overwritten by its own output"
cp "$examples/mono.img" self/y.img
run ahead -outdir outself self/y.img outself/y.pbm
[ "$status" = 1 ] && [ "$(cat ahead.msg)" = "gemconv: self/y.img: outself/y.pbm is an input of this run
gemconv: outself/y.pbm: No such file or directory" ] || fail "ahead: status $status, $(cat ahead.msg)"

# The longest name the file system takes converts, and the temporary takes no file's name.
long=$(printf 'n%.0s' $(seq 1 250))
mkdir -p outlong && cp "$examples/mono.img" "outlong/.gc0.tmp" && cp "$examples/mono.img" "$long.img"
run long -outdir outlong "$long.img" outlong/.gc0.tmp
[ "$status" = 0 ] && [ ! -s long.msg ] || fail "long name: status $status, $(cat long.msg)"
[ "$(files_in outlong)" = "./.gc0.pbm ./.gc0.tmp ./$long.pbm " ] || fail "long name: $(files_in outlong)"
same_as_single "outlong/$long.pbm" "$long.img"
cmp -s "$examples/mono.img" outlong/.gc0.tmp || fail "the temporary replaced an input"

if [ "$system" = posix ]; then
  # Permissions bind only an unprivileged user: as root, the run drops to nobody, in a folder
  # nobody may write.
  mkdir -p perm/in/open perm/in/shut perm/in/unentered perm/in/unread perm/ro &&
    chmod 777 perm && cd perm || exit 1
  for folder in in in/open in/shut in/unentered in/unread; do cp "$examples/mono.img" "$folder/a.img"; done
  chmod 000 in/shut && chmod 444 in/unentered && chmod 111 in/unread && chmod 555 ro
  unprivileged=()
  if [ "$(id -u)" = 0 ]; then
    unprivileged=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  as_root=("${program[@]}")
  program=("${unprivileged[@]}" "${program[@]}")
  if ! "${unprivileged[@]}" test -w . -a -r in/a.img -a ! -r in/shut/a.img; then
    echo "SKIP: folders that cannot be read: no unprivileged user here (setpriv as nobody)"
  else
    # A folder that cannot be read or entered is one line, and the walk goes on.
    run walk -outdir out in
    [ "$status" = 1 ] || fail "walk: status $status"
    [ "$(cat walk.msg)" = "gemconv: in/shut: Permission denied
gemconv: in/unentered: Permission denied
gemconv: in/unread: Permission denied" ] || fail "walk: $(cat walk.msg)"
    [ "$(files_in out)" = "./a.pbm ./open/a.pbm " ] || fail "walk: outputs $(files_in out)"
    # A folder that cannot be written is named, with the output, never the temporary.
    run readonly -outdir ro in/a.img
    [ "$status" = 1 ] && [ "$(cat readonly.msg)" = "gemconv: in/a.img: ro/a.pbm: Permission denied" ] ||
      fail "read-only folder: status $status, $(cat readonly.msg)"
  fi
  program=("${as_root[@]}")
  chmod 755 in/shut in/unentered in/unread ro
  cd .. || exit 1

  # An interrupt while a file is being converted (its input stalled halfway) removes the
  # temporary, and the run ends as the signal ends it. Job control, so that a background
  # run does not start with SIGINT ignored.
  mkfifo slow.img
  set -m
  for signal in TERM:143 INT:130 HUP:129; do
    "${program[@]}" -outdir outslow slow.img 2> slow.err &
    pid=$!
    exec 3<> slow.img
    head -c 300 "$examples/colour.img" >&3
    for _ in $(seq 1 100); do
      [ -n "$(find outslow -type f 2> /dev/null)" ] && break
      sleep 0.1
    done
    [ -n "$(find outslow -type f 2> /dev/null)" ] || fail "${signal%:*}: no temporary written"
    kill -"${signal%:*}" "$pid"
    { wait "$pid"; } 2> /dev/null
    status=$?
    exec 3>&-
    [ "$status" = "${signal#*:}" ] || fail "${signal%:*}: status $status"
    [ -z "$(find outslow -type f)" ] || fail "${signal%:*} left $(find outslow -type f)"
  done
  set +m
fi

[ "$failures" = 0 ] && echo "ok: -outdir over a tree, reruns, failures, clashes, inputs, long names, usage" || exit 1
