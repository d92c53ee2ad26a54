// The PNG reader of a build without libspng: the program asks png_reading_available() before it
// decodes anything, so the rest is never reached.
#include <cstdlib>

#include "png/png_reader.hpp"

struct png_decoding {};

png_reader::png_reader() = default;
png_reader::png_reader(png_reader&&) noexcept = default;
png_reader& png_reader::operator=(png_reader&&) noexcept = default;
png_reader::~png_reader() = default;

bool png_reading_available() {
  return false;
}

png_reader png_open(pm_input&, std::uint32_t, std::uint32_t) {
  std::abort();
}

void png_read_row(png_reader&, std::span<std::uint8_t>) {
  std::abort();
}
