"""The desktop files of desktop/ in a private folder, nothing installed: the MIME type as gio
sees it, the gdk-pixbuf loader against the PNG `gemconv -png` writes (read by gdk-pixbuf's own
PNG loader and by PIL), the thumbnailer, eog under Xvfb, and GIMP in batch mode. The MIME type,
the loader and GIMP also take one small file of each kind the era's programs wrote
(tests/gem_kinds.py).

usage: check_desktop.py CHECK GEMCONV GEMENC DESKTOP_BUILD_DIR EXAMPLES [REAL_IMAGES]
CHECK is one of mime, loader, loader-one-thread, thumbnailer, eog, gimp, installed.
installed puts the packages into the system itself (as root; skipped otherwise, status 77),
checks them and purges them. loader-one-thread
runs the loader's checks in a process where no thread can be had: run with LD_PRELOAD naming
the tests' libno_threads.so, which refuses every thread and counts the refusals."""
import glob
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from PIL import Image

import gem_kinds

CHECK, GEMCONV, GEMENC, DESKTOP, EXAMPLES = sys.argv[1:6]
REAL = sys.argv[6] if len(sys.argv) > 6 else ""
PRIVATE = tempfile.mkdtemp(prefix="gemimg-desktop-")
ONE_THREAD = CHECK == "loader-one-thread"
REFUSED = os.path.join(PRIVATE, "threads-refused")
if ONE_THREAD:
    # The shim is in this process alone: the programs it runs have their threads.
    assert "no_threads" in os.environ.pop("LD_PRELOAD", ""), "run with LD_PRELOAD=libno_threads.so"
    os.environ["GEMIMG_REFUSED_THREADS"] = REFUSED


# 16 bytes, a header and no data: one claiming 32767 x 32767, the most a GEM header holds
# (3 GB as RGB), which every desktop client refuses with the library's message; one of 16384 x
# 16384, 2^28 pixels, the limit, which is taken and fails at its first row, taking memory for
# the rows the data gives (none) and never for the rest.
HUGE = bytes.fromhex("000100080001000200550055" + "7fff7fff")
HUGE_MESSAGE = "32767 x 32767 pixels is more than the limit of 268435456"
AT_LIMIT = bytes.fromhex("000100080001000200550055" + "40004000")
PEAK_LIMIT_KB = 64 << 10


