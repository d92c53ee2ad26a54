// The PNG writer of a build without zlib: the program asks png_available() before it reads
// anything, so the rest is never reached.
#include <cstdlib>

#include "png/png_writer.hpp"

struct png_deflate {};

png_writer::png_writer() = default;
png_writer::png_writer(png_writer&&) noexcept = default;
png_writer& png_writer::operator=(png_writer&&) noexcept = default;
png_writer::~png_writer() = default;

bool png_available() {
  return false;
}

png_writer png_begin(const pm_sink&, const png_header&, png_threading) {
  std::abort();
}

void png_write_row(png_writer&, std::span<const std::uint8_t>) {
  std::abort();
}

void png_finish(png_writer&) {
  std::abort();
}

void png_abandon(png_writer&) {}
