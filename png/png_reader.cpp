// The PNG reader through libspng: its progressive decoding a row at a time from kovrin's input
// (an interlaced image pass by pass, kept until the last pass), every chunk's CRC checked, the
// rows expanded to RGBA of 8 or 16 bits and laid over white here.
#include "png/png_reader.hpp"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The most of one chunk other than the image data, and of all the chunks libspng keeps (text,
// profiles, ...): far beyond any real file's, far below what a hostile one could ask for.
constexpr std::size_t LARGEST_CHUNK = std::size_t{8} << 20;
constexpr std::size_t LARGEST_CACHE = std::size_t{32} << 20;
// pm_readbytes takes at most this many bytes at once.
constexpr std::size_t LONGEST_READ = 4096;

[[noreturn]] void fail(int error) {
  if (error == SPNG_IO_EOF) pm_error("end of file in the PNG");
  pm_error("damaged PNG: %s", spng_strerror(error));
}

void check(int error) {
  if (error != 0) fail(error);
}

// libspng's reads, from kovrin's input: all `length` bytes, or the end of the stream.
int read_input(spng_ctx*, void* user, void* into, std::size_t length) {
  pm_input& input = *static_cast<pm_input*>(user);
  auto* at = static_cast<std::uint8_t*>(into);
  while (length > 0) {
    const std::size_t wanted = std::min(length, LONGEST_READ);
    const std::span<const std::uint8_t> got = pm_readbytes(input, wanted);
    if (!got.empty()) std::memcpy(at, got.data(), got.size());
    if (got.size() < wanted) return SPNG_IO_EOF;
    at += got.size();
    length -= got.size();
  }
  return 0;
}

// Adam7's passes: each one's first column and row, and its steps across and down.
constexpr std::array<std::array<std::uint32_t, 4>, 7> ADAM7{{{0, 0, 8, 8},
                                                             {4, 0, 8, 8},
                                                             {0, 4, 4, 8},
                                                             {2, 0, 4, 4},
                                                             {0, 2, 2, 4},
                                                             {1, 0, 2, 2},
                                                             {0, 1, 1, 2}}};

// How many of `size` columns or rows a pass takes from `start` on, every `step`.
std::size_t pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (std::size_t{size} - start + step - 1) / step : 0;
}

std::uint32_t big_endian32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

// One decoded row of RGBA samples of `most` (255 or 65535) to eight-bit RGB over white: each
// sample v of alpha a becomes the nearest level to (v a + most (most - a)) * 255 / most^2, for
// an opaque pixel the nearest to v * 255 / most.
template <typename Sample>
void over_white(const std::uint8_t* rgba, std::size_t width, std::span<std::uint8_t> rgb) {
  constexpr std::uint64_t most = Sample(~Sample{0});
  constexpr std::uint64_t whole = most * most;
  std::array<Sample, 4> pixel;
  for (std::size_t x = 0; x < width; ++x) {
    std::memcpy(pixel.data(), rgba + x * sizeof pixel, sizeof pixel);
    const std::uint64_t a = pixel[3];
    if (a == most) {
      // Opaque, the common case: the nearest level to v * 255 / most alone (v itself for 8 bits).
      for (std::size_t c = 0; c < 3; ++c) {
        const auto v = static_cast<std::uint32_t>(pixel[c]);
        rgb[3 * x + c] =
            static_cast<std::uint8_t>(most == 255 ? v : (v * 2 * 255 + most) / (2 * most));
      }
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint64_t laid = pixel[c] * a + most * (most - a);
      rgb[3 * x + c] = static_cast<std::uint8_t>((laid * 2 * 255 + whole) / (2 * whole));
    }
  }
}

}  // namespace

struct png_decoding {
  spng_ctx* context = nullptr;
  int format = SPNG_FMT_RGBA8;  // SPNG_FMT_RGBA16 for 16-bit files
  std::size_t pixel_bytes = 4;  // of one decoded pixel of RGBA: 8 for 16 bits
  bool interlaced = false;
  std::vector<std::uint8_t> row;  // the row being read, of RGBA
  // An interlaced image: its passes' pixels as decoded, pass after pass, each a picture of its
  // own `pass_width[p]` pixels wide starting at byte `pass_at[p]`; it grows with the scan lines
  // decoded, never with the size the header claims.
  pm_picture_bytes passes;
  std::array<std::size_t, 7> pass_width{};
  std::array<std::size_t, 8> pass_at{};
  bool decoded = false;  // every pass is in `passes`

  png_decoding() = default;
  png_decoding(const png_decoding&) = delete;
  png_decoding& operator=(const png_decoding&) = delete;
  ~png_decoding() { spng_ctx_free(context); }
};

png_reader::png_reader() = default;
png_reader::png_reader(png_reader&&) noexcept = default;
png_reader& png_reader::operator=(png_reader&&) noexcept = default;
png_reader::~png_reader() = default;

