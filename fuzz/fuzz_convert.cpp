// Fuzz target: the whole conversion in-process on the fuzzer's bytes, with the options taken
// from the last byte (bit 0 -debug, bit 1 -plain, bit 2 input through a file descriptor rather
// than a memory stream, bit 3 -palette, bit 4 -png beside -palette, bit 5 -json beside
// -palette, or -info where bit 2 is set). A run must end in a complete image and status 0, or
// in status 1 with one message and whole rows only; plain output must hold the same header and
// samples as raw output of the same input, PNG output the same rows as the -palette PNM, in
// whole chunks, and the line of -json or -info the -palette run's outcome, rows and records
// clipped, and the kind of file the target tells from the header's words. Where -palette reads
// the planes as the classic reading does, it must give the classic reading's bytes, message
// and status but where it clipped a record that ran past its line. Anything else aborts.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "fixture.hpp"
#include "gem_kinds.hpp"
#include "gemimg.h"
#if defined(GEMCONV_FUZZ_PNG)
#include <zlib.h>
#endif

// The target's own checking needs no coverage feedback: its comparisons, traced byte by byte,
// cost more than the conversion they check.
#if defined(__clang__)
#define ORACLE __attribute__((no_sanitize("coverage")))
#else
#define ORACLE
#endif

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

constexpr std::size_t RAW_KEPT = 1 << 22;  // raw output kept for checking the plain output
constexpr std::uint64_t FNV_BASIS = 14695981039346656037ull;
// Pictures of up to this many stored pixels meet every oracle; a larger one meets the second
// runs (the classic comparison, -plain, -png, -json and -info) on one input in
// SAMPLE_LARGE, picked by the input's digest, and otherwise its one run's own checks.
constexpr std::uint64_t FULL_CHECK_PIXELS = 1 << 16;
constexpr std::uint64_t SAMPLE_LARGE = 16;
// A -png run writes every row of the picture, the rows past a damaged file's end transparent, and
// the check inflates and compares each: its work follows the header's size, not the data. It is
// run for pictures of up to PNG_MOST_PIXELS stored pixels (sampled as above past
// FULL_CHECK_PIXELS), so that no input costs seconds of transparent rows.
constexpr std::uint64_t PNG_MOST_PIXELS = 1 << 20;
// A picture of more stored pixels than the library takes by default is not run (and is kept out
// of the corpus): the rows a valid file's repeats make follow the header, not the input's size.
constexpr std::uint64_t MOST_PIXELS = GEMIMG_DEFAULT_LIMIT;

// Raw output: counted, and its first `keep` bytes kept (the header, or with -plain as much as
// the plain output is checked against).
struct raw_sink {
  std::size_t keep = 64;
  std::size_t bytes = 0;
  std::string kept;
  std::uint64_t digest = FNV_BASIS;  // FNV-1a of every byte, to compare runs
  std::size_t mark = SIZE_MAX;       // the digest of the first `mark` bytes is kept too
  std::uint64_t marked = FNV_BASIS;
  bool digested = true;  // false where no run is compared with this one
};

// Plain output, read token by token as it comes and checked against the raw output.
struct plain_sink {
  const raw_sink* raw = nullptr;
  pnm_layout layout;  // of the raw output
  std::size_t header_tokens = 0;
  std::string token;
  std::size_t line = 0;     // characters on the current line
  std::size_t samples = 0;  // raster samples seen
};

// Messages: counted lines, the text kept.
struct message_sink {
  std::size_t lines = 0;
  std::string text;
};

// Sample `k` of the raw raster: a P4 bit (1 black) or a P6 byte.
ORACLE int raw_sample(const raw_sink& raw, const pnm_layout& layout, std::size_t k) {
  std::size_t at = layout.raster;
  int bit = -1;
  if (layout.magic == '4') {
    const auto width = static_cast<std::size_t>(layout.width);
    const std::size_t row = k / width, column = k % width;
    at += row * raw_row_bytes(layout) + column / 8;
    bit = 7 - static_cast<int>(column % 8);
  } else {
    at += k;
  }
  if (at >= raw.kept.size()) return -1;  // past what was kept: not checked
  const auto byte = static_cast<unsigned char>(raw.kept[at]);
  return bit < 0 ? byte : byte >> bit & 1;
}

ORACLE void end_token(plain_sink& s) {
  if (s.token.empty()) return;
  const pnm_layout& raw = s.layout;
  const std::size_t wanted_header = raw.magic == '4' ? 3 : 4;
  if (s.header_tokens < wanted_header) {
    const std::string expected[] = {raw.magic == '4' ? "P1" : "P3", std::to_string(raw.width),
                                    std::to_string(raw.height), std::to_string(raw.maxval)};
    if (s.token != expected[s.header_tokens]) broken("plain header differs from raw");
    ++s.header_tokens;
  } else {
    if (s.token.size() > 3) broken("plain sample too long");
    const int value = std::atoi(s.token.c_str());
    const int expected = raw_sample(*s.raw, raw, s.samples);
    if (expected >= 0 && value != expected) broken("plain sample differs from raw");
    ++s.samples;
  }
  s.token.clear();
}

