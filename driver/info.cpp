// -info and -json: each file's header facts, what each reading of it would write, and whether
// every record decodes, found by the conversion's own header reader, output choice and decoder.
#include "driver/info.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/batch.hpp"
#include "driver/convert.hpp"
#include "driver/library_streams.hpp"

namespace {

constexpr int NO_MODEL = -1;
constexpr double MICRONS_PER_INCH = 25400.0;

// What one way of converting (gemconv, -palette, -png) would do with the header.
struct reading {
  bool ok = false;
  std::string text;  // what it writes, or the message it stops with
};

// What the header says, as the most accepting reading that took it read it.
struct header_facts {
  int width, height, planes, pattern_length;
  int pixel_width, pixel_height;  // as signed words: past 32767 they give no size
  int palette_entries;
};

// Everything a report line says of one file.
struct file_facts {
  std::string name;     // as the command line or the walk gives it, UTF-8 or not
  std::string refusal;  // why the file was not read, or why it is not a GEM image
  bool opened = false;
  bool gem = false;
  bool ximg = false;
  std::string tag;      // the header's kind: "GEM image", or its tag (XIMG, TIMG, STTT)
  std::string variant;  // what the stored reading makes of it, where it tells more
  int version = 1;
  int header_words = 0;
  int model = NO_MODEL;   // the XIMG colour model (0 to 65535), where the header holds one
  header_facts header{};  // as the most accepting reading that took it read it
  std::array<reading, 3> readings;
  bool decoded = false;       // every record read without a fault
  std::uint32_t clipped = 0;  // records clipped at a line end, as the stored reading does
  bool st_palette = false;    // the palette is Atari ST colour words
  std::string message;        // the decoder's, where it stopped
  int row = 0;                // the output rows complete before the decoder stopped
  std::uint64_t offset = 0;
};

int word_at(const std::vector<std::uint8_t>& bytes, std::size_t word) {
  const std::size_t at = 2 * word;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]));
}

// The bytes the header reader may read: the first two words, then the rest of the length the
// second gives (or fewer, where the input ends first).
std::vector<std::uint8_t> read_header_bytes(pm_input& input) {
  std::vector<std::uint8_t> bytes;
  const auto take = [&](std::size_t count) {
    while (count > 0) {
      const std::size_t wanted = std::min<std::size_t>(count, 4096);
      const std::span<const std::uint8_t> got = pm_readbytes(input, wanted);
      bytes.insert(bytes.end(), got.begin(), got.end());
      if (got.size() != wanted) return false;
      count -= wanted;
    }
    return true;
  };
  if (take(4)) {
    const int words = word_at(bytes, 1);
    if (words > 2) take(2 * static_cast<std::size_t>(words) - 4);
  }
  return bytes;
}

// PNG's depths: 1, 2, 4, 4, 8, 8, 8, 8 bits for 1 to 8 planes.
int png_bit_depth(std::uint32_t planes) {
  return planes <= 2 ? static_cast<int>(planes) : planes <= 4 ? 4 : 8;
}

std::string describe(const gemimg_info& info, bool png) {
  switch (info.kind) {
    case GEMIMG_KIND_BITMAP:
      return png ? "PNG 1-bit grey" : "PBM";
    case GEMIMG_KIND_FIXED:
    case GEMIMG_KIND_PALETTE:
    case GEMIMG_KIND_GREY:
      if (png) return "PNG " + std::to_string(png_bit_depth(info.planes)) + "-bit palette";
      return "PPM maxval " + std::to_string(info.maxval);
    case GEMIMG_KIND_RGB:
      return png ? "PNG 8-bit RGB" : "PPM maxval 255";
    case GEMIMG_KIND_REFUSED:
      break;
  }
  return "?";
}

header_facts facts_of(const gemimg_info& info) {
  return {static_cast<int>(info.stored_width),
          static_cast<int>(info.stored_height),
          static_cast<int>(info.planes),
          static_cast<int>(info.pattern_length),
          static_cast<std::int16_t>(info.pixel_width),
          static_cast<std::int16_t>(info.pixel_height),
          static_cast<int>(info.stored_entries)};
}

