// libgemimg on eight threads at once, each with its own decoders and encodes: every example and
// two pictures made here (1000 x 1000 in twelve colours, and true colour), decoded in each layout
// they take, from a buffer and through a read callback, written as PNG, and the two pictures
// encoded, must give what the same calls give one at a time. The PNG writer and the encoder use
// helper threads of their own; the ThreadSanitizer build runs this test alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gemimg.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// What one call made: its status, its message and its bytes (rows, a PNG or a GEM file).
struct result {
  int status = -1;
  std::string message;
  bytes out;
  bool operator==(const result&) const = default;
};

struct picture {
  std::uint32_t width = 0, height = 0;
  bytes rgb;
};

int append(void* user, const void* data, std::size_t count) {
  auto& out = *static_cast<bytes*>(user);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + count);
  return 0;
}

// A read callback handing the file over in pieces of 1 to 61 bytes.
struct pieces {
  const bytes* file;
  std::size_t at = 0;
};

std::int64_t read_pieces(void* user, void* into, std::size_t room) {
  auto& source = *static_cast<pieces*>(user);
  const std::size_t n = std::min({room, source.file->size() - source.at, 1 + source.at % 61});
  std::memcpy(into, source.file->data() + source.at, n);
  source.at += n;
  return static_cast<std::int64_t>(n);
}

struct decoder_free {
  void operator()(gemimg_decoder* decoder) const { gemimg_decoder_free(decoder); }
};

// Rows pulled 64 at a time, or (`layout` -1) the PNG.
result decode(const bytes& file, bool from_pieces, gemimg_reading reading, int layout) {
  std::unique_ptr<gemimg_decoder, decoder_free> owned(gemimg_decoder_new());
  gemimg_decoder* d = owned.get();
  pieces source{&file};
  if (from_pieces) {
    gemimg_set_reader(d, read_pieces, &source);
  } else {
    gemimg_set_buffer(d, file.data(), file.size());
  }
  gemimg_set_reading(d, reading);
  result r;
  gemimg_info info{};
  info.size = sizeof info;
  if (gemimg_read_info(d, &info) == GEMIMG_OK) {
    if (layout < 0) {
      gemimg_write_png(d, append, &r.out);
    } else {
      const auto named = static_cast<gemimg_layout>(layout);
      const std::size_t row = gemimg_row_bytes(&info, named);
      std::vector<std::uint8_t> rows(64 * std::max<std::size_t>(row, 1));
      std::uint32_t done = 0;
      do {
        if (gemimg_decode_rows(d, named, rows.data(), rows.size(), row, 64, &done) != GEMIMG_OK)
          break;
        r.out.insert(r.out.end(), rows.begin(),
                     rows.begin() + static_cast<std::ptrdiff_t>(done * row));
      } while (done == 64);
    }
  }
  r.status = gemimg_status_of(d);
  r.message = gemimg_message(d);
  return r;
}

result encode(const picture& p, bool true_colour) {
  gemimg_encode_options options{};
  options.size = sizeof options;
  options.true_colour = true_colour ? 1 : 0;
  gemimg_encode_result outcome{};
  outcome.size = sizeof outcome;
  result r;
  r.status = gemimg_encode_rgb8(p.rgb.data(), 3 * std::size_t{p.width}, p.width, p.height, &options,
                                append, &r.out, &outcome);
  r.message = outcome.message;
  return r;
}

// 1000 x 1000 in twelve colours: bands that cross, so that runs of every length occur.
picture twelve_colours() {
  picture p{1000, 1000, {}};
  p.rgb.resize(3 * 1000 * 1000);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint32_t c = (x / 37 + y / 23 * 3 + (x * y >> 11)) % 12;
      std::uint8_t* at = &p.rgb[3 * (y * p.width + x)];
      at[0] = static_cast<std::uint8_t>(c * 21);
      at[1] = static_cast<std::uint8_t>(255 - c * 17);
      at[2] = static_cast<std::uint8_t>(c % 3 * 120);
    }
  }
  return p;
}