ORACLE ssize_t plain_write(void* cookie, const char* data, std::size_t size) {
  plain_sink& s = *static_cast<plain_sink*>(cookie);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n' || c == ' ') {
      end_token(s);
      s.line = c == '\n' ? 0 : s.line + 1;
      continue;
    }
    if (++s.line > 70) broken("plain line over 70 characters");
    s.token += c;
    // P1 digits need no separators: each one is a sample.
    if (s.layout.magic == '4' && s.header_tokens >= 3) {
      if (c != '0' && c != '1') broken("plain bitmap byte not a digit");
      end_token(s);
    } else if (s.header_tokens > 0 && (c < '0' || c > '9')) {
      broken("plain byte not a digit");
    }
  }
  return static_cast<ssize_t>(size);
}

ORACLE std::uint64_t fnv(std::uint64_t digest, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    digest = (digest ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  }
  return digest;
}

ORACLE ssize_t raw_write(void* cookie, const char* data, std::size_t size) {
  raw_sink& s = *static_cast<raw_sink*>(cookie);
  if (s.kept.size() < s.keep) s.kept.append(data, std::min(size, s.keep - s.kept.size()));
  if (!s.digested) {
    s.bytes += size;
    return static_cast<ssize_t>(size);
  }
  // The digest of the first `mark` bytes, where this write reaches past them.
  const std::size_t before = s.bytes < s.mark ? std::min(size, s.mark - s.bytes) : 0;
  s.digest = fnv(s.digest, data, before);
  s.bytes += before;
  if (s.bytes == s.mark && before > 0) s.marked = s.digest;
  s.digest = fnv(s.digest, data + before, size - before);
  s.bytes += size - before;
  return static_cast<ssize_t>(size);
}

ORACLE ssize_t message_write(void* cookie, const char* data, std::size_t size) {
  message_sink& s = *static_cast<message_sink*>(cookie);
  s.lines += static_cast<std::size_t>(std::count(data, data + size, '\n'));
  if (s.text.size() < 4096) s.text.append(data, std::min<std::size_t>(size, 4096));
  return static_cast<ssize_t>(size);
}

template <typename Sink>
std::FILE* open_sink(Sink& sink, ssize_t (*write)(void*, const char*, std::size_t)) {
  const cookie_io_functions_t functions{nullptr, write, nullptr, nullptr};
  return fopencookie(&sink, "w", functions);
}

// The input as a memory stream: the bytes, and whether the run closed it.
struct memory_source {
  const std::vector<std::uint8_t>* body;
  std::size_t at = 0;
  bool closed = false;
};

ssize_t memory_read(void* cookie, char* into, std::size_t room) {
  memory_source& source = *static_cast<memory_source*>(cookie);
  const std::size_t count = std::min(room, source.body->size() - source.at);
  if (count > 0) std::memcpy(into, source.body->data() + source.at, count);
  source.at += count;
  return static_cast<ssize_t>(count);
}

int memory_close(void* cookie) {
  static_cast<memory_source*>(cookie)->closed = true;
  return 0;
}

// The input as a stream: a memory stream, or a file descriptor (a memfd) read with read(2),
// left in `fd`.
std::FILE* open_input(const std::vector<std::uint8_t>& body, bool descriptor, memory_source& memory,
                      int& fd) {
  if (descriptor) {
    fd = memfd_create("gemconv-fuzz", 0);
    if (fd < 0) broken("memfd_create");
    if (!body.empty() &&
        ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
      broken("memfd write");
    }
    ::lseek(fd, 0, SEEK_SET);
    return fdopen(fd, "rb");
  }
  const cookie_io_functions_t functions{memory_read, nullptr, nullptr, memory_close};
  return fopencookie(&memory, "rb", functions);
}

// One run with the given options; its output goes to `out`, its messages to `messages`. The
// run must close its input (and so its descriptor), as it closes its output.
int run_once(const std::vector<std::uint8_t>& body, bool descriptor, std::vector<std::string> words,
             std::FILE* out, message_sink* messages) {
  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  words.insert(words.begin(), "gemconv");
  std::vector<char*> argv = argv_of(words);
  std::FILE* err = messages != nullptr ? open_sink(*messages, message_write) : nowhere;
  memory_source memory{&body};
  int fd = -1;
  std::FILE* const input = open_input(body, descriptor, memory, fd);
  if (input == nullptr) broken("no input stream");
  const int status = run_gemconv(static_cast<int>(words.size()), argv.data(), input, out, err);
  if (err != nowhere) std::fclose(err);
  if (status != 0 && status != 1) broken("exit status");
  if (descriptor ? ::fcntl(fd, F_GETFD) != -1 : !memory.closed)
    broken("the run left its input open");
  return status;
}