// Reads the header from a copy of its bytes as `options` has the conversion read it, and says
// what the conversion would write. Where `options` takes it, `header` is set.
reading read_as(const std::vector<std::uint8_t>& bytes, const run_options& options,
                header_facts& header) {
  if (options.png && !png_built()) return {false, "built without PNG output"};
  const decoder_owner decoder = new_decoder(options);
  gemimg_set_buffer(decoder.get(), bytes.data(), bytes.size());
  gemimg_info info{};
  info.size = sizeof info;
  const int status = gemimg_read_info(decoder.get(), &info);
  if (status == GEMIMG_ERROR_MEMORY) pm_error("out of memory");
  if (status != GEMIMG_OK) return {false, gemimg_message(decoder.get())};
  header = facts_of(info);
  if (options.png && (info.width == 0 || info.height == 0)) {
    return {false, "PNG cannot hold an empty image (" + std::to_string(info.width) + " x " +
                       std::to_string(info.height) + ")"};
  }
  std::string text = describe(info, options.png);
  if (info.repeat_columns > 1 || info.repeat_rows > 1) {
    // -square repeats columns or rows: the size written.
    text += " of " + std::to_string(info.width) + " x " + std::to_string(info.height);
  }
  return {true, text};
}

// The header's bytes, then the rest of the input: the file again from its start.
struct replayed_input {
  const std::vector<std::uint8_t>& header;
  std::size_t at;
  pm_input& rest;
};

std::int64_t read_replayed(void* user, void* into, std::size_t room) {
  auto& source = *static_cast<replayed_input*>(user);
  if (source.at < source.header.size()) {
    const std::size_t count = std::min(room, source.header.size() - source.at);
    std::memcpy(into, source.header.data() + source.at, count);
    source.at += count;
    return static_cast<std::int64_t>(count);
  }
  return read_program_input(&source.rest, into, room);
}

// Every row decoded, as the conversion decodes it, into a row that nothing reads. `row` counts
// the rows complete (without -square's repeats), `offset` the bytes the decoder took; false
// with the decoder's `message` where it stopped.
bool decode_all(const std::vector<std::uint8_t>& bytes, pm_input& input, bool palette,
                gemimg_info& info, file_facts& facts) {
  run_options options;
  options.palette = palette;
  const decoder_owner decoder = new_decoder(options);
  replayed_input source{bytes, 0, input};
  gemimg_set_reader(decoder.get(), read_replayed, &source);
  info = {};
  info.size = sizeof info;
  int status = gemimg_read_info(decoder.get(), &info);
  const std::uint32_t layout = info.kind == GEMIMG_KIND_BITMAP ? GEMIMG_LAYOUT_BITS
                               : info.kind == GEMIMG_KIND_RGB  ? GEMIMG_LAYOUT_RGB8
                                                               : GEMIMG_LAYOUT_INDICES;
  std::vector<std::uint8_t> line(status == GEMIMG_OK ? gemimg_row_bytes(&info, layout) : 0);
  for (std::uint32_t y = 0; status == GEMIMG_OK && y < info.height; ++y) {
    status = gemimg_decode_rows(decoder.get(), layout, line.data(), line.size(), line.size(), 1,
                                nullptr);
  }
  if (status == GEMIMG_ERROR_MEMORY) pm_error("out of memory");
  facts.row = static_cast<int>(gemimg_rows_done(decoder.get()));
  facts.offset = gemimg_bytes_read(decoder.get());
  facts.message = gemimg_message(decoder.get());
  facts.clipped = gemimg_records_clipped(decoder.get());
  return status == GEMIMG_OK;
}

// Whether the bytes begin a GEM header, whether or not a reading takes it: eight words, the
// length at least that, and version 1 or one of the tags that take any version.
bool is_gem_header(const std::vector<std::uint8_t>& bytes, const std::string& tag) {
  return bytes.size() >= 16 && word_at(bytes, 1) >= 8 &&
         (word_at(bytes, 0) == 1 || tag != "GEM image");
}

// The tag at word 8, where the header holds one that names a kind of file.
std::string tag_of(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 20 || word_at(bytes, 1) < 10) return "GEM image";
  for (const char* tag : {"XIMG", "TIMG", "STTT"}) {
    if (std::memcmp(bytes.data() + 16, tag, 4) == 0) return tag;
  }
  return "GEM image";
}