picture gradient() {
  picture p{300, 200, {}};
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      p.rgb.push_back(static_cast<std::uint8_t>(x));
      p.rgb.push_back(static_cast<std::uint8_t>(y));
      p.rgb.push_back(static_cast<std::uint8_t>(x ^ y));
    }
  }
  return p;
}

bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct job {
  std::string name;
  std::function<result()> run;
};

TEST(GemimgThreads, EightThreadsGiveWhatOneGives) {
  std::vector<std::pair<std::string, bytes>> files;
  for (const auto& entry : std::filesystem::directory_iterator(GEMCONV_EXAMPLES)) {
    if (entry.path().extension() == ".img") {
      files.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 3u) << "the examples in " << GEMCONV_EXAMPLES;

  const picture colours = twelve_colours(), true_colour = gradient();
  const result colours_gem = encode(colours, false), true_gem = encode(true_colour, true);
  ASSERT_EQ(colours_gem.status, GEMIMG_OK) << colours_gem.message;
  ASSERT_EQ(true_gem.status, GEMIMG_OK) << true_gem.message;
  files.emplace_back("twelve colours", colours_gem.out);
  files.emplace_back("true colour", true_gem.out);
  // The decodes below are of the right pictures: each encoded picture decodes to its pixels.
  ASSERT_EQ(decode(colours_gem.out, false, GEMIMG_READING_STORED, GEMIMG_LAYOUT_RGB8).out,
            colours.rgb);
  ASSERT_EQ(decode(true_gem.out, true, GEMIMG_READING_STORED, GEMIMG_LAYOUT_RGB8).out,
            true_colour.rgb);

  std::vector<job> jobs;
  for (const auto& [name, file] : files) {
    const bytes* data = &file;
    for (int layout = GEMIMG_LAYOUT_RGB8; layout <= GEMIMG_LAYOUT_SAMPLES; ++layout) {
      const bool from_pieces = jobs.size() % 2 == 1;
      jobs.push_back({name + " layout " + std::to_string(layout),
                      [=] { return decode(*data, from_pieces, GEMIMG_READING_STORED, layout); }});
    }
    jobs.push_back({name + " classic", [=] {
                      return decode(*data, true, GEMIMG_READING_CLASSIC, GEMIMG_LAYOUT_RGB8);
                    }});
    jobs.push_back(
        {name + " PNG", [=] { return decode(*data, false, GEMIMG_READING_STORED, -1); }});
  }
  jobs.push_back({"encode twelve colours", [&] { return encode(colours, false); }});
  jobs.push_back({"encode true colour", [&] { return encode(true_colour, true); }});

  std::vector<result> alone;
  for (const job& j : jobs) alone.push_back(j.run());
  // Each file decodes in the layouts its kind takes (the others are refused), and as PNG where
  // the library has it.
  std::size_t decoded = 0;
  for (const result& r : alone) decoded += r.status == GEMIMG_OK && !r.out.empty();
  EXPECT_GE(decoded, 3 * files.size());

  // Eight threads, released together, each running every job, starting at a different one.
  constexpr int THREADS = 8;
  std::vector<std::vector<result>> together(THREADS, std::vector<result>(jobs.size()));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < THREADS) std::this_thread::yield();
      for (std::size_t k = 0; k < jobs.size(); ++k) {
        const std::size_t i =
            (k + static_cast<std::size_t>(t) * jobs.size() / THREADS) % jobs.size();
        together[static_cast<std::size_t>(t)][i] = jobs[i].run();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const result& r = together[static_cast<std::size_t>(t)][i];
      EXPECT_TRUE(r == alone[i]) << jobs[i].name << " on thread " << t << ": status " << r.status
                                 << " (" << r.message << "), " << r.out.size() << " bytes; alone "
                                 << alone[i].status << " (" << alone[i].message << "), "
                                 << alone[i].out.size() << " bytes";
    }
  }
}

}  // namespace
