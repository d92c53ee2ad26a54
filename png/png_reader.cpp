// The PNG reader through libspng: its progressive decoding a row at a time from kovrin's input,
// every chunk's CRC checked, the rows expanded to RGBA of 8 or 16 bits and laid over white here.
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
  std::size_t row_bytes = 0;    // of one decoded row of RGBA
  bool interlaced = false;
  std::vector<std::uint8_t> row;  // the row being read, of an image not interlaced
  pm_picture_bytes image;         // the whole image, once it is interlaced
  bool decoded = false;           // the whole image is in `image`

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
  // to refuse once libspng has found the chunk sound (its CRC checked) but too large.
  constexpr std::size_t HEAD = 24;  // signature, the chunk's length and type, width, height
  while (input.end - input.next < HEAD && pm_refill(input)) {
  }
  if (input.end - input.next >= HEAD) {
    png.width = big_endian32(input.buffer.data() + input.next + 16);
    png.height = big_endian32(input.buffer.data() + input.next + 20);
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
  d.row_bytes = std::size_t{ihdr.width} * (ihdr.bit_depth == 16 ? 8 : 4);
  d.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  // Reads every chunk up to the image data; tRNS becomes the alpha of the rows.
  check(spng_decode_image(d.context, nullptr, 0, d.format,
                          SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
  spng_phys phys{};
  if (spng_get_phys(d.context, &phys) == 0 && phys.unit_specifier == 1) {
    png.pixels_per_metre_x = phys.ppu_x;
    png.pixels_per_metre_y = phys.ppu_y;
  }
  if (!d.interlaced) d.row = pm_allocbytes(d.row_bytes);
  return png;
}

void png_read_row(png_reader& png, std::span<std::uint8_t> rgb) {
  png_decoding& d = *png.decoding;
  const std::uint8_t* row = nullptr;
  if (!d.interlaced) {
    const int error = spng_decode_row(d.context, d.row.data(), d.row.size());
    if (error != 0 && error != SPNG_EOI) fail(error);
    row = d.row.data();
  } else {
    if (!d.decoded) {
      // Each pass's rows land at their place in the whole image, which grows with the rows
      // reached, never with the height the header claims before the data reaches it.
      const std::size_t total = d.row_bytes * png.height;
      std::size_t reached = 0;
      for (;;) {
        spng_row_info info{};
        const int next = spng_get_row_info(d.context, &info);
        if (next == SPNG_EOI) break;  // the last row was the last of its pass
        check(next);
        reached = std::max(reached, (std::size_t{info.row_num} + 1) * d.row_bytes);
        pm_growpicture(d.image, reached, total);
        const int error = spng_decode_row(
            d.context, d.image.data() + std::size_t{info.row_num} * d.row_bytes, d.row_bytes);
        if (error == SPNG_EOI) break;
        check(error);
      }
      d.decoded = true;
    }
    row = d.image.data() + std::size_t{png.next_row} * d.row_bytes;
  }
  // After the last row, the rest of the file up to IEND: the last image data chunk's CRC is
  // checked only then.
  if (++png.next_row == png.height) check(spng_decode_chunks(d.context));
  if (d.format == SPNG_FMT_RGBA16) {
    over_white<std::uint16_t>(row, png.width, rgb);
  } else {
    over_white<std::uint8_t>(row, png.width, rgb);
  }
}
