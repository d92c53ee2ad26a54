// gemenc's way in from GIF, through giflib: the first image's indices read, each made eight-bit
// RGB through its colour table (the image's own, else the file's), and handed to the same row
// interface as PNG's. The transparent index of the image's graphic control, and the logical
// screen the image does not cover, are white, as transparency is laid over white elsewhere.
// Nothing after the first image is read: an animation's other frames are not shown. A build
// without giflib (GEMCONV_GIF off) says so for any GIF.
#include "input/picture.hpp"
#include "input/reading.hpp"

#if GEMCONV_HAVE_GIF
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#endif

#if GEMCONV_HAVE_GIF

namespace {

// What giflib reads from: kovrin's input, and whether it ended before a read was done
// (giflib's own code for a short read depends on the structure it was reading).
struct gif_source {
  pm_input* input = nullptr;
  bool ended = false;
};

// giflib's reads, from kovrin's input: all `length` bytes, or the end of the stream.
int read_input(GifFileType* gif, GifByteType* into, int length) {
  gif_source& source = *static_cast<gif_source*>(gif->UserData);
  int got = 0;
  while (got < length) {
    const std::size_t read =
        pm_readinto(*source.input, into + got, static_cast<std::size_t>(length - got));
    if (read == 0) {
      source.ended = true;
      break;
    }
    got += static_cast<int>(read);
  }
  return got;
}

[[noreturn]] void fail(const gif_source& source, int error) {
  if (source.ended || error == D_GIF_ERR_READ_FAILED) pm_error("end of file in the GIF");
  const char* why = GifErrorString(error);
  pm_error("damaged GIF: %s", why != nullptr ? why : "unknown error");
}

// The file, closed however the reading ends.
struct gif_decoding {
  GifFileType* gif = nullptr;
  gif_decoding() = default;
  gif_decoding(const gif_decoding&) = delete;
  gif_decoding& operator=(const gif_decoding&) = delete;
  ~gif_decoding() {
    int error = 0;
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }
};

constexpr int GRAPHIC_CONTROL = 0xF9;
constexpr int NO_TRANSPARENCY = -1;

// Reads on to the first image's descriptor: the transparent index of the graphic control
// before it, if any, comes back.
int read_to_first_image(GifFileType* gif, const gif_source& source) {
  int transparent = NO_TRANSPARENCY;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) fail(source, gif->Error);
    if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) fail(source, gif->Error);
      return transparent;
    }
    if (record == TERMINATE_RECORD_TYPE) pm_error("damaged GIF: it holds no image");
    if (record != EXTENSION_RECORD_TYPE) pm_error("damaged GIF: an unknown record");
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) fail(source, gif->Error);
    // The graphic control's block: its length (4), flags (bit 0: a transparent index), the
    // delay's two bytes, the index.
    if (code == GRAPHIC_CONTROL && block != nullptr && block[0] >= 4) {
      transparent = (block[1] & 1) != 0 ? block[4] : NO_TRANSPARENCY;
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) fail(source, gif->Error);
    }
  }
}

}  // namespace

bool gif_reading_available() {
  return true;
}

indexed_picture read_gif_picture(pm_input& input, int planes, bool true_colour, bool threads) {
  gif_source source{&input};
  gif_decoding decoding;
  int error = 0;
  decoding.gif = DGifOpen(&source, read_input, &error);
  if (decoding.gif == nullptr) fail(source, error);
  GifFileType* const gif = decoding.gif;
  if (gif->SWidth <= 0 || gif->SHeight <= 0) pm_error("damaged GIF: a screen of no pixels");
  if (gif->SWidth > LARGEST_SIDE || gif->SHeight > LARGEST_SIDE) {
    pm_error("%d x %d pixels: a GEM image holds at most %d x %d", gif->SWidth, gif->SHeight,
             LARGEST_SIDE, LARGEST_SIDE);
  }
  const int transparent = read_to_first_image(gif, source);
  const GifImageDesc& image = gif->Image;
  const ColorMapObject* const colours = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr || colours->ColorCount <= 0) {
    pm_error("damaged GIF: the image has no colour table");
  }
  if (image.Width < 0 || image.Height < 0 || image.Left < 0 || image.Top < 0 ||
      image.Width > 65535 || image.Height > 65535) {
    pm_error("damaged GIF: an image of a bad size");
  }
  // The image's indices, in the order the file gives its rows (interlaced in four passes), the
  // room growing with the rows read.
  const auto frame_width = static_cast<std::size_t>(image.Width);
  const auto frame_height = static_cast<std::size_t>(image.Height);
  pm_picture_bytes indices;
  constexpr std::array<std::size_t, 4> FIRST{0, 4, 2, 1};
  constexpr std::array<std::size_t, 4> STEP{8, 8, 4, 2};
  const std::size_t passes = image.Interlace ? FIRST.size() : 1;
  for (std::size_t pass = 0; pass < passes && frame_width > 0; ++pass) {
    const std::size_t first = image.Interlace ? FIRST[pass] : 0;
    const std::size_t step = image.Interlace ? STEP[pass] : 1;
    for (std::size_t y = first; y < frame_height; y += step) {
      if (indices.size() < (y + 1) * frame_width) {
        pm_growpicture(indices, (y + 1) * frame_width, frame_width * frame_height);
      }
      if (DGifGetLine(gif, indices.data() + y * frame_width, image.Width) == GIF_ERROR) {
        fail(source, gif->Error);
      }
    }
  }

  indexed_picture picture;
  picture.width = gif->SWidth;
  picture.height = gif->SHeight;
  const auto left = static_cast<std::size_t>(image.Left);
  const auto top = static_cast<std::size_t>(image.Top);
  const auto count = static_cast<std::size_t>(colours->ColorCount);
  std::size_t y = 0;
  read_rgb8_picture(picture, planes, true_colour, threads, [&](std::span<std::uint8_t> rgb) {
    std::fill(rgb.begin(), rgb.end(), std::uint8_t{255});
    if (y >= top && y - top < frame_height) {
      const std::uint8_t* const row = indices.data() + (y - top) * frame_width;
      const std::size_t across =
          left < rgb.size() / 3 ? std::min(frame_width, rgb.size() / 3 - left) : 0;
      for (std::size_t x = 0; x < across; ++x) {
        const std::uint8_t index = row[x];
        if (index == transparent) continue;
        std::uint8_t* const at = rgb.data() + 3 * (left + x);
        if (index >= count) {
          // An index past the table: black, as the table's unused entries would be.
          std::memset(at, 0, 3);
          continue;
        }
        const GifColorType& colour = colours->Colors[index];
        at[0] = colour.Red;
        at[1] = colour.Green;
        at[2] = colour.Blue;
      }
    }
    ++y;
  });
  return picture;
}

#else

bool gif_reading_available() {
  return false;
}

indexed_picture read_gif_picture(pm_input&, int, bool, bool) {
  pm_error("this gemenc was built without GIF input");
}

#endif
