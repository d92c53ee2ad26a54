"""Pillow plugin for GEM raster images (.IMG), on the gemimg module.

`import gemimg_pillow` registers it: Image.open() then recognises a GEM image by its header and
shows it in its stored colours, as `gemconv -png` does (mode "1" for a bitmap, "P" with its
palette for the fixed and stored palettes, "L" for grey levels, "RGB" for true colour of any
kind), with info["dpi"] from the pixel size; Image.save(..., format="GEM") or to a name ending in .img writes one through the
encoder, as gemenc does. Written for Pillow 9 and for Pillow 10 and later, where an image's mode
is a read-only property over `_mode`.
"""
import struct

import PIL
from PIL import Image, ImageFile, ImagePalette

import gemimg

FORMAT = "GEM"

# The shortest header, and the longest the XIMG palette of eight planes needs (11 + 3 * 256
# words) with room to spare.
SHORTEST_HEADER, LONGEST_HEADER = 8, 1024
# 1 to 8 planes, and the true colour of 15 (TIMG), 16, 24 and 32 planes.
PLANES = set(range(1, 9)) | {15, 16, 24, 32}
# The tags that make a header of any version word a GEM image's.
TAGS = (b"XIMG", b"TIMG", b"STTT")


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
        facts = gemimg.info(self.fp)
        self._size = (facts["width"], facts["height"])
        mode = {"bitmap": "1", "rgb": "RGB", "grey": "L"}.get(facts["kind"], "P")
        if mode == "P":
            self.palette = ImagePalette.raw("RGB", facts["palette"])
        if hasattr(self, "_mode"):  # Pillow 10.1 and later
            self._mode = mode
        else:
            self.mode = mode
        if facts["pixel_width"] and facts["pixel_height"]:
            self.info["dpi"] = (25400 / facts["pixel_width"], 25400 / facts["pixel_height"])
        self.info["planes"] = facts["planes"]
        # Decoded by GemDecoder below, from the file object, into the image Pillow makes.
        layout, rawmode = {"1": ("bits", "1;I"), "P": ("indices", "P"),
                           "L": ("grey8", "L")}.get(mode, ("rgb", "RGB"))
        self.tile = [("gemimg", (0, 0) + self.size, self._gem_start, (layout, rawmode))]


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
        layout, rawmode = self.args
        top, height = self.state.yoff, self.state.ysize
        with gemimg.Decoder(self.fd, layout=layout) as rows:
            if (rows.width, rows.height) != (self.state.xsize, height):
                raise ValueError("the picture's size changed since it was opened")
            whole = (self.state.xoff, top, self.im.size) == (0, 0, (rows.width, rows.height))
            if (DIRECT and layout in ("indices", "grey8") and whole
                    and hasattr(self.im, "unsafe_ptrs")):
                if rows._into_pillow_image(self.im) != height:
                    raise ValueError("the decoder stopped before the last row")
                return -1, 0
            slice_rows = max(1, self.SLICE_BYTES // rows.row_bytes)
            y = 0
            while y < height:
                data = rows.read(slice_rows)
                count = len(data) // rows.row_bytes
                if count == 0:
                    raise ValueError("the decoder stopped before the last row")
                self.state.yoff, self.state.ysize = top + y, count
                self.set_as_raw(data, rawmode)
                y += count
        self.state.yoff, self.state.ysize = top, height
        return -1, 0


def _in_pillows_words(message):
    """The encoder's message naming save()'s own keywords, where it says what a caller can do."""
    many = "write true colour (24 planes) or reduce the colours"
    if message.endswith(many):
        return (message[:-len(many)] + "save with true_colour=True, or reduce the colours first "
                "(im.quantize(256))")
    head, sep, planes = message.rpartition(": ")
    if sep and planes.endswith(" planes or more hold them"):
        return f"{head}: save with planes={planes.split()[0]} or more"
    return message


def _save(im, fp, filename):
    try:
        _save_through_encoder(im, fp)
    except gemimg.Error as error:
        raise gemimg.Error(_in_pillows_words(str(error))) from error


def _save_through_encoder(im, fp):
    """Writes `im` through the encoder: 1 and L as grey levels, P through its palette, RGB as it
    is; other modes (RGBA, LA, PA, I, F, ...) are converted to RGB first, their transparency
    dropped. The encoder's options come from save()'s keywords: planes, true_colour, and the
    pixel size in microns as pixel_size=(w, h) or from dpi=(x, y)."""
    options = {"planes": int(im.encoderinfo.get("planes", 0)),
               "true_colour": bool(im.encoderinfo.get("true_colour", False))}
    size = im.encoderinfo.get("pixel_size")
    dpi = im.encoderinfo.get("dpi")
    if size is None and dpi is not None:
        size = tuple(round(25400 / d) if d else 0 for d in dpi)
    if size is not None:
        options["pixel_width"], options["pixel_height"] = (int(s) for s in size)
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