// What the stored reading makes of a header beyond its tag, as the line shows it.
std::string variant_text(const gemimg_info& info) {
  const bool ste = info.palette_kind == GEMIMG_PALETTE_STE;
  switch (info.variant) {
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

// The header's facts from its words, where no reading takes it.
header_facts raw_facts(const std::vector<std::uint8_t>& bytes) {
  return {word_at(bytes, 6),
          word_at(bytes, 7),
          word_at(bytes, 2),
          word_at(bytes, 3),
          word_at(bytes, 4),
          word_at(bytes, 5),
          0};
}

void examine(pm_input& input, bool square, file_facts& facts) {
  const std::vector<std::uint8_t> bytes = read_header_bytes(input);
  run_options plain;
  plain.square = square;
  run_options palette = plain;
  palette.palette = true;
  run_options png = plain;
  png.png = true;
  std::array<header_facts, 2> headers{};  // as gemconv and as -palette read it
  facts.readings = {read_as(bytes, plain, headers[0]), read_as(bytes, palette, headers[1]),
                    read_as(bytes, png, headers[1])};
  facts.tag = tag_of(bytes);
  const bool taken = facts.readings[0].ok || facts.readings[1].ok;
  if (!taken && !is_gem_header(bytes, facts.tag)) {
    facts.refusal = facts.readings[0].text;
    return;
  }
  facts.gem = true;
  facts.header = facts.readings[1].ok ? headers[1] : taken ? headers[0] : raw_facts(bytes);
  facts.version = word_at(bytes, 0);
  facts.header_words = word_at(bytes, 1);
  const std::size_t stored_words = bytes.size() / 2;
  facts.ximg = facts.header_words >= 10 && stored_words >= 10 &&
               std::memcmp(bytes.data() + 16, "XIMG", 4) == 0;
  if (facts.ximg && facts.header_words >= 11 && stored_words >= 11)
    facts.model = static_cast<std::uint16_t>(word_at(bytes, 10));  // 0 to 65535, as stored
  // The stored reading where it takes the file, or where neither does: its refusal says more.
  gemimg_info info{};
  info.size = sizeof info;
  facts.decoded = decode_all(bytes, input, facts.readings[1].ok || !taken, info, facts);
  if (facts.readings[1].ok) {
    facts.variant = variant_text(info);
    facts.st_palette =
        info.palette_kind == GEMIMG_PALETTE_ST || info.palette_kind == GEMIMG_PALETTE_STE;
  }
}

std::string dpi(int microns) {
  if (microns <= 0) return "-";
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f", MICRONS_PER_INCH / microns);
  return text.data();
}

std::string palette_text(const file_facts& facts) {
  if (facts.st_palette) {
    return "palette ST " + std::to_string(facts.header.palette_entries) + " entries";
  }
  if (facts.model == NO_MODEL) return "no palette";
  if (facts.model != 0) return "palette model " + std::to_string(facts.model);
  const int entries = facts.header.palette_entries;
  return entries > 0 ? "palette RGB " + std::to_string(entries) + " entries"
                     : "palette RGB, no entries";
}

// "ok", or how many records the stored reading clipped at a line end.
std::string clipped_text(std::uint32_t clipped) {
  if (clipped == 0) return "ok";
  return std::to_string(clipped) + (clipped == 1 ? " record" : " records") +
         " clipped at a line end";
}

std::string text_line(const file_facts& facts) {
  std::string line = pm_printable(facts.name.c_str()) + ": ";
  if (!facts.opened) return line + facts.refusal + "\n";
  if (!facts.gem) return line + "not a GEM image: " + facts.refusal + "\n";
  const header_facts& h = facts.header;
  line += facts.tag;
  if (!facts.variant.empty()) line += " (" + facts.variant + ")";
  line += ", version " + std::to_string(facts.version) + ", header " +
          std::to_string(facts.header_words) + " words, " + std::to_string(h.planes) +
          (h.planes == 1 ? " plane, " : " planes, ") + std::to_string(h.width) + " x " +
          std::to_string(h.height) + ", pixels " + std::to_string(h.pixel_width) + " x " +
          std::to_string(h.pixel_height) + " um (" + dpi(h.pixel_width) + " x " +
          dpi(h.pixel_height) + " dpi), pattern length " + std::to_string(h.pattern_length) + ", " +
          palette_text(facts);
  constexpr std::array<const char*, 3> names{"; gemconv: ", ", -palette: ", ", -png: "};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const reading& way = facts.readings[i];
    line += names[i] + (way.ok ? way.text : "fails (" + way.text + ")");
  }
  if (facts.decoded) return line + "; " + clipped_text(facts.clipped) + "\n";
  return line + "; " + facts.message + " at row " + std::to_string(facts.row) + ", byte " +
         std::to_string(facts.offset) + "\n";
}

// The length of the valid UTF-8 character at the start of `text`, or 0 where none starts.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned first = byte(0);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;   // no overlong forms
    if (first == 0xED) high = 0x9F;  // no surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < left ? static_cast<unsigned char>(bytes[at + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= left ? digits[group >> (18 - 6 * k) & 63] : '=';
    }
  }
  return out;
}

