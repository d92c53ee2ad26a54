// Fuzz target for gemenc. With bit 0 of the first byte clear, the rest is shaped into a small
// picture of at most 256 colours (width, height, colours, maxval, then each pixel's colour),
// written as PNM, encoded, decoded with gemconv -palette, and every pixel compared with the
// colour it was given (exact for maxval 255, within one step otherwise); bits 1 to 4, where 1 to
// 8, ask for that many planes, which only too few for the colours may refuse, and where 9 ask
// for -truecolour, which nothing may refuse. With bit 0 set, the
// rest goes to gemenc as it is, as a PNM, PNG, JPEG or GIF file: the run must end in status 0 with
// a file that gemconv -palette reads without a message, or in status 1 with one message and nothing
// written; a picture whose header claims more than 2^18 pixels is not run. Anything else
// aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/encode_run.hpp"
#include "driver/run.hpp"
#include "fixture.hpp"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

struct result {
  int status;
  std::string out, err;
};

// One in-process run of `program` on `input` through memory streams.
template <typename Program>
result run(Program program, const char* name, std::vector<std::string> words,
           const std::string& input) {
  words.insert(words.begin(), name);
  std::vector<char*> argv = argv_of(words);
  char* out_text = nullptr;
  std::size_t out_size = 0;
  char* err_text = nullptr;
  std::size_t err_size = 0;
  std::FILE* out = open_memstream(&out_text, &out_size);
  std::FILE* err = open_memstream(&err_text, &err_size);
  std::FILE* in = input.empty() ? std::fopen("/dev/null", "rb")
                                : fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
  const int status = program(static_cast<int>(words.size()), argv.data(), in, out, err);
  std::fclose(err);  // out is closed by the run
  result r{status, std::string(out_text, out_size), std::string(err_text, err_size)};
  std::free(out_text);
  std::free(err_text);
  return r;
}

// The pixels a PNG (its IHDR), a GIF, a JPEG or a PNM header (past comments) claims, where it
// can be told; a picture claiming more than MOST_PIXELS is not run, so that every input's work
// is bounded.
constexpr std::uint64_t MOST_PIXELS = std::uint64_t{1} << 18;

std::uint64_t claimed_pixels(const std::uint8_t* data, std::size_t size) {
  const auto be32 = [&](std::size_t at) {
    return std::uint64_t{data[at]} << 24 | std::uint64_t{data[at + 1]} << 16 |
           std::uint64_t{data[at + 2]} << 8 | data[at + 3];
  };
  if (size >= 24 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') {
    return be32(16) * be32(20);
  }
  // A GIF's logical screen, little-endian; a JPEG's frame header (the first SOF marker's
  // height and width), found by walking the marker segments before it. A JPEG whose frame is
  // not found counts as too large: libjpeg may take the whole picture's memory up front.
  if (size >= 10 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') {
    return (std::uint64_t{data[6]} | std::uint64_t{data[7]} << 8) *
           (std::uint64_t{data[8]} | std::uint64_t{data[9]} << 8);
  }
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    std::size_t marker = 2;
    while (marker + 4 <= size && data[marker] == 0xFF) {
      const unsigned code = data[marker + 1];
      const std::size_t length = std::size_t{data[marker + 2]} << 8 | data[marker + 3];
      const bool frame =
          code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
      if (frame && marker + 9 <= size) {
        return (std::uint64_t{data[marker + 5]} << 8 | data[marker + 6]) *
               (std::uint64_t{data[marker + 7]} << 8 | data[marker + 8]);
      }
      marker += 2 + length;
    }
    return MOST_PIXELS + 1;
  }
  if (size < 2 || data[0] != 'P') return 0;
  std::size_t at = 2;
  std::uint64_t sizes[2] = {0, 0};
  for (std::uint64_t& value : sizes) {
    while (at < size && (data[at] == '#' || data[at] == ' ' || data[at] == '\t' ||
                         data[at] == '\n' || data[at] == '\r')) {
      if (data[at] == '#') {
        while (at < size && data[at] != '\n' && data[at] != '\r') ++at;
      } else {
        ++at;
      }
    }
    for (; at < size && data[at] >= '0' && data[at] <= '9' && value < (1u << 31); ++at) {
      value = value * 10 + (data[at] - '0');
    }
  }
  return sizes[0] * sizes[1];
}

