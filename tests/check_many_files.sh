#!/usr/bin/env bash
# Runs the README's command for converting many files, as it stands there, on a folder of the
# examples and of damaged files, and checks every output and every failure line.
#   usage: check_many_files.sh README GEMCONV EXAMPLES_DIR WORK_DIR
set -euo pipefail
readme=$1 gemconv=$2 examples=$3 work=$4
command=$(sed -n '/<!-- many files -->/,/<!-- end -->/p' "$readme" | sed '1d;$d;s/^    //')
[ -n "$command" ] || { echo "no command between the markers in $readme"; exit 1; }

rm -rf "$work" && mkdir -p "$work/images/old"
cp "$examples"/*.img "$work/images/"
cp "$examples/mono.img" "$work/images/old/MONO COPY.IMG"      # upper case, a blank
head -c 300 "$examples/colour.img" > "$work/images/old/cut.img"  # ends inside the records
: > "$work/images/old/empty.img"
mkdir -p "$work/bin" && ln -sf "$gemconv" "$work/bin/gemconv"

cd "$work"
status=0
PATH="$work/bin:$PATH" bash -c "$command" 2> failures.txt || status=$?
echo "status $status"; cat failures.txt
[ "$status" -eq 123 ] || { echo "xargs gave status $status, not 123"; exit 1; }
sort failures.txt > got.txt
printf '%s\n' "images/old/cut.img: gemconv: end of file reached" \
              "images/old/empty.img: gemconv: EOF / read error" | sort > wanted.txt
diff wanted.txt got.txt
for image in images/*.img "images/old/MONO COPY.IMG"; do
  "$gemconv" "$image" | cmp - "${image%.*}.pnm"
done
echo "ok: every file converted next to its input, each failure on one line"
