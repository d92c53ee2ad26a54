#!/usr/bin/env bash
# gemenc under a limit on its address space (ulimit -v): a header that claims far more rows
# than the file holds costs only the rows there are, and with too little room for a second
# thread's stack the work is done on one thread, to the same bytes.
#   check_limits.sh EXAMPLES WORK GEMCONV GEMENC
set -u
examples=$1 work=$2 gemconv=$3 gemenc=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs gemenc on $2 within $1 KiB of address space and 8 MiB thread stacks: out, err, status.
limited() {
  (ulimit -s 8192 -v "$1" && exec "$gemenc" "$2" > out 2> err)
  status=$?
}

# 1 GiB claimed and one byte there: the end of the raster, found within 200 MB.
printf 'P5 32767 32767 255\n\0' > huge.pgm
limited 200000 huge.pgm
[ "$status" = 1 ] || fail "huge.pgm: status $status"
[ "$(cat err)" = "gemenc: end of file in the PNM raster" ] || fail "huge.pgm: [$(cat err)]"

# Pictures of several chunks, which the readers share: an example decoded with -palette, its
# raster stacked `copies` times.
stacked() {
  local name=$1 width=$2 height=$3 copies=$4 magic=$5 maxval=$6 bytes=$7
  "$gemconv" -palette "$examples/$name.img" > decoded || fail "$name: not decoded"
  {
    printf '%s\n%d %d\n%s' "$magic" "$width" $((height * copies)) "$maxval"
    for _ in $(seq "$copies"); do tail -c "$bytes" decoded; done
  } > "$name.pnm"
}
stacked colour 128 64 12 P6 '255
' $((128 * 64 * 3))   # the fixed colours, 768 rows in chunks of 341
stacked ximg 128 64 12 P6 '255
' $((128 * 64 * 3))   # a stored palette, its colours counted
stacked mono 60 48 400 P4 '' $((8 * 48))  # a bitmap, 19200 rows in chunks of 16384
for picture in colour.pnm ximg.pnm mono.pnm; do
  "$gemenc" "$picture" > expected 2> err || fail "$picture: status $?, $(cat err)"
  # No thread of 8 MiB fits beside the program in 10 MB.
  limited 10000 "$picture"
  [ "$status" = 0 ] || fail "$picture on one thread: status $status, $(head -c 300 err)"
  cmp -s out expected || fail "$picture on one thread: the bytes differ"
done

[ "$failures" = 0 ] && echo "all limits held" || exit 1