def run_measured(args, env=None):
    """`args` run to its end: (status, stdout, stderr, its peak RSS in KiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(args, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return child.returncode, out.read(), err.read(), usage.ru_maxrss


def non_square():
    """A bitmap of 64 x 40 pixels of 169 x 372 microns (tiger.img's), each row of its own bytes,
    in the private folder: every desktop client shows it 64 x 80, every row twice, as
    `gemconv -square` writes it."""
    path = os.path.join(PRIVATE, "tall-pixels.img")
    header = [1, 8, 1, 2, 169, 372, 64, 40]
    body = b"".join(b"\x80\x08" + bytes((y * 37 + x * 11) & 255 for x in range(8))
                    for y in range(40))
    with open(path, "wb") as f:
        f.write(b"".join(w.to_bytes(2, "big") for w in header) + body)
    return path


def pictures():
    """Every example and shared real image, and the picture of non-square pixels."""
    found = sorted(glob.glob(os.path.join(EXAMPLES, "*.img")))
    if REAL and os.path.isdir(REAL):
        found += sorted(glob.glob(os.path.join(REAL, "*.img")))
    assert len(found) >= 3, found
    return found + [non_square()]


def kinds():
    """One small file of each kind (gem_kinds.KINDS), written into the private folder."""
    folder = os.path.join(PRIVATE, "kinds")
    gem_kinds.write_all(folder)
    return [os.path.join(folder, name + ".img") for name in gem_kinds.KINDS]


def run(*args, env=None):
    return subprocess.run(args, capture_output=True, check=False, env=env)


def png_of(image, name=None):
    """The PNG gemconv -png -square writes of `image`, in the private folder: the desktop's
    clients show pixels far from square in proportion, as -square does."""
    out = os.path.join(PRIVATE, (name or os.path.basename(image)) + ".png")
    done = run(GEMCONV, "-png", "-square", image)
    assert done.returncode == 0, done.stderr
    with open(out, "wb") as f:
        f.write(done.stdout)
    if os.path.basename(image) == "tall-pixels.img":
        with Image.open(out) as png:  # every row twice, the smaller size both ways
            assert png.size == (64, 80) and round(png.info["dpi"][0]) == 150 and \
                round(png.info["dpi"][1]) == 150, (png.size, png.info)
    return out


def query_loaders():
    """gdk-pixbuf-query-loaders, Debian's (in the multiarch library folder, not on PATH)."""
    pc = run("pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0")
    program = pc.stdout.decode().strip()
    if not os.path.exists(program):
        found = glob.glob("/usr/lib/*/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders")
        program = found[0]
    return program


def mime_database(folder, ours=True):
    """`folder`/mime: a database of the system's MIME files, and ours with them, merged as the
    system merges its own once our package is installed (a database of ours alone would let
    our rules win every tie with the system's)."""
    packages = os.path.join(folder, "mime", "packages")
    os.makedirs(packages)
    for xml in glob.glob("/usr/share/mime/packages/*.xml"):
        if os.path.basename(xml) != "gemimg.xml":
            shutil.copy(xml, packages)
    if ours:
        shutil.copy(os.path.join(DESKTOP, "gemimg.xml"), packages)
    done = run("update-mime-database", os.path.join(folder, "mime"))
    assert done.returncode == 0, done.stderr


def private_desktop():
    """The environment of a desktop that knows the MIME type and our loader beside the
    system's: XDG_DATA_HOME for the MIME database, GDK_PIXBUF_MODULE_FILE for the loaders."""
    data = os.path.join(PRIVATE, "share")
    mime_database(data)
    moduledir = run("pkg-config", "--variable=gdk_pixbuf_moduledir", "gdk-pixbuf-2.0")
    modules = sorted(glob.glob(os.path.join(moduledir.stdout.decode().strip(), "*.so")))
    ours = os.path.join(DESKTOP, "loaders", "libpixbufloader-gemimg.so")
    cache = os.path.join(PRIVATE, "loaders.cache")
    env = dict(os.environ, GDK_PIXBUF_MODULEDIR=os.path.join(DESKTOP, "loaders"))
    done = run(query_loaders(), ours, *modules, env=env)
    assert done.returncode == 0 and b"gemimg" in done.stdout, done.stderr
    with open(cache, "wb") as f:
        f.write(done.stdout)
    env = dict(os.environ, XDG_DATA_HOME=data, GDK_PIXBUF_MODULE_FILE=cache)
    env.pop("GDK_PIXBUF_MODULEDIR", None)
    os.environ.update(env)
    return env


def content_type(path, env):
    done = run("gio", "info", "-a", "standard::content-type", path, env=env)
    assert done.returncode == 0, done.stderr
    for line in done.stdout.decode().splitlines():
        if "standard::content-type:" in line:
            return line.split(":", 3)[-1].strip()
    raise AssertionError(done.stdout)


def header_lengths():
    """XIMG headers of the lengths no other file here has: 17 words (two colours, white and
    red), the length that is also a TeX font metric's, and 779 words (256 colours), pictures
    of 64 x 16 pixels in the private folder."""
    found = []
    for planes, name in ((1, "ximg17"), (8, "ximg779")):
        levels = [(1000, 1000, 1000), (1000, 0, 0)] if planes == 1 else \
            [(i * 37 % 1001, i * 91 % 1001, i * 13 % 1001) for i in range(1 << planes)]
        header = gem_kinds.words(1, 11 + 3 * (1 << planes), planes, 2, 85, 85, 64, 16) + \
            gem_kinds.XIMG + gem_kinds.words(0) + gem_kinds.ximg_levels(*levels)
        body = b"".join(b"\x80\x08" + bytes([(0x35 + 29 * y) * (p + 1) & 255]) * 8
                        for y in range(16) for p in range(planes))
        found.append(os.path.join(PRIVATE, name + ".img"))
        with open(found[-1], "wb") as f:
            f.write(header + body)
    return found


def check_mime():
    """Every picture, kind and header length is image/x-gem by its header, named .img or not
    named at all, in the system's database merged with ours; a FAT file system or a PNG named
    .img keeps the type the system gives it without our package."""
    env = private_desktop()
    failures = []
    for image in pictures() + kinds() + header_lengths():
        bare = os.path.join(PRIVATE, os.path.basename(image)[:-4])
        shutil.copy(image, bare)
        for path in (image, bare):
            if content_type(path, env) != "image/x-gem":
                failures.append(f"{path}: {content_type(path, env)}")
    # A FAT file system named .img stays a disk image; an empty .img is not a GEM picture.
    fat = os.path.join(PRIVATE, "floppy.img")
    mkfs = shutil.which("mkfs.fat") or "/usr/sbin/mkfs.fat"  # /usr/sbin: not on every PATH
    done = run(mkfs, "-C", fat, "1440")
    assert done.returncode == 0, done.stderr
    if content_type(fat, env) != "application/x-raw-disk-image":
        failures.append(f"FAT image: {content_type(fat, env)}")
    empty = os.path.join(PRIVATE, "empty.img")
    open(empty, "wb").close()
    if content_type(empty, env) == "image/x-gem":
        failures.append("empty file: image/x-gem")
    system = os.path.join(PRIVATE, "system")
    mime_database(system, ours=False)
    without = dict(env, XDG_DATA_HOME=system)
    named = os.path.join(PRIVATE, "picture.img")
    shutil.copy(png_of(os.path.join(EXAMPLES, "ximg.img")), named)
    if content_type(named, env) != content_type(named, without) or \
            content_type(named, env) == "image/x-gem":
        failures.append(f"PNG: {content_type(named, env)}, {content_type(named, without)}")
    assert not failures, failures


def pixbuf_rows(pixbuf):
    """The pixbuf's rows without their padding, as RGB."""
    assert pixbuf.get_n_channels() == 3 and pixbuf.get_bits_per_sample() == 8
    data = pixbuf.get_pixels()
    stride, width = pixbuf.get_rowstride(), pixbuf.get_width()
    return [data[y * stride:y * stride + 3 * width] for y in range(pixbuf.get_height())]


def threads_refused():
    """The threads the preloaded shim has refused so far."""
    return os.path.getsize(REFUSED) if os.path.exists(REFUSED) else 0


def load_in_pieces(data, rng, size=None):
    """The file fed to a GdkPixbufLoader that finds its format itself, in pieces of random
    sizes (or all of `size`): (pixbuf or None, error message or None, rows announced in order,
    each with the bytes written before it was announced)."""
    from gi.repository import GdkPixbuf, GLib

    refused = threads_refused()
    loader = GdkPixbuf.PixbufLoader()
    announced = []
    at, error = 0, None
    loader.connect("area-updated",
                   lambda _loader, x, y, w, h: announced.append((x, y, w, h, at)))
    try:
        while at < len(data):
            n = size or rng.choice([1, 2, 7, 100, 4096, rng.randint(1, 70000)])
            loader.write(data[at:at + n])
            at += n
        loader.close()
    except GLib.Error as e:
        error = e.message
        try:
            loader.close()
        except GLib.Error:
            pass
    chosen = loader.get_format()
    if ONE_THREAD and chosen is not None and chosen.get_name() == "gemimg":
        # Our loader asked for its thread once, and went on without it.
        assert threads_refused() == refused + 1, (refused, threads_refused())
    return loader.get_pixbuf(), error, announced


def check_loaded(image, rng, times):
    """The loader's pixbuf of `image` against gdk-pixbuf's (and PIL's) reading of -png's PNG:
    fed `times` in random pieces, each time every row announced once, in order; the pixel size;
    and by name, gdk-pixbuf choosing the loader. The file's bytes and the PNG's pixbuf."""
    from gi.repository import GdkPixbuf

    png = png_of(image)
    expected = GdkPixbuf.Pixbuf.new_from_file(png)
    with Image.open(png) as pil:  # an independent reader agrees with gdk-pixbuf's
        assert pixbuf_rows(expected) == [
            pil.convert("RGB").tobytes()[y * 3 * pil.width:(y + 1) * 3 * pil.width]
            for y in range(pil.height)], image
    with open(image, "rb") as f:
        data = f.read()
    for _ in range(times):
        pixbuf, error, announced = load_in_pieces(data, rng)
        assert error is None, (image, error)
        assert pixbuf_rows(pixbuf) == pixbuf_rows(expected), image
        # Rows announced in order, each once, all of them, whole rows.
        y = 0
        for (ax, ay, aw, ah, _) in announced:
            assert (ax, ay, aw) == (0, y, pixbuf.get_width()) and ah > 0, (image, announced)
            y += ah
        assert y == pixbuf.get_height(), (image, announced)
    for key in ("x-dpi", "y-dpi"):
        assert pixbuf.get_option(key) == expected.get_option(key), (image, key)
    # By name, as a viewer opens it: gdk-pixbuf chooses the loader itself.
    assert pixbuf_rows(GdkPixbuf.Pixbuf.new_from_file(image)) == pixbuf_rows(expected), image
    return data, expected


# A file loaded through GdkPixbufLoader in a process of its own, run as
# `python3 -c LOAD_ONE FILE`: prints the error's message, or nothing.
LOAD_ONE = """
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib
loader = GdkPixbuf.PixbufLoader()
try:
    with open(sys.argv[1], "rb") as f:
        loader.write(f.read())
    loader.close()
except GLib.Error as e:
    print(e.message)
"""

# A thousand loaders given half of FILE and dropped without close, run as
# `python3 -c DROP_MANY FILE`: prints the loader's name and the threads before and after.
DROP_MANY = """
import gc, os, sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
with open(sys.argv[1], "rb") as f:
    data = f.read()
before = len(os.listdir("/proc/self/task"))
for _ in range(1000):
    loader = GdkPixbuf.PixbufLoader()
    loader.write(data[:len(data) // 2])
    name = loader.get_format().get_name()
    del loader
gc.collect()
print(name, before, len(os.listdir("/proc/self/task")))
"""


def noisy_picture(rng):
    """A GEM file of some 40 KB, much more than GdkPixbufLoader's first 4 KiB: what gemenc
    writes of 16 colours at random."""
    picture = Image.new("P", (320, 240))
    picture.putpalette([rng.randrange(256) for _ in range(48)])
    picture.putdata([rng.randrange(16) for _ in range(320 * 240)])
    source = os.path.join(PRIVATE, "noisy.ppm")
    picture.convert("RGB").save(source)
    done = run(GEMENC, source)
    assert done.returncode == 0, done.stderr
    path = os.path.join(PRIVATE, "noisy.img")
    with open(path, "wb") as f:
        f.write(done.stdout)
    return path


def check_limits():
    """The 16-byte headers (HUGE, AT_LIMIT) through GdkPixbufLoader in a process of its own:
    the library's message, and a peak RSS of the whole process below 64 MB."""
    for data, want in ((HUGE, HUGE_MESSAGE), (AT_LIMIT, None)):
        path = os.path.join(PRIVATE, f"header-{len(data)}-{data[12:16].hex()}.img")
        with open(path, "wb") as f:
            f.write(data)
        if want is None:
            done = run(GEMCONV, "-png", path)
            assert done.returncode == 1, done.stderr
            want = done.stderr.decode().strip().removeprefix("gemconv: ")
        status, out, err, peak = run_measured([sys.executable, "-c", LOAD_ONE, path])
        assert status == 0, err
        assert out.decode().strip() == want, (path, out, want)
        assert peak < PEAK_LIMIT_KB, (path, peak)


def check_fork(data, expected):
    """A load begun, the process forked in the middle of the file: the child ends the load with
    the whole picture, and the parent its own."""
    from gi.repository import GdkPixbuf

    assert len(data) > 8192, len(data)  # past the 4 KiB GdkPixbufLoader keeps to sniff
    loader = GdkPixbuf.PixbufLoader()
    loader.write(data[:len(data) // 2])
    child = os.fork()
    if child == 0:
        status = 1
        try:
            loader.write(data[len(data) // 2:])
            loader.close()
            status = 0 if pixbuf_rows(loader.get_pixbuf()) == pixbuf_rows(expected) else 2
        finally:
            os._exit(status)
    loader.write(data[len(data) // 2:])
    loader.close()
    assert pixbuf_rows(loader.get_pixbuf()) == pixbuf_rows(expected)
    deadline = time.monotonic() + 60
    while True:
        pid, status = os.waitpid(child, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            os.kill(child, 9)
            os.waitpid(child, 0)
            raise AssertionError("the forked child's load never ended")
        time.sleep(0.05)
    assert os.waitstatus_to_exitcode(status) == 0, status


def check_loader():
    private_desktop()
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    rng = random.Random(23)
    formats = [f.get_name() for f in GdkPixbuf.Pixbuf.get_formats()]
    assert "gemimg" in formats and "png" in formats, formats
    for image in pictures():
        data, expected = check_loaded(image, rng, 3)
        # Fed in small pieces, rows are shown as they come (once GdkPixbufLoader has passed on
        # the first 4 KiB, which it keeps to find the format): in a larger file, most of them
        # before the file ends. Without a thread, the file is decoded once it has ended, and
        # every row is shown then.
        _, _, announced = load_in_pieces(data, rng, 64)
        if ONE_THREAD:
            assert announced and all(at >= len(data) for (*_, at) in announced), (image, announced)
        else:
            shown_early = sum(ah for (_, _, _, ah, at) in announced if at < len(data) - 64)
            if len(data) > 6000:
                assert shown_early * 2 > expected.get_height(), (image, announced)

        # Cut short: gemconv's message, the rows before the damage, black after them.
        cut = os.path.join(PRIVATE, "cut-" + os.path.basename(image))
        with open(cut, "wb") as f:
            f.write(data[:len(data) * 2 // 3])
        done = run(GEMCONV, "-png", cut)
        assert done.returncode != 0
        message = done.stderr.decode().strip().removeprefix("gemconv: ")
        pixbuf, error, announced = load_in_pieces(data[:len(data) * 2 // 3], rng)
        assert error == message, (image, error, message)
        assert pixbuf is not None, image
        # Every row announced, the rest too, once and in order.
        assert [(y, h) for (_, y, _, h, _) in announced][-1][0] + announced[-1][3] == \
            pixbuf.get_height() and all(a[1] + a[3] == b[1] for a, b in
                                        zip(announced, announced[1:])), (image, announced)
        good = good_rows(pixbuf_rows(pixbuf), pixbuf_rows(expected))
        assert good > 0, image
    # Forked in the middle of a load; a thousand loaders dropped without close leave no
    # thread behind; the 16-byte headers.
    largest = noisy_picture(rng)
    check_fork(*check_loaded(largest, rng, 1))
    done = run(sys.executable, "-c", DROP_MANY, largest)
    assert done.returncode == 0, done.stderr
    name, before, after = done.stdout.decode().split()
    assert name == "gemimg" and int(after) <= int(before), done.stdout
    check_limits()
    # Every kind, found by its header: -png's pixels, whole and in pieces, and by name.
    for image in kinds():
        check_loaded(image, rng, 2)
    # Not a GEM picture at all; a header of no pixels, which no pixbuf holds.
    _, error, _ = load_in_pieces(b"\x00\x01\x00\x08" + b"\x7f" * 12, rng)
    assert error, "a header of nonsense is refused"
    _, error, _ = load_in_pieces(bytes.fromhex("00010008000100020055005500000001"), rng)
    assert error == "the picture has no pixels", error


def good_rows(got, whole):
    """The rows of `got` before the first that differs from `whole`; every row from there on
    black, as the loader leaves the rows after the damage."""
    good = 0
    while good < len(got) and got[good] == whole[good]:
        good += 1
    black = bytes(len(whole[0]))
    assert all(row == black for row in got[good:]), good
    return good


def pil_pixels(path):
    with Image.open(path) as picture:
        return picture.size, picture.convert("RGBA").tobytes()


def pil_rows(path):
    """The rows of the picture at `path` as RGB, read by PIL."""
    with Image.open(path) as picture:
        data, row = picture.convert("RGB").tobytes(), 3 * picture.width
        return [data[y * row:(y + 1) * row] for y in range(picture.height)]


def thumbnail(source, out, env, program=None):
    """The thumbnailer run as the thumbnailer entry runs it, at 128: (status, stderr, peak RSS
    in KiB)."""
    program = program or os.path.join(DESKTOP, "gemimg-thumbnailer")
    if os.path.exists(out):
        os.remove(out)
    status, _, err, peak = run_measured([program, "-s", "128", source, out], env=env)
    return status, err.decode(errors="replace"), peak


def check_thumbnailer():
    """Our thumbnailer gives what gdk-pixbuf-thumbnailer gives of -png's PNG (the entry's
    program line run as given, on a file name and on a URI); of a cut file, the rows before
    the cut, black after them, and the loader's message; of a header of no rows, nothing."""
    env = private_desktop()
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib

    with open(os.path.join(DESKTOP, "gemimg.thumbnailer.in")) as f:
        entry = f.read()
    assert "\nExec=@GEMIMG_THUMBNAILER@ -s %s %u %o\n" in entry, entry
    ours = os.path.join(PRIVATE, "thumb-gem.png")
    theirs = os.path.join(PRIVATE, "thumb-png.png")
    cut_thumb = os.path.join(PRIVATE, "thumb-cut.png")
    for n, image in enumerate(pictures()):
        png = png_of(image)
        done = run("gdk-pixbuf-thumbnailer", "-s", "128", png, theirs, env=env)
        assert done.returncode == 0, (png, done.stderr)
        source = image if n % 2 else "file://" + urllib.parse.quote(os.path.abspath(image))
        status, err, _ = thumbnail(source, ours, env)
        assert status == 0 and err == "", (image, status, err)
        assert pil_pixels(ours) == pil_pixels(theirs), image
        assert max(pil_pixels(ours)[0]) == 128, image

        # Cut: the loader's message, and a thumbnail whose top rows are the whole file's, its
        # bottom black. The rows before the cut, as the loader gives them, scaled as the
        # thumbnail is: those well inside them match, those well past them are black.
        with open(image, "rb") as f:
            data = f.read()
        cut = os.path.join(PRIVATE, "cut-" + os.path.basename(image))
        with open(cut, "wb") as f:
            f.write(data[:len(data) * 2 // 3])
        message = run(GEMCONV, "-png", cut).stderr.decode().strip().removeprefix("gemconv: ")
        status, err, _ = thumbnail(cut, cut_thumb, env)
        assert status == 0 and message in err, (cut, status, err, message)
        loader = GdkPixbuf.PixbufLoader()
        loader.write(data[:len(data) * 2 // 3])
        try:
            loader.close()
            raise AssertionError(f"{cut} loads whole")
        except GLib.Error:
            pass
        whole_rows = pixbuf_rows(GdkPixbuf.Pixbuf.new_from_file(png))
        good = good_rows(pixbuf_rows(loader.get_pixbuf()), whole_rows)
        assert loader.get_pixbuf().get_option("x-gemimg-rows") == str(good), (cut, good)
        got, want = pil_rows(cut_thumb), pil_rows(ours)
        assert len(got) == len(want) and len(got[0]) == len(want[0]), cut
        scale = len(got) / len(whole_rows)
        inside = int((good - 2) * scale)
        past = min(len(got), int((good + 2) * scale) + 2)
        assert inside > 0, (cut, good, scale)
        assert got[:inside] == want[:inside], (cut, inside)
        assert all(row == bytes(len(row)) for row in got[past:]), (cut, past)
    # The 16-byte headers: no thumbnail, the library's message for the one past the limit,
    # and a peak RSS below 64 MB, as gdk-pixbuf-thumbnailer gives.
    for data, message in ((HUGE, HUGE_MESSAGE), (AT_LIMIT, "")):
        path = os.path.join(PRIVATE, f"header-{data[12:16].hex()}.img")
        with open(path, "wb") as f:
            f.write(data)
        out = os.path.join(PRIVATE, "thumb-header.png")
        for program in (None, "gdk-pixbuf-thumbnailer"):
            status, err, peak = thumbnail(path, out, env, program)
            assert status != 0 and not os.path.exists(out), (path, program, status)
            assert message in err, (path, program, err)
            assert peak < PEAK_LIMIT_KB, (path, program, peak)


def eog_shows(image, shot, env, opener=None):
    """`image` opened under Xvfb (by eog itself, or by the command `opener`, whose handler is
    then left to the X server's end), a screenshot taken into `shot` once a window names it:
    whether the screenshot holds the picture's main colours."""
    script = os.path.join(PRIVATE, "show.sh")
    name = os.path.basename(image)
    start = f"{opener} '{image}'" if opener else f"eog --new-instance '{image}' & viewer=$!"
    with open(script, "w") as f:
        f.write(f"""{start}
for i in $(seq 40); do
  sleep 0.5
  if xwininfo -root -tree 2>/dev/null | grep -q '{name}'; then break; fi
done
sleep 2
import -window root '{shot}'
{"" if opener else "kill $viewer"}
""")
    env = dict(env, HOME=PRIVATE, XDG_CONFIG_HOME=os.path.join(PRIVATE, "config"),
               XDG_CACHE_HOME=os.path.join(PRIVATE, "cache"), NO_AT_BRIDGE="1",
               GSETTINGS_BACKEND="memory")
    if os.path.exists(shot):
        os.remove(shot)
    done = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "sh", script],
                          capture_output=True, env=env, timeout=120, check=False)
    assert os.path.exists(shot), done.stderr
    with Image.open(png_of(image)) as picture:
        colours = picture.convert("RGB").getcolors(1 << 16)
        total = picture.width * picture.height
    with Image.open(shot) as screen:
        shown = {c for _, c in screen.convert("RGB").getcolors(1 << 24)}
    main = [c for n, c in colours if n * 20 >= total]
    assert main, image
    return all(c in shown for c in main)


def check_eog():
    """eog shows examples/ximg.img under Xvfb: the screenshot holds the picture's main
    colours. The screenshot is kept as eog-ximg.png in the build's desktop folder."""
    env = private_desktop()
    assert eog_shows(os.path.join(EXAMPLES, "ximg.img"), os.path.join(DESKTOP, "eog-ximg.png"),
                     env)


def stored_palette(path):
    """The XIMG palette of a GEM file, as eight-bit colours."""
    with open(path, "rb") as f:
        data = f.read()
    words = [int.from_bytes(data[i:i + 2], "big") for i in range(0, 2 * data[3], 2)]
    assert data[16:20] == b"XIMG", path
    return [tuple((v * 255 + 500) // 1000 for v in words[11 + 3 * i:14 + 3 * i])
            for i in range((len(words) - 11) // 3)]


def ffmpeg_reads(path, want):
    """Whether ffmpeg, a GEM reader we did not write, gives `want` (RGB bytes) of the GEM image
    at `path`, each sample within 1 (a stored level of 0 to 1000 back to eight bits). Files it
    shows in colours of its own, four planes or fewer without a stored palette, are not asked:
    None."""
    with open(path, "rb") as f:
        head = f.read(20)
    planes = int.from_bytes(head[4:6], "big")
    if head[16:20] != b"XIMG" and planes != 1:
        return None
    done = run("ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-")
    assert done.returncode == 0, (path, done.stderr)
    return len(done.stdout) == len(want) and \
        all(abs(a - b) <= 1 for a, b in zip(done.stdout, want))


def check_gimp():
    """GIMP in batch mode with the plug-in on a private plug-in path: every picture (and every
    kind, grey levels as a grayscale image) opens with the -png pixels and resolution, exports to .img that gemconv -palette reads back to the same
    pixels, and ffmpeg too where it shows a file's own colours; an indexed picture keeps its
    palette's order and its pixels; more than 256 colours give gemenc's message."""
    gimp_dir = os.path.join(PRIVATE, "gimp")
    os.makedirs(gimp_dir)
    # The plug-in runs under a wrapper of the same name that logs each run's arguments and peak
    # RSS (wait4), one line a run, in the order GIMP runs it.
    wrapped = os.path.join(PRIVATE, "plug-ins", "file-gemimg")
    os.makedirs(wrapped)
    runs = os.path.join(PRIVATE, "plug-in-runs")
    with open(os.path.join(wrapped, "file-gemimg"), "w") as f:
        f.write(f"""#!{sys.executable}
import os, sys
child = os.fork()
if child == 0:
    os.execv({os.path.join(DESKTOP, "plug-ins", "file-gemimg", "file-gemimg")!r}, sys.argv)
_, status, usage = os.wait4(child, 0)
with open({runs!r}, "a") as log:
    log.write(" ".join(sys.argv[1:]) + " " + str(usage.ru_maxrss) + "\\n")
sys.exit(os.waitstatus_to_exitcode(status))
""")
    os.chmod(os.path.join(wrapped, "file-gemimg"), 0o755)
    with open(os.path.join(gimp_dir, "gimprc"), "w") as f:
        f.write('(plug-in-path "${gimp_dir}/plug-ins:${gimp_plug_in_dir}/plug-ins:'
                + os.path.join(PRIVATE, "plug-ins") + '")\n')
    steps, cases = [], []
    # First, the 16-byte header past the limit: refused with the library's message.
    huge = os.path.join(PRIVATE, "header-7fff7fff.img")
    with open(huge, "wb") as f:
        f.write(HUGE)
    steps.append(f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{huge}" "{huge}"))))
    (gimp-image-delete image))""")
    # Found by its header too, under a name GIMP knows nothing of.
    renamed = os.path.join(PRIVATE, "ximg-renamed")
    shutil.copy(os.path.join(EXAMPLES, "ximg.img"), renamed)
    for n, image in enumerate(pictures() + [renamed] + kinds()):
        opened = os.path.join(PRIVATE, f"opened-{n}.png")
        exported = os.path.join(PRIVATE, f"exported-{n}.img")
        cases.append((image, opened, exported))
        steps.append(f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{image}" "{image}")))
         (drawable (car (gimp-image-get-active-drawable image))))
    (file-png-save RUN-NONINTERACTIVE image drawable "{opened}" "{opened}" 0 9 0 0 0 1 0)
    (file-gemimg-save RUN-NONINTERACTIVE image drawable "{exported}" "{exported}" 0 0 0)
    (gimp-image-delete image))""")
    # An indexed picture whose palette is not in the order of use: the commonest colour last.
    order = [(0, 0, 255), (255, 0, 0), (0, 160, 0), (250, 250, 250)]
    indexed = Image.new("P", (24, 6))
    indexed.putpalette([v for c in order for v in c])
    indexed.putdata([3 if i % 5 else i % 3 for i in range(24 * 6)])
    indexed_png = os.path.join(PRIVATE, "indexed.png")
    indexed.save(indexed_png)
    indexed_img = os.path.join(PRIVATE, "indexed.img")
    many = Image.new("RGB", (30, 10))
    many.putdata([(i, 255 - i % 256, i // 2 % 256) for i in range(300)])
    many_png = os.path.join(PRIVATE, "many.png")
    many.save(many_png)
    for source, out in ((indexed_png, indexed_img), (many_png, os.path.join(PRIVATE, "many.img"))):
        steps.append(f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{source}" "{source}")))
         (drawable (car (gimp-image-get-active-drawable image))))
    (file-gemimg-save RUN-NONINTERACTIVE image drawable "{out}" "{out}" 0 0 0))""")
    options = export_option_steps(steps, indexed_png, order, many_png)
    steps.append("(gimp-quit 0)")
    env = dict(os.environ, GIMP2_DIRECTORY=gimp_dir, HOME=PRIVATE)
    # One batch command a step: a step that fails does not keep the others from running.
    batch = [word for step in steps for word in ("-b", step)]
    # Under Xvfb: an export with RUN-WITH-LAST-VALS starts the plug-in's user interface (as
    # GIMP's own file plug-ins do, for the export's conversions), which needs a display.
    # In a session of its own, so that a run past its time ends with Xvfb, GIMP and its
    # plug-ins, not xvfb-run alone.
    batch_run = subprocess.Popen(["xvfb-run", "-a", "gimp-console-2.10", "-i", "-d", "-f",
                                  "--no-shm", *batch], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        out, err = batch_run.communicate(timeout=600)
    except subprocess.TimeoutExpired:
        os.killpg(batch_run.pid, 9)
        batch_run.communicate()
        raise
    log = out.decode(errors="replace") + err.decode(errors="replace")
    # The first run of the plug-in is the load of the header past the limit: refused with the
    # library's message, below 64 MB.
    with open(runs) as f:
        peaks = [int(line.split()[-1]) for line in f if " -run " in line]
    assert peaks and peaks[0] < PEAK_LIMIT_KB, (peaks, log)
    assert HUGE_MESSAGE in log, log
    for image, opened, exported in cases:
        assert os.path.exists(opened) and os.path.exists(exported), (image, log)
        png = png_of(image, f"gimp-{os.path.basename(image)}")
        assert pil_pixels(opened) == pil_pixels(png), image
        with Image.open(opened) as a, Image.open(png) as b:
            assert a.info.get("dpi") and [round(v) for v in a.info["dpi"]] == \
                [round(v) for v in b.info.get("dpi", (72, 72))], (image, a.info, b.info)
            # GIMP's PNG of an indexed, grayscale or RGB image is of the same mode.
            kind = gem_kinds.KINDS.get(os.path.basename(image)[:-4])
            assert kind is None or a.mode == kind.mode, (image, a.mode)
        back = run(GEMCONV, "-palette", exported)
        assert back.returncode == 0, back.stderr
        ppm = os.path.join(PRIVATE, "back.ppm")
        with open(ppm, "wb") as f:
            f.write(back.stdout)
        assert pil_pixels(ppm)[1] == pil_pixels(png)[1], image
        with Image.open(png) as b:
            assert ffmpeg_reads(exported, b.convert("RGB").tobytes()) in (True, None), image
    assert stored_palette(indexed_img)[:4] == order, stored_palette(indexed_img)
    back = run(GEMCONV, "-palette", indexed_img)
    assert back.returncode == 0, back.stderr
    with Image.open(io.BytesIO(back.stdout)) as a:
        assert a.convert("RGB").tobytes() == indexed.convert("RGB").tobytes()
    assert ffmpeg_reads(indexed_img, indexed.convert("RGB").tobytes()) is True
    many_ppm = os.path.join(PRIVATE, "many.ppm")
    many.save(many_ppm)
    refused = run(GEMENC, many_ppm)
    assert refused.returncode != 0
    message = refused.stderr.decode().strip().removeprefix("gemenc: ")
    # gemenc's message in GIMP's words, which name its own way of reducing the colours.
    gimps = message.replace(
        "reduce them with -colors 256 (and -dither for smooth gradients), or write true colour "
        "with -truecolour",
        "reduce the colours first (Image > Mode > Indexed, 256 colours at most"
        + (", or Colours in the export's options" if options["reduces"] else "")
        + "), or export true colour (Planes: True colour)")
    assert gimps != message and gimps in log, (gimps, log)
    assert not os.path.exists(os.path.join(PRIVATE, "many.img"))
    check_export_options(options, log)


def on_image(source, saves):
    """A GIMP step that opens `source`, runs each of `saves` on it and deletes it."""
    return f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{source}" "{source}")))
         (drawable (car (gimp-image-get-active-drawable image))))
    {" ".join(saves)}
    (gimp-image-delete image))"""


def export_option_steps(steps, indexed_png, order, many_png):
    """GIMP's steps that export with the export's options as a script gives them (planes,
    colours, dither), and those that export with the ones remembered (RUN-WITH-LAST-VALS), for
    check_export_options: what they are to give."""
    # Two colours, neither black nor white: a stored palette in 1 plane, or in the planes asked.
    two = Image.new("RGB", (21, 7))
    two.putdata([(200, 30, 40) if (i * 7) % 5 else (20, 40, 180) for i in range(21 * 7)])
    two_png = os.path.join(PRIVATE, "two.png")
    two.save(two_png)
    four = Image.new("RGB", (9, 4))
    four.putdata([((i % 4) * 80, 100, 255 - (i % 4) * 60) for i in range(36)])
    four_png = os.path.join(PRIVATE, "four.png")
    four.save(four_png)
    out = lambda name: os.path.join(PRIVATE, f"option-{name}.img")
    # (source, planes, colours, dither, written, planes it holds or None where refused, text of
    # the message where refused)
    cases = [(two_png, planes, 0, 0, out(f"two-{planes}"), planes or 1, None)
             for planes in (0, 1, 2, 4, 8, 24)]
    cases += [(four_png, 1, 0, 0, out("four-1"), None, "4 colours, and 1 plane holds at most 2"),
              (four_png, 9, 0, 0, out("four-9"), None, "planes: 0 (automatic), 1 to 8, or 24"),
              (two_png, 0, 1, 0, out("two-colours-1"), None, "colours: 0 (no reduction) or 2 to 256"),
              (indexed_png, 8, 0, 0, out("indexed-8"), 8, None),
              (indexed_png, 24, 0, 0, out("indexed-24"), 24, None)]
    # A reduction of a smooth gradient of 1024 colours, which dithering changes: made where the
    # library has it (gemenc takes -colors), else refused with the plug-in's message; neither
    # ignored.
    gradient = Image.new("RGB", (64, 16))
    gradient.putdata([(x * 4, 128, y * 16) for y in range(16) for x in range(64)])
    gradient_png = os.path.join(PRIVATE, "gradient.png")
    gradient.save(gradient_png)
    reduces = run(GEMENC, "-colors", "16", four_png).returncode == 0
    for dither in (0, 1):
        cases.append((gradient_png, 0, 16, dither, out(f"gradient-16-{dither}"), 4 if reduces else None,
                      None if reduces else "colour reduction needs libgemimg with the colours"))
    cases.append((many_png, 24, 0, 0, out("many-24"), 24, None))
    # One step a source for the exports that write their file, each refusal in a step of its
    # own (a refusal ends its step).
    groups = {}
    for source, planes, colours, dither, written, holds, _ in cases:
        save = (f'(file-gemimg-save RUN-NONINTERACTIVE image drawable "{written}" "{written}" '
                f'{planes} {colours} {dither})')
        groups.setdefault((source, written if holds is None else ""), []).append(save)
    for (source, _), saves in groups.items():
        steps.append(on_image(source, saves))
    # The options remembered: each export with RUN-WITH-LAST-VALS takes those of the last one
    # that was written (the options passed with it are not read), here 4 planes, then true
    # colour; a refused export is not remembered.
    remembered = [("last-4", 4), ("again-4", 4), ("refused-9", None), ("still-4", 4),
                  ("last-24", 24), ("again-24", 24)]
    saves = []
    for name, planes in remembered:
        mode, given = "RUN-WITH-LAST-VALS", 0
        if name.startswith("last"):
            mode, given = "RUN-NONINTERACTIVE", planes
        elif name.startswith("refused"):
            mode, given = "RUN-NONINTERACTIVE", 9
        saves.append(f'(file-gemimg-save {mode} image drawable "{out(name)}" "{out(name)}" {given} 0 0)')
    steps.append(on_image(two_png, saves[:2]))
    steps.append(on_image(two_png, saves[2:3]))
    steps.append(on_image(two_png, saves[3:]))
    for name, planes in remembered:
        cases.append((two_png, None, 0, 0, out(name), planes, None if planes else "planes: 0 (automatic)"))
    return {"cases": cases, "order": order, "reduces": reduces}


def check_export_options(options, log):
    """The files the export's options gave: the planes asked for (gemconv -info), the source's
    pixels (gemconv -png read by PIL, and ffmpeg on the file where it shows its colours), an
    indexed picture's palette in its own order (the PNG's palette as PIL reads it) and a reduced
    picture in no more colours than asked; a refusal writes nothing and says why."""
    for source, planes, colours, dither, written, holds, refusal in options["cases"]:
        case = (source, planes, colours, dither, written)
        if holds is None:
            assert not os.path.exists(written), case
            assert refusal in log, (case, log)
            continue
        assert os.path.exists(written), (case, log)
        info = run(GEMCONV, "-info", "-json", written)
        assert info.returncode == 0, (case, info.stderr)
        facts = json.loads(info.stdout)
        assert facts["planes"] == holds and facts["ok"], (case, facts)
        png = os.path.join(PRIVATE, "option.png")
        done = run(GEMCONV, "-png", written)
        assert done.returncode == 0, (case, done.stderr)
        with open(png, "wb") as f:
            f.write(done.stdout)
        with Image.open(source) as want, Image.open(png) as got:
            want_rgb, got_rgb = want.convert("RGB"), got.convert("RGB")
            assert got.size == want.size, case
            if colours == 0:
                assert got_rgb.tobytes() == want_rgb.tobytes(), case
                if want.mode == "P" and holds <= 8:
                    # The PNG of a stored palette has that palette, in the file's order.
                    palette = got.getpalette()[:3 * len(options["order"])]
                    assert palette == [v for c in options["order"] for v in c], (case, palette)
            else:
                assert len(got_rgb.getcolors(1 << 24)) <= colours, case
            assert ffmpeg_reads(written, got_rgb.tobytes()) in (True, None), case
            if holds in (2, 4, 8, 24):
                # Stored colours or true colour: ffmpeg shows the file's own.
                assert ffmpeg_reads(written, got_rgb.tobytes()) is True, case
    if options["reduces"]:
        # Dithering changes the pixels it maps.
        by = {c[3]: c[4] for c in options["cases"] if c[2] == 16}
        assert open(by[0], "rb").read() != open(by[1], "rb").read()


def system_desktop():
    """The environment of the system's own desktop, with a home of the private folder's (no
    MIME database, loaders or applications of the user's)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "GDK_PIXBUF_"))}
    return dict(env, HOME=PRIVATE, XDG_DATA_HOME=os.path.join(PRIVATE, "home-share"),
                XDG_CONFIG_HOME=os.path.join(PRIVATE, "config"),
                XDG_CACHE_HOME=os.path.join(PRIVATE, "cache"))


def installed(package):
    done = run("dpkg-query", "-W", "-f", "${db:Status-Status}", package)
    return done.returncode == 0 and done.stdout.decode().strip() == "installed"


SKIP = 77  # CTest's SKIP_RETURN_CODE for this check


def skip(why):
    print(f"desktop.installed skipped: {why}")
    shutil.rmtree(PRIVATE)
    sys.exit(SKIP)


def check_installed():
    """The packages really installed into the system (apt-get install of the built .debs, the
    system's merged MIME database and loaders cache, desktop-file-utils' list of applications),
    checked, then purged, whatever the checks found: every header kind is image/x-gem by gio,
    a FAT file system and a PNG named .img keep what the system gave them before; the loaders
    cache names our loader, which gdk-pixbuf then takes by itself; the thumbnailer entry's
    command shows a cut file's rows; gio open and xdg-open start Eye of GNOME on a GEM image,
    which shows it, and GIMP's entry hands it over; after the purge, the system is as before."""
    if os.geteuid() != 0:
        skip("installing the packages into the system needs root (CI runs as root)")
    for package in ("libgemimg1", "gemimg-desktop", "gimp-plugin-gemimg"):
        if installed(package):
            skip(f"{package} is installed already; the check installs and purges its own")
    for program in ("apt-get", "cpack", "update-desktop-database", "xdg-open"):
        if not shutil.which(program):
            skip(f"needs {program}")
    debs = os.path.join(PRIVATE, "debs")
    done = run("cpack", "-G", "DEB", "-B", debs, "--config",
               os.path.join(os.path.dirname(DESKTOP), "CPackConfig.cmake"))
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    # GIMP's plug-in and its Open With entry come with gimp-plugin-gemimg, where it is built.
    packages = ["libgemimg1", "gemimg-desktop"]
    if glob.glob(os.path.join(debs, "gimp-plugin-gemimg_*.deb")):
        packages.append("gimp-plugin-gemimg")
    wanted = [glob.glob(os.path.join(debs, f"{p}_*.deb")) for p in packages]
    assert all(len(found) == 1 for found in wanted), wanted

    env = system_desktop()
    os.makedirs(env["XDG_DATA_HOME"])
    images = pictures() + kinds() + header_lengths()
    fat = os.path.join(PRIVATE, "floppy.img")
    done = run(shutil.which("mkfs.fat") or "/usr/sbin/mkfs.fat", "-C", fat, "1440")
    assert done.returncode == 0, done.stderr
    png_named = os.path.join(PRIVATE, "picture.img")
    shutil.copy(png_of(os.path.join(EXAMPLES, "ximg.img")), png_named)
    watched = [fat, png_named] + images
    cache = run("pkg-config", "--variable=gdk_pixbuf_cache_file", "gdk-pixbuf-2.0")
    cache = cache.stdout.decode().strip()
    with open(cache, "rb") as f:
        cache_before = f.read()
    before = {path: content_type(path, env) for path in watched}
    assert b"gemimg" not in cache_before, cache

    failures = []
    try:
        done = run("apt-get", "install", "-y", "-q", "--no-install-recommends",
                   *[found[0] for found in wanted],
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
        installed_checks(env, images, fat, png_named, before, failures)
    finally:
        done = run("apt-get", "purge", "-y", "-q", *reversed(packages),
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        purged = done.returncode == 0 and not any(installed(p) for p in packages)
    assert purged, done.stdout[-3000:] + done.stderr[-3000:]
    # As before: the MIME types, the loaders cache, no file of ours left.
    after = {path: content_type(path, env) for path in watched}
    assert after == before, {p: (before[p], after[p]) for p in watched if before[p] != after[p]}
    with open(cache, "rb") as f:
        assert f.read() == cache_before, cache
    left = [p for p in ("/usr/share/mime/packages/gemimg.xml", "/usr/lib/gemimg",
                        "/usr/share/thumbnailers/gemimg.thumbnailer",
                        "/usr/share/applications/gemimg-eog.desktop") if os.path.exists(p)]
    assert not left, left
    if os.path.exists("/usr/share/applications/mimeinfo.cache"):
        with open("/usr/share/applications/mimeinfo.cache") as f:
            assert "image/x-gem" not in f.read()
    assert not failures, failures


def installed_checks(env, images, fat, png_named, before, failures):
    """The checks of check_installed, with the packages installed; what fails is added to
    `failures` where the other checks can still run."""
    for image in images:
        bare = os.path.join(PRIVATE, "bare-" + os.path.basename(image)[:-4])
        shutil.copy(image, bare)
        for path in (image, bare):
            if content_type(path, env) != "image/x-gem":
                failures.append(f"{path}: {content_type(path, env)}")
    for path in (fat, png_named):
        if content_type(path, env) != before[path]:
            failures.append(f"{path}: {content_type(path, env)}, before {before[path]}")
    assert before[fat] == "application/x-raw-disk-image", before

    # The system's loaders cache: gdk-pixbuf finds our loader by the header, whatever the name.
    ximg17 = next(i for i in images if i.endswith("ximg17.img"))
    bare17 = os.path.join(PRIVATE, "bare-ximg17")
    for path in (ximg17, bare17):
        out = os.path.join(PRIVATE, "loaded.png")
        done = run(sys.executable, "-c", SAVE_ONE, path, out, env=env)
        if done.returncode != 0 or pil_pixels(out) != pil_pixels(png_of(ximg17)):
            failures.append(f"loader, {path}: {done.stderr}")

    # The thumbnailer entry's command, as a file manager runs it: the whole picture, and a cut
    # one's rows before the cut.
    entries = [e for e in glob.glob("/usr/share/thumbnailers/*.thumbnailer")
               if "image/x-gem" in open(e).read()]
    assert entries == ["/usr/share/thumbnailers/gemimg.thumbnailer"], entries
    command = next(line.split("=", 1)[1].split() for line in open(entries[0])
                   if line.startswith("Exec="))
    with open(ximg17, "rb") as f:
        data = f.read()
    cut = os.path.join(PRIVATE, "cut-ximg17.img")
    with open(cut, "wb") as f:
        f.write(data[:len(data) - 60])  # 6 of 16 rows gone
    thumbs = []
    for source in (ximg17, cut):
        out = os.path.join(PRIVATE, f"thumb-{os.path.basename(source)}.png")
        uri = "file://" + urllib.parse.quote(source)
        args = [{"%s": "128", "%u": uri, "%o": out}.get(word, word) for word in command]
        done = run(*args, env=env)
        if done.returncode != 0 or not os.path.exists(out):
            failures.append(f"thumbnail of {source}: {done.stderr}")
            return
        thumbs.append(pil_rows(out))
    whole, part = thumbs
    # 128 x 32, 2 rows a row: the first 9 rows' 18 (the tenth is shared with the cut) alike,
    # the last 6 rows' 12 black.
    if part[:18] != whole[:18] or whole[:18] == [bytes(len(whole[0]))] * 18 or \
            any(row != bytes(len(row)) for row in part[-10:]):
        failures.append("the cut file's thumbnail is not the whole's top rows over black")

    # Double-click: gio open and xdg-open hand the file to Eye of GNOME, the default for the
    # type; GIMP is among the type's applications. Eye of GNOME itself is watched showing it
    # under Xvfb; xdg-open's handler, and GIMP's, are stand-ins of the same command names that
    # record what they were asked to open.
    done = run("gio", "mime", "image/x-gem", env=env)
    listing = done.stdout.decode()
    if "Default application for “image/x-gem”: gemimg-eog.desktop" not in listing or \
            "gemimg-gimp.desktop" not in listing.split("Recommended applications:")[-1]:
        failures.append(f"gio mime: {listing}")
    if not eog_shows(ximg17, os.path.join(DESKTOP, "eog-gio-open-ximg17.png"), env,
                     opener="gio open"):
        failures.append("gio open: Eye of GNOME does not show ximg17.img")
    stand_ins = os.path.join(PRIVATE, "stand-ins")
    os.makedirs(stand_ins)
    record = os.path.join(PRIVATE, "opened")
    for program in ("eog", "gimp-2.10"):
        with open(os.path.join(stand_ins, program), "w") as f:
            f.write(f'#!/bin/sh\necho "{program} $*" >> \'{record}\'\n')
        os.chmod(os.path.join(stand_ins, program), 0o755)
    stand_env = dict(env, PATH=stand_ins + ":" + env["PATH"], XDG_CURRENT_DESKTOP="GNOME",
                     DISPLAY=":99")
    run("xdg-open", ximg17, env=stand_env)
    run("gio", "launch", "/usr/share/applications/gemimg-gimp.desktop", ximg17, env=stand_env)
    for _ in range(50):  # both detach their handlers
        if os.path.exists(record) and len(open(record).read().splitlines()) >= 2:
            break
        time.sleep(0.1)
    opened = open(record).read().splitlines() if os.path.exists(record) else []
    uri = "file://" + urllib.parse.quote(ximg17)
    for program in ("eog", "gimp-2.10"):
        if not any(line in (f"{program} {ximg17}", f"{program} {uri}") for line in opened):
            failures.append(f"{program} was not asked to open {ximg17}: {opened}")


# FILE loaded by name through gdk-pixbuf and saved as PNG to OUT, run as
# `python3 -c SAVE_ONE FILE OUT`.
SAVE_ONE = """
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
GdkPixbuf.Pixbuf.new_from_file(sys.argv[1]).savev(sys.argv[2], "png", [], [])
"""


{"mime": check_mime, "loader": check_loader, "loader-one-thread": check_loader,
 "thumbnailer": check_thumbnailer, "eog": check_eog, "gimp": check_gimp,
 "installed": check_installed}[CHECK]()
shutil.rmtree(PRIVATE)