// A JSON string of `text`: UTF-8 as it is, control characters as \u escapes, and each byte
// that is not part of valid UTF-8 as the four characters \xHH.
std::string json_string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    const std::size_t length = utf8_length(text);
    if (length == 0) {
      out += {'\\', '\\', 'x', hex[c >> 4], hex[c & 15]};
    } else if (c == '"' || c == '\\') {
      out += {'\\', static_cast<char>(c)};
    } else if (c < 0x20 || c == 0x7F) {
      out += {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return out + "\"";
}

std::string json_dpi(int microns) {
  return microns <= 0 ? "null" : dpi(microns);
}

std::string json_line(const file_facts& facts) {
  std::string line = "{\"file\": " + json_string(facts.name);
  // A name that is not UTF-8 is also given as its bytes, which tell it from a name that holds
  // the text "\xHH" itself.
  if (!is_utf8(facts.name)) line += ", \"file_bytes\": \"" + base64(facts.name) + "\"";
  const auto add = [&](const char* key, const std::string& value) {
    line += std::string(", \"") + key + "\": " + value;
  };
  if (facts.opened) {
    add("kind", json_string(facts.gem ? facts.tag : "not a GEM image"));
  }
  if (!facts.gem) {
    add("ok", "false");
    add("message", json_string(facts.refusal));
    return line + "}\n";
  }
  const header_facts& h = facts.header;
  add("variant", facts.variant.empty() ? "null" : json_string(facts.variant));
  add("version", std::to_string(facts.version));
  add("header_words", std::to_string(facts.header_words));
  add("planes", std::to_string(h.planes));
  add("width", std::to_string(h.width));
  add("height", std::to_string(h.height));
  add("pixel_width", std::to_string(h.pixel_width));
  add("pixel_height", std::to_string(h.pixel_height));
  add("dpi_x", json_dpi(h.pixel_width));
  add("dpi_y", json_dpi(h.pixel_height));
  add("pattern_length", std::to_string(h.pattern_length));
  add("palette_model", facts.model == NO_MODEL ? "null"
                       : facts.model == 0      ? "\"RGB\""
                                               : std::to_string(facts.model));
  add("palette_entries", std::to_string(h.palette_entries));
  constexpr std::array<const char*, 3> keys{"gemconv", "palette", "png"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const reading& way = facts.readings[i];
    add(keys[i],
        std::string("{\"") + (way.ok ? "writes" : "fails") + "\": " + json_string(way.text) + "}");
  }
  add("ok", facts.decoded ? "true" : "false");
  add("clipped", std::to_string(facts.clipped));
  add("message", facts.decoded ? "null" : json_string(facts.message));
  add("row", std::to_string(facts.row));
  add("offset", std::to_string(facts.offset));
  return line + "}\n";
}

struct stream_closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// Reads one file (`name` "-" for `std_in`) and writes its line. Returns whether it is ok.
bool report(const std::string& name, bool json, bool square, std::FILE* std_in, std::FILE* output) {
  file_facts facts;
  facts.name = name;
  const bool from_std_in = name == "-";
  if (from_std_in) pm_refuseterminals(std_in, nullptr);
  int error_number = 0;
  pm_input input = from_std_in ? pm_wrapinput(std_in) : pm_tryopenr(name.c_str(), error_number);
  if (input.file == nullptr) {
    facts.refusal = std::strerror(error_number);
  } else {
    facts.opened = true;
    examine(input, square, facts);
    if (!from_std_in) pm_close(input);
  }
  const std::string line = json ? json_line(facts) : text_line(facts);
  pm_writebytes(output, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  return facts.decoded;
}

}  // namespace

int report_files(std::span<char* const> paths, bool json, bool square, std::FILE* std_in,
                 std::FILE* output) {
  // Standard input, once a report has chosen it, is closed when the reports end, however they
  // end, as the conversion closes the input it chose: a caller that runs many reports in one
  // process keeps no descriptor of them. A "-" named twice reads on from where the first left.
  std::unique_ptr<std::FILE, stream_closer> chosen_std_in;
  const auto report_std_in = [&] {
    if (!chosen_std_in) chosen_std_in.reset(std_in);
    return report("-", json, square, std_in, output);
  };
  if (paths.empty()) return report_std_in() ? 0 : 1;
  bool all_ok = true;
  for (char* const& path : paths) {
    if (std::strcmp(path, "-") == 0) {
      all_ok = report_std_in() && all_ok;
      continue;
    }
    const found_inputs found = find_inputs({&path, 1});
    for (const std::string& failure : found.failures) pm_message("%s", failure.c_str());
    all_ok = all_ok && found.failures.empty();
    for (const found_input& file : found.files) {
      all_ok = report(utf8_path(file.path), json, square, std_in, output) && all_ok;
    }
  }
  return all_ok ? 0 : 1;
}
