// Row packing for the raw writers and the library's rows of bytes: SSE2 where the target has it,
// and the scalar form that handles the tails and every other target (both are tested).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kovrin/bit_cast.hpp"
#include "kovrin/kovrin.hpp"

// Each byte of a packed line as its eight pixels' bits, one to a byte, the first pixel's first in
// memory (built through a byte array, so on either byte order): eight pixels' bits of a plane
// spread to be or-ed into their indices or levels.
inline constexpr std::array<std::uint64_t, 256> SPREAD_BITS = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::array<std::uint8_t, 8> pixels{};
    for (unsigned k = 0; k < 8; ++k) pixels[k] = static_cast<std::uint8_t>(byte >> (7 - k) & 1);
    table[byte] = kovrin_bit_cast<std::uint64_t>(pixels);
  }
  return table;
}();

// P6 with maxval below 256: red, green, blue as one byte each; writes 3 * row.size() bytes.
void pack_pixmap_bytes(std::span<const pixel> row, std::uint8_t* out);
void pack_pixmap_bytes_scalar(std::span<const pixel> row, std::uint8_t* out);