std::size_t lines_of(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  if ((data[0] & 1) != 0) {
    if (claimed_pixels(data + 1, size - 1) > MOST_PIXELS) return -1;  // kept out of the corpus
    const result r = run(run_gemenc, "gemenc", {}, std::string(data + 1, data + size));
    if (r.status == 1 && (!r.out.empty() || lines_of(r.err) != 1)) broken("failure not alone");
    if (r.status == 0) {
      const result back = run(run_gemconv, "gemconv", {"-palette"}, r.out);
      if (back.status != 0 || !back.err.empty()) broken("gemconv refuses gemenc's file");
    } else if (r.status != 1) {
      broken("exit status");
    }
    return 0;
  }
  const int width = 1 + data[1] % 40, height = 1 + data[2] % 12;
  const std::size_t colours = 1 + data[3];
  static constexpr int MAXVALS[] = {255, 1, 3, 7, 15, 100, 1000, 65535};
  const int maxval = MAXVALS[data[4] % 8];
  std::size_t at = 5;
  const auto next = [&] { return at < size ? data[at++] : std::uint8_t{0}; };
  std::vector<std::array<int, 3>> palette(colours);
  for (std::array<int, 3>& c : palette) {
    for (int& v : c) v = static_cast<int>((next() << 8 | next()) % (maxval + 1));
  }
  std::string pnm = "P6\n";  // appended to: g++ 12 warns wrongly of "literal" + a string
  pnm += std::to_string(width);
  pnm += ' ';
  pnm += std::to_string(height);
  pnm += '\n';
  pnm += std::to_string(maxval);
  pnm += '\n';
  std::vector<std::size_t> chosen;
  for (int i = 0; i < width * height; ++i) {
    const std::size_t c = next() % colours;
    chosen.push_back(c);
    for (const int v : palette[c]) {
      if (maxval > 255) pnm += static_cast<char>(v >> 8);
      pnm += static_cast<char>(v);
    }
  }
  // Bits 1 to 4 of the first byte, where 1 to 8: -planes; where 9: -truecolour.
  const int planes = data[0] >> 1 & 15;
  std::vector<std::string> words;
  if (planes >= 1 && planes <= 8) words = {"-planes", std::to_string(planes)};
  if (planes == 9) words = {"-truecolour"};
  const result encoded = run(run_gemenc, "gemenc", words, pnm);
  if (encoded.status == 1 && !words.empty() && encoded.out.empty() && lines_of(encoded.err) == 1 &&
      encoded.err.find(" or more holds them") != std::string::npos) {
    return 0;  // too few planes asked for the colours
  }
  if (encoded.status != 0 || !encoded.err.empty()) broken("gemenc refused a small picture");
  const result back = run(run_gemconv, "gemconv", {"-palette"}, encoded.out);
  if (back.status != 0 || !back.err.empty()) broken("gemconv refuses gemenc's file");
  pnm_layout layout;
  if (!parse_pnm_header(back.out, layout) || layout.width != width || layout.height != height) {
    broken("the round trip changed the size");
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      int got = 0;
      if (layout.magic == '4') {
        const std::size_t row = i / static_cast<std::size_t>(width),
                          x = i % static_cast<std::size_t>(width);
        const auto byte = static_cast<unsigned char>(
            back.out[layout.raster + row * raw_row_bytes(layout) + x / 8]);
        got = (byte >> (7 - x % 8) & 1) != 0 ? 0 : 255;
      } else {
        got = static_cast<unsigned char>(back.out[layout.raster + 3 * i + k]) *
              (255 / static_cast<int>(layout.maxval));
      }
      const int want = (palette[chosen[i]][k] * 255 * 2 + maxval) / (2 * maxval);
      const int step =
          maxval == 255 || maxval == 1 || maxval == 3 || maxval == 7 || maxval == 15 ? 0 : 1;
      if (got < want - step || got > want + step) broken("the round trip changed a colour");
    }
  }
  return 0;
}
