#!/usr/bin/env bash
# pip's install of the package from the source tree (python/pyproject.toml) into a fresh venv of
# Debian's Python made with --system-site-packages, offline (--no-index, --no-build-isolation):
# then, from another folder, `import gemimg` alone and `import gemimg_pillow` open an example in
# Pillow with the pixels PIL reads from gemconv -png, through the venv's own module.
# usage: check_python_venv.sh PYTHON SOURCE_DIR WORK_DIR GEMCONV
set -euo pipefail
python=$1 source=$2 work=$3 gemconv=$4
rm -rf "$work"
"$python" -m venv --system-site-packages "$work/venv"
GEMIMG_SETUPTOOLS_DIR="$work/setuptools" "$work/venv/bin/pip" install -q --no-index \
  --no-build-isolation "$source/python"
"$gemconv" -png "$source/examples/ximg.img" > "$work/ximg.png"
cd "$work"
for first in "import gemimg" "import gemimg_pillow"; do
  env -u PYTHONPATH "$work/venv/bin/python" - "$source/examples/ximg.img" "$work/ximg.png" "$work/venv" <<PY
import sys
$first
import gemimg
from PIL import Image
ours, png, venv = Image.open(sys.argv[1]), Image.open(sys.argv[2]), sys.argv[3]
assert gemimg.__file__.startswith(venv), f"gemimg from {gemimg.__file__}, not the venv"
assert ours.format == "GEM" and ours.mode == png.mode, (ours.format, ours.mode, png.mode)
assert ours.tobytes() == png.tobytes() and ours.getpalette() == png.getpalette(), "other pixels"
print("$first: the venv's gemimg", gemimg.library_version, "opens", sys.argv[1], "as -png shows it")
PY
done
