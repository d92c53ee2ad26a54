// PNG files for the tests and the fuzz seeds, built a chunk at a time: CRCs computed here, so
// that a file can be made without zlib, the image data stored uncompressed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using png_bytes = std::vector<std::uint8_t>;

// The CRC-32 of PNG chunks, bit by bit: the seeds are few and small.
inline std::uint32_t crc32_of(const png_bytes& data, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < data.size(); ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put32(png_bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void put_chunk(png_bytes& out, const char* type, const png_bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32_of(out, start));
}

// The signature and a header chunk: `width` x `height`, `depth` bits, `colour_type`,
// `interlace` 0 or 1.
inline png_bytes png_start(std::uint32_t width, std::uint32_t height, int depth, int colour_type,
                           int interlace) {
  png_bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png_bytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour_type),
                           0, 0, static_cast<std::uint8_t>(interlace)});
  put_chunk(out, "IHDR", ihdr);
  return out;
}

// A zlib stream of `data` in stored blocks (no compression), ended unless `cut`.
inline png_bytes zlib_stored(const png_bytes& data, bool cut = false) {
  png_bytes z{0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    const bool last = at + n == data.size() && !cut;
    z.insert(z.end(), {static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(n),
                       static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n),
                       static_cast<std::uint8_t>(~n >> 8)});
    z.insert(z.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
             data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < data.size());
  if (cut) return z;
  std::uint32_t a = 1, b = 0;  // Adler-32
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, b << 16 | a);
  return z;
}
