"""GEM raster images (.IMG) read and written through libgemimg.

    gemimg.info(source, reading="stored", square=False, limit=None) -> dict of the header's facts
    gemimg.decode(source, reading="stored", layout="rgb", square=False, limit=None) -> Picture
    gemimg.Decoder(source, ...) -> the rows a few at a time (read, readinto)
    gemimg.encode(data, width, height, mode, palette=None, planes=0, true_colour=False,
                  pixel_width=0, pixel_height=0) -> bytes of a GEM image

A source is a bytes-like object (the file's bytes, read in place: bytes are never taken for a
path), a path (str or os.PathLike), or a file object with readinto or read. The library's
failures raise gemimg.Error, a ValueError with the library's message and its status.

MAX_PIXELS is the largest picture (width x height, after square's repeats) that info, decode and
Decoder take where a call gives no limit=: DEFAULT_LIMIT (2**28) unless set; 0 or None takes
every picture a GEM header can describe. A larger one raises gemimg.Error (status 3) before
anything of its size is taken, as Pillow's Image.MAX_IMAGE_PIXELS guards Pillow.

Importing gemimg registers the Pillow plugin (gemimg._pillow) where Pillow is installed, so that
Image.open takes GEM images; `import gemimg_pillow` does the same.
"""
from gemimg._gemimg import (DEFAULT_LIMIT, Decoder, Error, Picture, decode, encode, encode_file,
                            info, library_version)

__all__ = ["DEFAULT_LIMIT", "MAX_PIXELS", "Decoder", "Error", "Picture", "decode", "encode",
           "encode_file", "info", "library_version"]

MAX_PIXELS = DEFAULT_LIMIT

try:
    import PIL.Image  # noqa: F401 (only whether Pillow is there)
except ImportError:
    pass
else:
    # The plugin uses gemimg._gemimg alone, never this package's names: no circular import.
    from gemimg import _pillow  # noqa: F401
