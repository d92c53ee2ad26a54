// PNM reader: the header's tokens (comments skipped), then raw rows read a run of bytes at a
// time, or plain samples read a character at a time.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kovrin/kovrin.hpp"

namespace {

constexpr int LARGEST_MAXVAL = 65535;
constexpr std::size_t RUN_BYTES = 4096;  // the most pm_readbytes gives at once

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The next character of the header, comments (# to the end of the line) read as white space.
int header_char(pm_input& input) {
  int c = pm_getc(input);
  if (c == '#') {
    while (c != '\n' && c != '\r' && c != EOF) c = pm_getc(input);
  }
  if (c == EOF) pm_error("end of file in the PNM header");
  return c;
}

// A header number, and the one character after it (white space, which ends the header after
// the last number).
int header_number(pm_input& input) {
  int c = header_char(input);
  while (is_space(c)) c = header_char(input);
  if (c < '0' || c > '9') pm_error("junk in the PNM header where a number was expected");
  long long value = 0;
  for (; c >= '0' && c <= '9'; c = header_char(input)) {
    value = value * 10 + (c - '0');
    if (value > INT_MAX) pm_error("number too large in the PNM header");
  }
  if (!is_space(c)) pm_error("junk in the PNM header where a number was expected");
  return static_cast<int>(value);
}

// A plain sample: white space skipped, then decimal digits up to white space or the end.
int plain_number(pm_input& input, int maxval) {
  int c = pm_getc(input);
  while (is_space(c)) c = pm_getc(input);
  if (c == EOF) pm_error("end of file in the PNM raster");
  if (c < '0' || c > '9') pm_error("junk in the PNM raster where a number was expected");
  long value = 0;
  for (; c >= '0' && c <= '9'; c = pm_getc(input)) {
    value = value * 10 + (c - '0');
    if (value > maxval) pm_error("plain sample over maxval %d", maxval);
  }
  if (c != EOF && !is_space(c)) pm_error("junk in the PNM raster where a number was expected");
  return static_cast<int>(value);
}

// A plain bitmap digit: 0 or 1, white space between digits allowed but not needed.
int plain_bit(pm_input& input) {
  int c = pm_getc(input);
  while (is_space(c)) c = pm_getc(input);
  if (c == EOF) pm_error("end of file in the PNM raster");
  if (c != '0' && c != '1') pm_error("junk in a plain bitmap where 0 or 1 was expected");
  return c - '0';
}

// Whether every sample in a raw row's bytes is within maxval: always for a bitmap's bits, and
// for maxval 255 or 65535, which every value of a sample's bytes is within.
bool samples_within(std::span<const std::uint8_t> bytes, const pnm_info& info) {
  if (info.format == RPBM_FORMAT || info.maxval == 255 || info.maxval == LARGEST_MAXVAL) {
    return true;
  }
  if (info.maxval < 128) {
    // Eight bytes at a time: adding 127 - maxval to each byte sets its top bit just where it
    // is over maxval (a byte whose top bit is already set is over it too, and its carry into
    // the next byte cannot clear the answer).
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    const std::uint64_t lift = ONES * static_cast<std::uint64_t>(127 - info.maxval);
    std::uint64_t over = 0;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      over |= (word + lift) | word;
    }
    for (; at < bytes.size(); ++at) over |= bytes[at] > info.maxval ? 0x80u : 0u;
    return (over & ONES * 0x80) == 0;
  }
  if (info.maxval < 256) {
    const auto largest = static_cast<std::uint8_t>(info.maxval);
    return std::all_of(bytes.begin(), bytes.end(),
                       [largest](std::uint8_t b) { return b <= largest; });
  }
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    if ((bytes[at] << 8 | bytes[at + 1]) > info.maxval) return false;
  }
  return true;
}

}  // namespace

pnm_info pnm_readpnminit(pm_input& input) {
  const int p = pm_getc(input);
  const int kind = pm_getc(input);
  if (p != 'P' || kind < '1' || kind > '6') pm_error("not a PNM file (bad magic number)");
  pnm_info info{0, 0, 1, 'P' << 8 | kind};
  info.cols = header_number(input);
  info.rows = header_number(input);
  if (kind != '1' && kind != '4') {
    info.maxval = header_number(input);
    if (info.maxval < 1 || info.maxval > LARGEST_MAXVAL) {
      pm_error("maxval %d is not 1 to %d", info.maxval, LARGEST_MAXVAL);
    }
  }
  return info;
}

std::size_t pnm_rawrowbytes(const pnm_info& info) {
  const auto cols = static_cast<std::size_t>(info.cols < 0 ? 0 : info.cols);
  if (info.format == RPBM_FORMAT) return (cols + 7) / 8;
  const std::size_t channels = info.format == RPPM_FORMAT ? 3 : 1;
  return cols * channels * (info.maxval > 255 ? 2 : 1);
}

void pnm_readrawrow(pm_input& input, const pnm_info& info, std::span<std::uint8_t> bytes) {
  const std::size_t count = pnm_rawrowbytes(info);
  if (bytes.size() < count || info.format < RPBM_FORMAT) std::abort();  // a caller's bug
  std::size_t done = 0;
  while (done < count) {
    const std::span<const std::uint8_t> run =
        pm_readbytes(input, std::min(count - done, RUN_BYTES));
    if (run.empty()) pm_error("end of file in the PNM raster");
    std::copy(run.begin(), run.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done));
    done += run.size();
  }
  if (!samples_within(bytes.first(count), info)) pm_error("sample over maxval %d", info.maxval);
}

void pnm_readpnmrow(pm_input& input, const pnm_info& info, std::span<pixel> full_row) {
  if (info.cols < 0 || full_row.size() < static_cast<std::size_t>(info.cols)) std::abort();
  const std::span<pixel> row = full_row.first(static_cast<std::size_t>(info.cols));
  switch (info.format) {
    case PBM_FORMAT:
      for (pixel& p : row) {
        const std::uint32_t white = static_cast<std::uint32_t>(plain_bit(input)) ^ 1u;
        p = {white, white, white};
      }
      return;
    case PGM_FORMAT:
      for (pixel& p : row) {
        const auto grey = static_cast<std::uint32_t>(plain_number(input, info.maxval));
        p = {grey, grey, grey};
      }
      return;
    case PPM_FORMAT:
      for (pixel& p : row) {
        p.r = static_cast<std::uint32_t>(plain_number(input, info.maxval));
        p.g = static_cast<std::uint32_t>(plain_number(input, info.maxval));
        p.b = static_cast<std::uint32_t>(plain_number(input, info.maxval));
      }
      return;
    default:
      break;
  }
  std::vector<std::uint8_t> bytes = pm_allocbytes(pnm_rawrowbytes(info));
  pnm_readrawrow(input, info, bytes);
  if (info.format == RPBM_FORMAT) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const std::uint32_t white = (bytes[x / 8] >> (7 - x % 8) & 1u) ^ 1u;
      row[x] = {white, white, white};
    }
    return;
  }
  const std::size_t channels = info.format == RPPM_FORMAT ? 3 : 1;
  const bool wide = info.maxval > 255;
  const auto sample = [&](std::size_t k) -> std::uint32_t {
    return wide ? static_cast<std::uint32_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]) : bytes[k];
  };
  for (std::size_t x = 0; x < row.size(); ++x) {
    if (channels == 1) {
      const std::uint32_t grey = sample(x);
      row[x] = {grey, grey, grey};
    } else {
      row[x] = {sample(3 * x), sample(3 * x + 1), sample(3 * x + 2)};
    }
  }
}