#if defined(GEMCONV_FUZZ_PNG)
// PNG output, parsed as it comes: every chunk framed and its CRC checked, the IDAT data
// inflated a row at a time and each row compared with the -palette PNM's (as far as that was
// kept). Holds one chunk header, one row and the inflate window.
struct png_sink {
  const raw_sink* raw = nullptr;
  pnm_layout layout;                   // of the PNM output
  std::size_t at = 0;                  // bytes seen
  std::array<std::uint8_t, 8> head{};  // the signature, then each chunk's length and type
  std::size_t head_used = 0;
  std::uint32_t left = 0;  // body bytes still to come in this chunk
  std::uint8_t crc_bytes[4]{};
  std::size_t crc_used = 0;
  bool in_body = false, in_crc = false;
  std::uint32_t crc = 0;
  std::string type;
  std::vector<std::string> types;
  int bit_depth = 0;
  bool rgb = false;   // colour type 2, true colour: the row holds the samples themselves
  bool rgba = false;  // colour type 6: the same and alpha, a damaged true-colour or 8-plane file
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> alpha;  // tRNS: the first entries' alpha, the others opaque
  // The rows the PNM run wrote: past them (a damaged file's) every pixel is transparent.
  std::size_t good_rows = 0;
  std::vector<std::uint8_t> small;  // the body of IHDR, PLTE or tRNS, checked once whole
  z_stream inflater{};
  bool inflating = false, ended = false;
  std::vector<std::uint8_t> row;    // the filter byte, then the samples
  std::vector<std::uint8_t> above;  // the row before, its filter undone (zeros before the first)
  std::size_t row_used = 0;
  std::size_t rows = 0;
};

std::uint32_t be32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

// Undoes the row's filter in place, as PNG defines the five types.
ORACLE void unfilter_png_row(png_sink& s) {
  const std::uint8_t type = s.row[0];
  if (type > 4) broken("PNG row filter of no known type");
  const std::size_t left = s.rgba ? 4 : s.rgb ? 3 : 1, bytes = s.row.size() - 1;
  std::uint8_t* const row = s.row.data() + 1;
  for (std::size_t i = 0; i < bytes; ++i) {
    const int a = i >= left ? row[i - left] : 0, b = s.above[i];
    const int c = i >= left ? s.above[i - left] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
    row[i] = static_cast<std::uint8_t>(row[i] + predicted[type]);
  }
  std::copy(row, row + bytes, s.above.begin());
}