bool png_reading_available() {
  return true;
}

png_reader png_open(pm_input& input, std::uint32_t most_width, std::uint32_t most_height) {
  png_reader png;
  png.decoding = std::make_unique<png_decoding>();
  png_decoding& d = *png.decoding;
  d.context = spng_ctx_new(0);
  if (d.context == nullptr) throw std::bad_alloc();
  check(spng_set_image_limits(d.context, most_width, most_height));
  check(spng_set_chunk_limits(d.context, LARGEST_CHUNK, LARGEST_CACHE));
  // The header chunk is looked at before libspng reads it: the size it claims is the caller's
  // to refuse once libspng has found every other field of the chunk valid (its limits come
  // before the chunk's CRC, as a PNM header's size comes before its raster).
  constexpr std::size_t HEAD = 24;  // signature, the chunk's length and type, width, height
  while (input.end - input.next < HEAD && pm_refill(input)) {
  }
  if (input.end - input.next >= HEAD) {
    png.width = big_endian32(input.bytes + input.next + 16);
    png.height = big_endian32(input.bytes + input.next + 20);
  }
  check(spng_set_png_stream(d.context, read_input, &input));
  spng_ihdr ihdr{};
  const int header = spng_get_ihdr(d.context, &ihdr);
  if (header == SPNG_EUSER_WIDTH || header == SPNG_EUSER_HEIGHT) {
    png.too_large = true;
    return png;
  }
  check(header);
  png.width = ihdr.width;
  png.height = ihdr.height;
  d.format = ihdr.bit_depth == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  d.pixel_bytes = ihdr.bit_depth == 16 ? 8 : 4;
  d.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  for (std::size_t p = 0; p < ADAM7.size(); ++p) {
    d.pass_width[p] = pass_extent(ihdr.width, ADAM7[p][0], ADAM7[p][2]);
    const std::size_t rows = pass_extent(ihdr.height, ADAM7[p][1], ADAM7[p][3]);
    d.pass_at[p + 1] = d.pass_at[p] + d.pass_width[p] * rows * d.pixel_bytes;
  }
  // Reads every chunk up to the image data; tRNS becomes the alpha of the rows.
  check(spng_decode_image(d.context, nullptr, 0, d.format,
                          SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
  spng_phys phys{};
  if (spng_get_phys(d.context, &phys) == 0 && phys.unit_specifier == 1) {
    png.pixels_per_metre_x = phys.ppu_x;
    png.pixels_per_metre_y = phys.ppu_y;
  }
  d.row = pm_allocbytes(std::size_t{ihdr.width} * d.pixel_bytes);
  return png;
}

void png_read_row(png_reader& png, std::span<std::uint8_t> rgb) {
  png_decoding& d = *png.decoding;
  if (!d.interlaced) {
    const int error = spng_decode_row(d.context, d.row.data(), d.row.size());
    if (error != 0 && error != SPNG_EOI) fail(error);
  } else {
    if (!d.decoded) {
      // Every scan line of every pass, in the order the file holds them.
      for (;;) {
        spng_row_info info{};
        const int next = spng_get_row_info(d.context, &info);
        if (next == SPNG_EOI) break;  // the last row was the last of its pass
        check(next);
        const auto p = static_cast<std::size_t>(info.pass);
        const std::size_t line = d.pass_width[p] * d.pixel_bytes;
        const std::size_t at = d.pass_at[p] + std::size_t{info.scanline_idx} * line;
        pm_growpicture(d.passes, at + line, d.pass_at[7]);
        const int error = spng_decode_scanline(d.context, d.passes.data() + at, line);
        if (error == SPNG_EOI) break;
        check(error);
      }
      d.decoded = true;
    }
    // The row gathered from the passes that hold pixels of it.
    const std::uint32_t y = png.next_row;
    for (std::size_t p = 0; p < ADAM7.size(); ++p) {
      const auto [x0, y0, dx, dy] = ADAM7[p];
      if (y < y0 || (y - y0) % dy != 0) continue;
      const std::uint8_t* from =
          d.passes.data() + d.pass_at[p] + (y - y0) / dy * d.pass_width[p] * d.pixel_bytes;
      for (std::size_t x = x0; x < png.width; x += dx, from += d.pixel_bytes) {
        std::memcpy(d.row.data() + x * d.pixel_bytes, from, d.pixel_bytes);
      }
    }
  }
  const std::uint8_t* const row = d.row.data();
  // After the last row, the rest of the file up to IEND: the last image data chunk's CRC is
  // checked only then.
  if (++png.next_row == png.height) check(spng_decode_chunks(d.context));
  if (d.format == SPNG_FMT_RGBA16) {
    over_white<std::uint16_t>(row, png.width, rgb);
  } else {
    over_white<std::uint8_t>(row, png.width, rgb);
  }
}
