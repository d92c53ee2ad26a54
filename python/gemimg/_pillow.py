"""Pillow plugin for GEM raster images (.IMG), on the gemimg module.

`import gemimg` registers it (as `import gemimg_pillow` does): Image.open() then recognises a
GEM image by its header and shows it in its stored colours, as `gemconv -png` does (mode "1" for
a bitmap, "P" with its palette for the fixed and stored palettes, "L" for grey levels, "RGB" for
true colour of any kind), with info["dpi"] from the pixel size; Image.save(..., format="GEM") or
to a name ending in .img writes one through the encoder, as gemenc does. Written for Pillow 9
and for Pillow 10 and later, where an image's mode is a read-only property over `_mode`.

Pillow's rules hold as for its own formats: Image.MAX_IMAGE_PIXELS (a DecompressionBombWarning
above it, DecompressionBombError above twice it, checked by Image.open before a row is read;
gemimg.MAX_PIXELS is not used here); a damaged file raises OSError("image file is truncated
(the library's message)") from load() and verify(), and with ImageFile.LOAD_TRUNCATED_IMAGES
load() keeps the rows before the damage and makes the rest white (index 0, GEM's background
colour, for mode "P"). ImageFile.Parser gathers the bytes fed to it and decodes them at close().

The stored grid is what Image.open gives, as Pillow's formats do (info["dpi"] tells the pixel's
shape). A picture of non-square pixels in proportion is an opt-in: with

    import gemimg_pillow
    gemimg_pillow.SQUARE_PIXELS = True

Image.open repeats the columns or rows of such a picture as `gemconv -square` does (tiger's
169 x 372 micron pixels: every row twice), and info["dpi"] is then the smaller pixel's both
ways, as in that PNG; info["stored_size"] keeps the stored grid's size.

It uses gemimg._gemimg alone, so that the package gemimg can import it as it starts.
"""
import struct

import PIL
from PIL import Image, ImageFile, ImagePalette

from gemimg import _gemimg as gemimg

FORMAT = "GEM"

# The shortest header, and the longest the XIMG palette of eight planes needs (11 + 3 * 256
# words) with room to spare.
SHORTEST_HEADER, LONGEST_HEADER = 8, 1024
# 1 to 8 planes, and the true colour of 15 (TIMG), 16, 24 and 32 planes.
PLANES = set(range(1, 9)) | {15, 16, 24, 32}
# The tags that make a header of any version word a GEM image's.
TAGS = (b"XIMG", b"TIMG", b"STTT")

# Whether Image.open gives a picture of non-square pixels in proportion (columns or rows
# repeated, as gemconv -square makes it) instead of its stored grid; read as each file opens.
SQUARE_PIXELS = False


def _accept(prefix):
    """Whether the first 16 bytes (what Pillow hands over) are a plausible GEM header: a header
    of 8 words or more, 1 to 8 planes or a count of true colour's, a pattern of 1 to 8 bytes, a
    picture of at least one pixel. The version word is checked by _open, which sees the tag."""
    if len(prefix) < 16:
        return False
    _, words, planes, pattern, _, _, width, height = struct.unpack(">8H", prefix[:16])
    return (SHORTEST_HEADER <= words <= LONGEST_HEADER and planes in PLANES
            and 1 <= pattern <= 8 and 0 < width < 32768 and 0 < height < 32768)


def _gem_version(header):
    """Whether the version word fits the header: 1, or any under a tag (in a header long enough
    to hold it)."""
    version, words = struct.unpack(">2H", header[:4])
    return version == 1 or (len(header) >= 20 and words >= 10 and header[16:20] in TAGS)


class GemImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "GEM raster image"

    def _open(self):
        self._gem_start = self.fp.tell()
        header = self.fp.read(20)
        if not _accept(header) or not _gem_version(header):
            raise SyntaxError("not a GEM raster image")
        self.fp.seek(self._gem_start)
        square = bool(SQUARE_PIXELS)
        # Pillow's own limit is the one that holds: Image.open checks the size once this returns.
        try:
            facts = gemimg.info(self.fp, square=square, limit=0)
        except gemimg.Error as error:
            if error.status in (FILE, READ):
                raise _truncated(error) from error
            raise
        self._size = (facts["width"], facts["height"])
        mode = {"bitmap": "1", "rgb": "RGB", "grey": "L"}.get(facts["kind"], "P")
        if mode == "P":
            self.palette = ImagePalette.raw("RGB", facts["palette"])
        if hasattr(self, "_mode"):  # Pillow 10.1 and later
            self._mode = mode
        else:
            self.mode = mode
        across, down = facts["pixel_width"], facts["pixel_height"]
        if across and down:
            if facts["repeat_columns"] > 1 or facts["repeat_rows"] > 1:
                across = down = min(across, down)  # every pixel the smaller size, both ways
            self.info["dpi"] = (25400 / across, 25400 / down)
        if square:
            self.info["stored_size"] = (facts["stored_width"], facts["stored_height"])
        self.info["planes"] = facts["planes"]
        # Decoded by GemDecoder below, from the file object, into the image Pillow makes.
        layout, rawmode = {"1": ("bits", "1;I"), "P": ("indices", "P"),
                           "L": ("grey8", "L")}.get(mode, ("rgb", "RGB"))
        self.tile = [("gemimg", (0, 0) + self.size, self._gem_start, (layout, rawmode, square))]

    def load_read(self, count):
        """Never called for this format's tile (its decoder reads the file itself); that the
        image has it tells ImageFile.Parser to gather every byte and load the image at close(),
        since the library pulls its bytes and cannot be handed them as they arrive."""
        return self.fp.read(count)

    def verify(self):
        """Decodes every row, a slice at a time into one buffer, and raises OSError where the
        file is damaged; the file is closed after it, as Pillow's verify() does."""
        if self.fp is None:
            raise RuntimeError("verify must be called directly after open")
        layout, _, square = self.tile[0][3]
        self.fp.seek(self._gem_start)
        try:
            with gemimg.Decoder(self.fp, layout=layout, square=square, limit=0) as rows:
                room = bytearray(max(1, GemDecoder.SLICE_BYTES // max(1, rows.row_bytes))
                                 * rows.row_bytes)
                while rows.rows_done < rows.height and rows.readinto(room):
                    pass
        except gemimg.Error as error:
            if error.status in (FILE, READ):
                raise _truncated(error) from error
            raise
        if self._exclusive_fp:
            self.fp.close()
        self.fp = None


# The library's statuses of a damaged file and of a failing read.
FILE, READ = 1, 8


def _truncated(error):
    """The library's error in Pillow's words for a damaged file."""
    return OSError(f"image file is truncated ({error})")


# Whether GemDecoder may decode indices straight into the rows of Pillow's image, which its
# image core shows through unsafe_ptrs: taken up to Pillow 10 (later ones deprecate it, with a
# warning that -W error would turn into a failure). The tests turn it off to check the other way.
DIRECT = int(PIL.__version__.split(".")[0]) <= 10


class GemDecoder(ImageFile.PyDecoder):
    """Palette indices and grey levels (a byte a pixel) straight into the image's rows where
    Pillow shows where they are; else (bitmaps, true colour, a Pillow without unsafe_ptrs) rows from gemimg.Decoder a slice of
    about a MiB at a time, each handed to Pillow's raw decoder for its rows of the image. Never
    the whole picture's bytes as well as the image: a fresh allocation that large costs more in
    page faults than the decoding does."""

    _pulls_fd = True
    SLICE_BYTES = 1 << 20

    def decode(self, buffer):
        layout, rawmode, square = self.args
        top, height = self.state.yoff, self.state.ysize
        with gemimg.Decoder(self.fd, layout=layout, square=square, limit=0) as rows:
            if (rows.width, rows.height) != (self.state.xsize, height):
                raise ValueError("the picture's size changed since it was opened")
            try:
                self._rows_into_image(rows, layout, rawmode, top, height)
            except gemimg.Error as error:
                if error.status not in (FILE, READ):
                    raise
                if not ImageFile.LOAD_TRUNCATED_IMAGES:
                    raise _truncated(error) from error
                # The rows before the damage are in the image; the rest is made white.
                done = rows.rows_done
                self.im.paste(WHITE[self.mode], (self.state.xoff, top + done,
                                                 self.state.xoff + rows.width, top + height))
        self.state.yoff, self.state.ysize = top, height
        return -1, 0

    def _rows_into_image(self, rows, layout, rawmode, top, height):
        """Every row into the image, or the rows before the damage and gemimg.Error."""
        whole = (self.state.xoff, top, self.im.size) == (0, 0, (rows.width, rows.height))
        if (DIRECT and layout in ("indices", "grey8") and whole
                and hasattr(self.im, "unsafe_ptrs")):
            if rows._into_pillow_image(self.im) != height:
                raise ValueError("the decoder stopped before the last row")
            return
        slice_rows = max(1, self.SLICE_BYTES // max(1, rows.row_bytes))
        room = bytearray(slice_rows * rows.row_bytes)
        y = 0
        while y < height:
            try:
                count = rows.readinto(room)
            except gemimg.Error:
                # The rows this slice holds before the damage are whole: into the image first.
                self._slice_into_image(room, rows.rows_done - y, rows.row_bytes, rawmode, top + y)
                raise
            if count == 0:
                raise ValueError("the decoder stopped before the last row")
            self._slice_into_image(room, count, rows.row_bytes, rawmode, top + y)
            y += count

    def _slice_into_image(self, room, count, row_bytes, rawmode, y):
        if count > 0:
            self.state.yoff, self.state.ysize = y, count
            self.set_as_raw(bytes(memoryview(room)[:count * row_bytes]), rawmode)


# What the rows after the damage are made, in each mode the plugin opens: white, and for "P"
# index 0, the background colour of GEM's palettes (white in the fixed one).
WHITE = {"1": 255, "L": 255, "RGB": (255, 255, 255), "P": 0}


def _in_pillows_words(message, keywords):
    """The encoder's message naming save()'s own keywords (`keywords`: those save() was given)
    where it names what a caller can do or what was asked."""
    many = "write true colour (24 planes) or reduce the colours"
    if message.endswith(many):
        return (message[:-len(many)] + "save with colors=256 (and dither=True for smooth "
                "gradients), or with true_colour=True")
    head, sep, planes = message.rpartition(": ")
    if sep and planes.endswith(" planes or more hold them"):
        return f"{head}: save with planes={planes.split()[0]} or more"
    if message.endswith(" planes asked for: a GEM image has 1 to 8"):
        return (f"planes={keywords.get('planes')}: a GEM image has 1 to 8 planes (0, the "
                "default, takes the fewest that hold the colours)")
    if message == "true colour has no planes to choose":
        return (f"true_colour=True with planes={keywords.get('planes')}: true colour has no "
                "planes to choose; give one or the other")
    if message == "a pixel size is at most 32767 microns":
        if "pixel_size" in keywords:
            return f"pixel_size={keywords['pixel_size']}: a pixel is at most 32767 microns"
        return (f"dpi={keywords.get('dpi')}: a pixel is at most 32767 microns (a dpi of 0.78 or "
                "more, or 0 for the default)")
    if message.endswith(" colours asked for: a picture is reduced to 2 to 256 colours"):
        return f"colors={keywords.get('colors')}: a picture is reduced to 2 to 256 colours"
    if message == "true colour has no colours to reduce":
        return (f"true_colour=True with colors={keywords.get('colors')}: true colour has no "
                "colours to reduce; give one or the other")
    if message == "dithering needs colours to reduce to":
        return "dither=True needs colors=N (2 to 256), the colours to reduce to"
    if message.endswith("a GEM image holds at most 32767 x 32767"):
        return message + ": crop or resize the image first"
    return message


def _save(im, fp, filename):
    keywords = {key: im.encoderinfo[key]
                for key in ("planes", "true_colour", "pixel_size", "dpi", "colors", "dither")
                if key in im.encoderinfo}
    try:
        _save_through_encoder(im, fp, keywords)
    except gemimg.Error as error:
        pillows = gemimg.Error(_in_pillows_words(str(error), keywords))
        pillows.status = error.status
        raise pillows from error


def _pixel_size(keywords):
    """The pixel size in microns save()'s keywords give: pixel_size=(w, h), else from
    dpi=(x, y) (0 for the encoder's default); None for neither. ValueError where a value is
    negative or not a pair."""
    name = "pixel_size" if "pixel_size" in keywords else "dpi"
    given = keywords.get(name)
    if given is None:
        return None
    try:
        pair = tuple(float(v) for v in given)
    except (TypeError, ValueError):
        pair = ()
    if len(pair) != 2 or min(pair) < 0:
        raise ValueError(f"{name}={given!r}: save takes two numbers of 0 or more "
                         f"({'microns' if name == 'pixel_size' else 'dots an inch'}, 0 for the "
                         "default)")
    if name == "dpi":
        return tuple(round(25400 / d) if d else 0 for d in pair)
    return tuple(round(v) for v in pair)


def _save_through_encoder(im, fp, keywords):
    """Writes `im` through the encoder: 1 and L as grey levels, P through its palette, RGB as it
    is; other modes (RGBA, LA, PA, I, F, ...) are converted to RGB first, their transparency
    dropped. The encoder's options come from save()'s keywords: planes, true_colour, the
    pixel size in microns as pixel_size=(w, h) or from dpi=(x, y), and colors=N (2 to 256:
    more colours reduced to N at most) with dither=True (the error diffused)."""
    options = {"planes": int(keywords.get("planes", 0)),
               "true_colour": bool(keywords.get("true_colour", False)),
               "colors": int(keywords.get("colors", 0)),
               "dither": bool(keywords.get("dither", False))}
    size = _pixel_size(keywords)
    if size is not None:
        options["pixel_width"], options["pixel_height"] = size
    width, height = im.size
    if im.mode in ("1", "L"):
        grey = im if im.mode == "L" else im.convert("L")
        data = gemimg.encode(grey.tobytes(), width, height, "P",
                             bytes(v for v in range(256) for _ in range(3)), **options)
    elif im.mode == "P" and im.palette is not None and im.palette.mode == "RGB":
        palette = bytes(im.getpalette("RGB") or [])
        data = gemimg.encode(im.tobytes(), width, height, "P", palette, **options)
    else:
        rgb = im if im.mode == "RGB" else im.convert("RGB")
        data = gemimg.encode(rgb.tobytes(), width, height, "RGB", **options)
    fp.write(data)


Image.register_open(FORMAT, GemImageFile, _accept)
Image.register_decoder("gemimg", GemDecoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, [".img", ".ximg"])
Image.register_mime(FORMAT, "image/x-gem")