ORACLE void check_png_row(png_sink& s) {
  unfilter_png_row(s);
  const auto width = static_cast<std::size_t>(s.layout.width);
  const bool bitmap = s.layout.magic == '4';
  const int scale = bitmap ? 1 : 255 / static_cast<int>(s.layout.maxval);
  const auto depth = static_cast<std::size_t>(s.bit_depth);
  const bool shown = s.rows < s.good_rows;  // else transparent, past a damaged file's rows
  const std::size_t each = s.rgba ? 4 : 3;
  for (std::size_t x = 0; x < width && (s.rgb || s.rgba); ++x) {
    const std::uint8_t* const pixel = &s.row[1 + each * x];
    if (s.rgba && pixel[3] != (shown ? 255 : 0)) broken("PNG alpha is not the damage's");
    for (std::size_t c = 0; c < 3; ++c) {
      // A damaged 8-plane file's RGBA holds its palette's colours.
      const std::size_t k = s.rows * width + x;
      const int expected = raw_sample(*s.raw, s.layout, 3 * k + c);
      if (!shown && pixel[c] != 0) broken("PNG transparent pixel not zero");
      if (shown && expected >= 0 && pixel[c] != expected * scale) broken("PNG RGB differs");
    }
  }
  for (std::size_t x = 0; x < width && !s.rgb && !s.rgba; ++x) {
    const std::size_t bit = x * depth;
    const unsigned sample = s.row[1 + bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
    const std::size_t k = s.rows * width + x;
    if (s.palette.empty()) {                                 // a bitmap as grey, a set bit black
      const int expected = raw_sample(*s.raw, s.layout, k);  // 1 black, grey 0
      if (expected >= 0 && static_cast<int>(sample) != 1 - expected) broken("PNG grey differs");
      continue;
    }
    if (sample >= s.palette.size()) broken("PNG index past the palette");
    const bool opaque = sample >= s.alpha.size() || s.alpha[sample] == 255;
    if (opaque != shown) broken("PNG transparency is not the damage's");
    if (!shown) continue;
    if (bitmap) {  // a damaged bitmap's palette: 0 white, 1 black
      const int expected = raw_sample(*s.raw, s.layout, k);
      if (expected >= 0 && static_cast<int>(sample) != expected) broken("PNG bitmap differs");
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      const int expected = raw_sample(*s.raw, s.layout, 3 * k + c);
      if (expected >= 0 && s.palette[sample][c] != expected * scale) broken("PNG colour differs");
    }
  }
  ++s.rows;
}

ORACLE void png_body(png_sink& s, const std::uint8_t* data, std::size_t size) {
  s.crc = static_cast<std::uint32_t>(crc32(s.crc, data, static_cast<uInt>(size)));
  if (s.type == "IHDR" || s.type == "PLTE" || s.type == "tRNS") {
    s.small.insert(s.small.end(), data, data + size);
  } else if (s.type == "IDAT") {
    if (s.ended) broken("IDAT data after the end of the zlib stream");
    s.inflater.next_in = const_cast<std::uint8_t*>(data);
    s.inflater.avail_in = static_cast<uInt>(size);
    while (s.inflater.avail_in != 0 && !s.ended) {
      s.inflater.next_out = s.row.data() + s.row_used;
      s.inflater.avail_out = static_cast<uInt>(s.row.size() - s.row_used);
      const int result = inflate(&s.inflater, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) broken("PNG data does not inflate");
      s.row_used = s.row.size() - s.inflater.avail_out;
      if (s.row_used == s.row.size()) {
        if (s.rows >= static_cast<std::size_t>(s.layout.height)) broken("PNG rows past the height");
        check_png_row(s);
        s.row_used = 0;
      }
      s.ended = result == Z_STREAM_END;
    }
    if (s.inflater.avail_in != 0) broken("PNG data past the end of the zlib stream");
  }
}

// A chunk's CRC has come: check it, and act on the small chunks held whole.
ORACLE void png_chunk_done(png_sink& s) {
  if (be32(s.crc_bytes) != s.crc) broken("PNG chunk CRC");
  s.types.push_back(s.type);
  if (s.type == "IHDR") {
    if (s.small.size() != 13 || be32(s.small.data()) != s.layout.width ||
        be32(s.small.data() + 4) != s.layout.height) {
      broken("PNG size differs from the PNM's");
    }
    s.bit_depth = s.small[8];
    const bool grey = s.small[9] == 0;
    s.rgb = s.small[9] == 2;
    s.rgba = s.small[9] == 6;
    const bool damaged = s.good_rows < static_cast<std::size_t>(s.layout.height);
    // A damaged file's PNG holds a transparent pixel: a bitmap's is a palette, true colour's
    // (and a full palette's) RGBA.
    if ((!grey && !s.rgb && !s.rgba && s.small[9] != 3) || (grey && s.layout.magic != '4') ||
        (grey && (s.bit_depth != 1 || damaged)) || ((s.rgb || s.rgba) && s.bit_depth != 8) ||
        (s.rgba && !damaged) || (s.rgb && damaged)) {
      broken("PNG colour type");
    }
    const std::size_t samples = s.rgb ? 3 : s.rgba ? 4 : 1;
    const std::size_t bytes = (static_cast<std::size_t>(s.layout.width) * samples *
                                   static_cast<std::size_t>(s.bit_depth) +
                               7) /
                              8;
    s.row.assign(1 + bytes, 0);
    s.above.assign(bytes, 0);
    if (inflateInit(&s.inflater) != Z_OK) broken("inflateInit");
    s.inflating = true;
  } else if (s.type == "PLTE") {
    if (s.small.size() % 3 != 0 || s.small.size() > 3u << s.bit_depth) broken("PLTE size");
    for (std::size_t i = 0; i < s.small.size(); i += 3) {
      s.palette.push_back({s.small[i], s.small[i + 1], s.small[i + 2]});
    }
  } else if (s.type == "tRNS") {
    if (s.palette.empty() || s.small.size() > s.palette.size()) broken("tRNS size");
    s.alpha = s.small;
    // Every entry opaque but the last, the damage's, which a whole file does not have.
    if (s.good_rows >= static_cast<std::size_t>(s.layout.height) ||
        s.alpha.size() != s.palette.size() || s.alpha.back() != 0 ||
        std::count(s.alpha.begin(), s.alpha.end(), std::uint8_t{255}) !=
            static_cast<std::ptrdiff_t>(s.alpha.size() - 1)) {
      broken("tRNS is not the damage's");
    }
  } else if (s.type == "IEND" && !s.ended) {
    broken("IEND before the zlib stream ended");
  }
}

ORACLE ssize_t png_write(void* cookie, const char* bytes, std::size_t size) {
  png_sink& s = *static_cast<png_sink*>(cookie);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
  std::size_t i = 0;
  while (i < size) {
    if (!s.types.empty() && s.types.back() == "IEND") broken("bytes after IEND");
    if (s.at < 8) {
      constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      if (data[i] != signature[s.at]) broken("PNG signature");
      ++s.at, ++i;
      continue;
    }
    if (s.in_crc) {
      s.crc_bytes[s.crc_used++] = data[i++];
      ++s.at;
      if (s.crc_used == 4) {
        png_chunk_done(s);
        s.in_crc = false, s.crc_used = 0;
      }
      continue;
    }
    if (s.in_body) {
      const std::size_t n = std::min<std::size_t>(s.left, size - i);
      png_body(s, data + i, n);
      s.left -= static_cast<std::uint32_t>(n), i += n, s.at += n;
      if (s.left == 0) s.in_body = false, s.in_crc = true;
      continue;
    }
    s.head[s.head_used++] = data[i++];
    ++s.at;
    if (s.head_used < 8) continue;
    s.head_used = 0;
    s.left = be32(s.head.data());
    s.type.assign(reinterpret_cast<const char*>(s.head.data() + 4), 4);
    const bool first = s.types.empty();
    if ((s.type == "IHDR") != first) broken("PNG chunk order");
    if (s.type != "IHDR" && s.type != "PLTE" && s.type != "tRNS" && s.type != "pHYs" &&
        s.type != "IDAT" && s.type != "IEND") {
      broken("PNG chunk of another kind");
    }
    if (s.type != "IDAT" && s.left > 3 * 256) broken("PNG small chunk too long");
    s.small.clear();
    s.crc = static_cast<std::uint32_t>(crc32(0, s.head.data() + 4, 4));
    if (s.left == 0) {
      s.in_crc = true;
    } else {
      s.in_body = true;
    }
  }
  return static_cast<ssize_t>(size);
}

// Runs -png on the input and checks it against the -palette PNM run `raw` of the same input.
// `layout` is null when the PNM run wrote nothing: the PNG run must then fail as it did.
void check_png(const std::vector<std::uint8_t>& body, bool descriptor,
               std::vector<std::string> words, const raw_sink& raw, const pnm_layout* layout,
               int status, const message_sink& messages, bool debug) {
  png_sink png;
  png.raw = &raw;
  if (layout != nullptr) {
    png.layout = *layout;
    // A failed PNM run wrote its whole rows before the damage; the PNG shows them, then the rest
    // of the picture transparent.
    const std::size_t row_bytes = raw_row_bytes(*layout);
    png.good_rows = status == 0 || row_bytes == 0 ? static_cast<std::size_t>(layout->height)
                                                  : (raw.bytes - layout->raster) / row_bytes;
  }
  message_sink png_messages;
  words.push_back("-png");
  const int png_status =
      run_once(body, descriptor, words, open_sink(png, png_write), debug ? nullptr : &png_messages);
  if (png.inflating) inflateEnd(&png.inflater);
  if (layout != nullptr && (layout->width == 0 || layout->height == 0)) {
    if (png_status != 1 || png.at != 0) broken("PNG of an empty picture");
    if (!debug && png_messages.lines != 1) broken("PNG of an empty picture: one message");
    return;
  }
  if (png_status != status) broken("PNG status differs from PNM");
  if (!debug && png_messages.text != messages.text) broken("PNG message differs from PNM");
  if (layout == nullptr) {
    if (png.at != 0) broken("PNG output where the PNM run wrote none");
    return;
  }
  if (png.in_body || png.in_crc || png.head_used != 0 || png.at < 8)
    broken("PNG cut inside a chunk");
  // Whole, damaged or not: every row of the picture, then IEND.
  if (png.types.empty() || png.types.back() != "IEND") broken("PNG without its IEND");
  if (png.rows != static_cast<std::size_t>(layout->height) || png.row_used != 0)
    broken("PNG holds other rows");
}
#endif

// What the library's stored reading makes of the input, read from a buffer: whether it takes
// the header and its info, then with every row decoded (or up to where the decode stopped) the
// rows, the records clipped at a line end and the bytes taken.
struct stored_facts {
  bool header = false;
  gemimg_info info{};
  bool decoded = false;
  std::uint32_t rows = 0, clipped = 0;
  std::uint64_t offset = 0;
};

struct decoder_free {
  void operator()(gemimg_decoder* decoder) const { gemimg_decoder_free(decoder); }
};

stored_facts stored_reading(const std::vector<std::uint8_t>& body) {
  stored_facts facts;
  const std::unique_ptr<gemimg_decoder, decoder_free> owner(gemimg_decoder_new());
  gemimg_decoder* const d = owner.get();
  static const std::uint8_t nothing = 0;  // the buffer of an empty input
  if (d == nullptr ||
      gemimg_set_buffer(d, body.empty() ? &nothing : body.data(), body.size()) != GEMIMG_OK) {
    broken("no decoder");
  }
  facts.info.size = sizeof facts.info;
  gemimg_set_limit(d, 0);  // as the programs read: any size
  int status = gemimg_read_info(d, &facts.info);
  facts.header = status == GEMIMG_OK;
  const std::uint32_t kind = facts.info.kind;
  const std::uint32_t layout = kind == GEMIMG_KIND_BITMAP ? GEMIMG_LAYOUT_BITS
                               : kind == GEMIMG_KIND_RGB  ? GEMIMG_LAYOUT_RGB8
                                                          : GEMIMG_LAYOUT_INDICES;
  std::uint32_t repeats = 1;
  while (status == GEMIMG_OK && repeats > 0) {
    const void* row = nullptr;
    status = gemimg_decode_row(d, layout, &row, &repeats);
  }
  facts.decoded = status == GEMIMG_OK;
  facts.rows = gemimg_rows_done(d);
  facts.clipped = gemimg_records_clipped(d);
  facts.offset = gemimg_bytes_read(d);
  return facts;
}

// Whether -palette must read the file's planes as the classic reading does: one or four planes,
// and a kind of file (told from its words) whose planes the stored reading takes as the plain
// header's: the plain header, the 9-word colour header, or grey levels of one plane (a bitmap)
// under the 9-word header or, with version 1 and colour model 0, the XIMG tag. Every other
// kind stores colours, true colour, or a tag that takes any version.
bool reads_as_classic(const std::vector<std::uint8_t>& body) {
  const std::optional<int> planes = gem_kinds::word(body, 2);
  if (planes != 1 && planes != 4) return false;
  switch (gem_kinds::variant_of(body)) {
    case GEMIMG_VARIANT_PLAIN:
    case GEMIMG_VARIANT_NINE_WORD_COLOUR:
      return true;
    case GEMIMG_VARIANT_NINE_WORD_GREY:
      return planes == 1;
    case GEMIMG_VARIANT_XIMG_GREY:
      return planes == 1 && gem_kinds::word(body, 0) == 1 && gem_kinds::word(body, 10) == 0;
    default:
      return false;
  }
}

// The classic reading's refusals of a record that runs past its line, which the stored reading
// clips instead.
bool refuses_a_long_record(const std::string& message) {
  return message == "gemconv: bad byte count\n" ||
         message == "gemconv: bad solid run repeat count\n" ||
         message == "gemconv: bad pattern repeat count\n";
}

// A run of -palette on a file whose planes it reads as the classic reading does, against the
// classic reading's run before it: the same bytes, message and status where the stored reading
// clipped no record; where it clipped one, the classic reading stops at the first with its
// refusal, and its output is the start of -palette's.
void check_as_classic(const std::vector<std::uint8_t>& body, const raw_sink& classic,
                      int classic_status, const message_sink& classic_messages, const raw_sink& raw,
                      int status, const message_sink& messages, bool debug) {
  if (classic_status == status && classic.bytes == raw.bytes && classic.digest == raw.digest &&
      (debug || classic_messages.text == messages.text)) {
    return;
  }
  if (stored_reading(body).clipped == 0) {
    broken("-palette changed a file whose planes it reads as the classic reading, clipping none");
  }
  if (classic_status != 1 || raw.bytes < classic.bytes || raw.marked != classic.digest) {
    broken("-palette clipped a record, but the classic output is not the start of its output");
  }
  if (!debug && !refuses_a_long_record(classic_messages.text)) {
    broken("-palette clipped a record, but the classic reading stopped for another reason");
  }
}

// The header's kind as -info and -json name it: its tag, or "GEM image".
std::string tag_text(const std::vector<std::uint8_t>& body) {
  for (const char* tag : {"XIMG", "TIMG", "STTT"}) {
    if (gem_kinds::tagged(body, tag)) return tag;
  }
  return "GEM image";
}

// What -info and -json say in parentheses of the kind of file: from the target's own reading
// of the header's words, with the palette's levels and the lines' rounding the library found.
std::string variant_text(const std::vector<std::uint8_t>& body, const gemimg_info& info) {
  const bool ste = info.palette_kind == GEMIMG_PALETTE_STE;
  switch (gem_kinds::variant_of(body)) {
    case GEMIMG_VARIANT_XIMG:
      return info.palette_kind == GEMIMG_PALETTE_XIMG_1020 ? "levels to 1020" : "";
    case GEMIMG_VARIANT_XIMG_GREY:
      return "grey, no palette";
    case GEMIMG_VARIANT_XIMG_TRUE_COLOUR:
      return "true colour, lines rounded to " + std::to_string(info.line_rounding);
    case GEMIMG_VARIANT_ST_TAG:
      return ste ? "STe palette" : "ST palette";
    case GEMIMG_VARIANT_ST_HEADER:
      return ste ? "STe palette, 25-word header" : "ST palette, 25-word header";
    case GEMIMG_VARIANT_TIMG:
      return "15 bits";
    case GEMIMG_VARIANT_NINE_WORD_TRUE_COLOUR:
      return "true colour, 9-word header";
    case GEMIMG_VARIANT_NINE_WORD_GREY:
      return "grey, 9-word header";
    case GEMIMG_VARIANT_NINE_WORD_COLOUR:
      return "colour, 9-word header";
    default:
      return "";
  }
}

bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

// The -json or -info line beside the -palette run (`layout` null where that run wrote nothing,
// `rows` the rows it wrote, `message` its message): one line alone and the status it says.
// Where -palette refused the header, the line says it fails as it did (or, for no GEM header,
// that it is none). Where it took it: the kind of file, what -palette writes, ok exactly where
// that run succeeded, the records clipped, and the message, row and byte where it stopped, as
// the library's decode of the same bytes has them.
void check_facts(const std::vector<std::uint8_t>& body, bool descriptor, bool text, int status,
                 const std::string& message, const pnm_layout* layout, std::size_t rows) {
  raw_sink facts;
  facts.keep = 1 << 16;
  facts.digested = false;
  message_sink facts_messages;
  const int facts_status = run_once(body, descriptor, {text ? "-info" : "-json"},
                                    open_sink(facts, raw_write), &facts_messages);
  const std::string& line = facts.kept;
  if (facts_messages.lines != 0 || std::count(line.begin(), line.end(), '\n') != 1 ||
      line.back() != '\n') {
    broken("-json or -info: not one line alone");
  }
  const bool not_gem = has(line, text ? "-: not a GEM image: " : "\"kind\": \"not a GEM image\"");
  const bool ok = text ? line.ends_with("; ok\n") || line.ends_with(" clipped at a line end\n")
                       : has(line, "\"ok\": true");
  if (ok != (facts_status == 0) || (not_gem && facts_status != 1)) {
    broken("-json or -info: the status is not the line's");
  }
  // The message without the program's name and the newline.
  const std::string said = message.size() > 10 ? message.substr(9, message.size() - 10) : "";
  const stored_facts stored = stored_reading(body);
  if (stored.header != (layout != nullptr)) broken("the library took another header");
  if (layout == nullptr) {
    const std::optional<int> words = gem_kinds::word(body, 1), version = gem_kinds::word(body, 0);
    const bool gem_header =
        body.size() >= 16 && words >= 8 && (version == 1 || tag_text(body) != "GEM image");
    if (not_gem ? gem_header
                : !has(line, text ? ", -palette: fails (" + said + "), -png: "
                                  : "\"palette\": {\"fails\": \"" + said + "\"}")) {
      broken("-json or -info: -palette's refusal of the header");
    }
    return;
  }
  if (facts_status != status || stored.decoded != (status == 0)) {
    broken("-json or -info: ok where -palette failed, or the other way");
  }
  if (layout->width > 0 && stored.rows != rows) broken("the library decoded other rows");
  const std::string writes =
      layout->magic == '4' ? "PBM" : "PPM maxval " + std::to_string(layout->maxval);
  const std::string variant = variant_text(body, stored.info);
  const std::string where =
      " at row " + std::to_string(stored.rows) + ", byte " + std::to_string(stored.offset);
  const std::uint32_t clipped = stored.clipped;
  bool right = false;
  if (text) {
    const std::string ending = status != 0    ? said + where
                               : clipped == 0 ? "ok"
                                              : std::to_string(clipped) +
                                                    (clipped == 1 ? " record" : " records") +
                                                    " clipped at a line end";
    right = line.starts_with("-: " + tag_text(body) +
                             (variant.empty() ? "" : " (" + variant + ")") + ", version ") &&
            has(line, ", -palette: " + writes + ", -png: ") && line.ends_with("; " + ending + "\n");
  } else {
    right = has(line, "\"kind\": \"" + tag_text(body) + "\", \"variant\": " +
                          (variant.empty() ? "null" : "\"" + variant + "\"") + ", ") &&
            has(line, "\"palette\": {\"writes\": \"" + writes + "\"}") &&
            has(line, "\"clipped\": " + std::to_string(clipped) +
                          ", \"message\": " + (status == 0 ? "null" : "\"" + said + "\"") +
                          ", \"row\": " + std::to_string(stored.rows) +
                          ", \"offset\": " + std::to_string(stored.offset) + "}");
  }
  if (!right) {
    broken(text ? "-info says otherwise than the -palette run"
                : "-json says otherwise than the -palette run");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t options = size > 0 ? data[size - 1] : 0;
  const std::vector<std::uint8_t> body(data, data + (size > 0 ? size - 1 : 0));
  const bool debug = (options & 1) != 0, descriptor = (options & 4) != 0;
  // Large pictures meet the second runs on one input in SAMPLE_LARGE.
  const std::uint64_t stored_pixels =
      std::uint64_t(std::uint16_t(gem_kinds::word(body, 6).value_or(0))) *
      std::uint16_t(gem_kinds::word(body, 7).value_or(0));
  // The size a header can have: a negative width or height is refused before any row.
  const auto size_word = [&](std::size_t index) {
    return std::uint64_t(std::max(0, gem_kinds::word(body, index).value_or(0)));
  };
  const std::uint64_t taken_pixels = size_word(6) * size_word(7);
  if (taken_pixels > MOST_PIXELS) return -1;
  const bool full = stored_pixels <= FULL_CHECK_PIXELS ||
                    fnv(FNV_BASIS, reinterpret_cast<const char*>(data), size) % SAMPLE_LARGE == 0;
  const bool palette = (options & 8) != 0;
  const bool png = (options & 16) != 0 && full && taken_pixels <= PNG_MOST_PIXELS;
  const bool plain = (options & 2) != 0 && full;
  std::vector<std::string> words;
  if (debug) words.push_back("-debug");

  // Where -palette reads the planes as the classic reading does, the classic run first: the
  // -palette run keeps the digest of as many bytes as it wrote.
  const bool as_classic = palette && full && reads_as_classic(body);
  raw_sink classic;
  message_sink classic_messages;
  int classic_status = 0;
  if (as_classic) {
    classic_status = run_once(body, descriptor, words, open_sink(classic, raw_write),
                              debug ? nullptr : &classic_messages);
  }
  if (palette || (options & 16) != 0) words.push_back("-palette");

  raw_sink raw;
  if (plain || png) raw.keep = RAW_KEPT;
  raw.digested = as_classic;
  if (as_classic) raw.mark = classic.bytes;
  message_sink messages;
  const int status =
      run_once(body, descriptor, words, open_sink(raw, raw_write), debug ? nullptr : &messages);
  if (!debug) {
    if (status == 0 && messages.lines != 0) broken("message after success");
    if (status == 1 && messages.lines != 1) broken("not exactly one message line");
  }
  if (as_classic) {
    check_as_classic(body, classic, classic_status, classic_messages, raw, status, messages, debug);
  }
  // -json, or with bit 2 -info, beside the -palette run.
  const bool facts = (options & 32) != 0 && palette && (options & 16) == 0 && !debug && full;
  if (raw.bytes == 0) {
    if (status == 0) broken("success without output");
    if (facts) check_facts(body, descriptor, descriptor, status, messages.text, nullptr, 0);
#if defined(GEMCONV_FUZZ_PNG)
    if (png) check_png(body, descriptor, words, raw, nullptr, status, messages, debug);
#endif
    return 0;
  }
  pnm_layout layout;
  if (!parse_pnm_header(raw.kept, layout)) broken("unreadable PNM header");
  if (layout.magic != '4' && layout.magic != '6') broken("raw output of a plain kind");
  const std::size_t row = raw_row_bytes(layout);
  if (raw.bytes < layout.raster) broken("output shorter than its header");
  const std::size_t raster = raw.bytes - layout.raster;
  const auto height = static_cast<std::size_t>(layout.height);
  if (status == 0 && raster != row * height) broken("complete output disagrees with its header");
  if (row != 0 && (raster % row != 0 || raster / row > height)) {
    broken("partial output is not whole rows");
  }
  if (facts) {
    check_facts(body, descriptor, descriptor, status, messages.text, &layout,
                row == 0 ? 0 : raster / row);
  }
#if defined(GEMCONV_FUZZ_PNG)
  if (png) check_png(body, descriptor, words, raw, &layout, status, messages, debug);
#endif
  if (!plain) return 0;

  // The same input once more, plain: the same status, message, header and samples.
  plain_sink text;
  text.raw = &raw;
  text.layout = layout;
  message_sink plain_messages;
  words.push_back("-plain");
  const int plain_status = run_once(body, descriptor, words, open_sink(text, plain_write),
                                    debug ? nullptr : &plain_messages);
  end_token(text);
  if (plain_status != status) broken("plain status differs from raw");
  if (text.header_tokens != (layout.magic == '4' ? 3u : 4u)) broken("plain header incomplete");
  if (!debug && plain_messages.text != messages.text) broken("plain message differs from raw");
  const std::size_t per_pixel = layout.magic == '4' ? 1 : 3;
  const std::size_t raw_rows = row == 0 ? height : raster / row;
  if (text.samples != raw_rows * static_cast<std::size_t>(layout.width) * per_pixel) {
    broken("plain output holds other rows than raw");
  }
  return 0;
}
