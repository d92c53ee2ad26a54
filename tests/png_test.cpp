// The PNG writer's image data in pieces: the same bytes whichever thread compresses which
// piece and in whatever order the threads meet, a zlib stream that inflates to the rows once
// each row's filter is undone, and the filter each kind of row gets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "png/png_writer.hpp"

namespace {

constexpr std::uint32_t WIDTH = 3000;   // bytes a row at 8 bits
constexpr std::uint32_t HEIGHT = 1100;  // some 3.3 MB: four pieces, the last part-filled

// Rows that deflate neither to nothing nor not at all: runs, noise and rows seen before.
std::vector<std::uint8_t> row_of(std::uint32_t y) {
  std::vector<std::uint8_t> row(WIDTH);
  std::uint32_t seed = y / 3 * 2654435761u + 1;
  for (std::uint32_t x = 0; x < WIDTH; ++x) {
    seed = seed * 1103515245u + 12345u;
    row[x] = x % 400 < 150 ? static_cast<std::uint8_t>(x / 50 + y % 7)
                           : static_cast<std::uint8_t>(seed >> 28);
  }
  return row;
}

png_header header_of(std::uint32_t height) {
  png_header h{WIDTH, height, 8, png_colour::palette, {}};
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    h.palette.push_back({v, v, v});
  }
  return h;
}

// The file of `rows` rows written with `threading`, finished or abandoned after them.
std::string write_png(png_threading threading, std::uint32_t rows, bool finish) {
  const temp_file file;
  std::FILE* out = file.open("wb");
  {
    png_writer png = png_begin(out, header_of(HEIGHT), threading);
    for (std::uint32_t y = 0; y < rows; ++y) png_write_row(png, row_of(y));
    if (finish) {
      png_finish(png);
    } else {
      png_abandon(png);
    }
  }
  std::fclose(out);
  return file.contents();
}

// The IDAT data joined, and the chunk types in order.
std::string image_data(const std::string& png, std::string& types) {
  std::string data;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(png[at + i]); };
    const std::size_t length = std::size_t{byte(0)} << 24 | std::size_t{byte(1)} << 16 |
                               std::size_t{byte(2)} << 8 | byte(3);
    const std::string type = png.substr(at + 4, 4);
    types += type + " ";
    if (type == "IDAT") data += png.substr(at + 8, length);
    at += 12 + length;
  }
  return data;
}

// The zlib stream inflated; `status` is inflate's last result.
std::string inflated(const std::string& data, int& status) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  std::string out(std::size_t{HEIGHT} * (WIDTH + 1) + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  status = inflate(&stream, Z_SYNC_FLUSH);
  out.resize(out.size() - stream.avail_out);
  inflateEnd(&stream);
  return out;
}

// The rows given, joined.
std::string given_rows(std::uint32_t rows) {
  std::string all;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::vector<std::uint8_t> row = row_of(y);
    all.append(row.begin(), row.end());
  }
  return all;
}

// The rows of `filtered` (a filter byte, then `width` bytes, a row) with each filter undone as
// PNG defines the five, one byte a pixel; an unknown type leaves the row empty.
std::string unfiltered(const std::string& filtered, std::size_t width) {
  std::string rows, above(width, '\0');
  for (std::size_t at = 0; at + 1 + width <= filtered.size(); at += 1 + width) {
    const auto type = static_cast<std::uint8_t>(filtered[at]);
    std::string row(width, '\0');
    for (std::size_t x = 0; x < width; ++x) {
      const int a = x > 0 ? static_cast<std::uint8_t>(row[x - 1]) : 0;
      const int b = static_cast<std::uint8_t>(above[x]);
      const int c = x > 0 ? static_cast<std::uint8_t>(above[x - 1]) : 0;
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const int predicted[] = {0, a, b, (a + b) / 2, paeth};
      if (type > 4) return {};
      row[x] = static_cast<char>(static_cast<std::uint8_t>(filtered[at + 1 + x]) + predicted[type]);
    }
    rows += row;
    above = row;
  }
  return rows;
}

const png_threading EVERY_THREADING[] = {png_threading::helpers, png_threading::one,
                                         png_threading::slow_helper, png_threading::slow_writer};

TEST(PngPieces, TheSameBytesWhoeverCompressesEachPiece) {
  const std::string reference = write_png(png_threading::one, HEIGHT, true);
  for (const png_threading threading : EVERY_THREADING) {
    EXPECT_TRUE(write_png(threading, HEIGHT, true) == reference) << static_cast<int>(threading);
  }
  std::string types;
  int status = 0;
  const std::string data = image_data(reference, types);
  EXPECT_TRUE(unfiltered(inflated(data, status), WIDTH) == given_rows(HEIGHT));
  EXPECT_EQ(status, Z_STREAM_END);  // the Adler-32 of the joined pieces checked
  EXPECT_EQ(types.substr(types.size() - 5), "IEND ");
}

TEST(PngPieces, AnAbandonedImageKeepsEveryRowAddedWhoeverCompressed) {
  // Cut inside the third piece: two whole pieces and part of one.
  const std::uint32_t rows = 800;
  const std::string reference = write_png(png_threading::one, rows, false);
  for (const png_threading threading : EVERY_THREADING) {
    EXPECT_TRUE(write_png(threading, rows, false) == reference) << static_cast<int>(threading);
  }
  std::string types;
  int status = 0;
  EXPECT_TRUE(unfiltered(inflated(image_data(reference, types), status), WIDTH) ==
              given_rows(rows));
  EXPECT_EQ(status, Z_OK);
  EXPECT_EQ(types.find("IEND"), std::string::npos);
}

TEST(PngPieces, APictureOfOnePieceIsOneDeflateStream) {
  // What zlib's own stream gives of the filtered rows in one call, finished or (a file that
  // failed after `rows` rows, none included) flushed: a small picture has no piece boundary.
  struct one_piece {
    std::uint32_t rows;
    bool finish;
  };
  for (const one_piece c : {one_piece{100, true}, one_piece{100, false}, one_piece{0, false}}) {
    std::string types;
    int status = 0;
    const std::string ours = image_data(write_png(png_threading::one, c.rows, c.finish), types);
    const std::string rows_data = inflated(ours, status);
    ASSERT_TRUE(unfiltered(rows_data, WIDTH) == given_rows(c.rows));
    std::string expected(compressBound(static_cast<uLong>(rows_data.size())) + 16, '\0');
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    ASSERT_EQ(deflateTune(&stream, 8, 16, 258, 128), Z_OK);  // level 6's, but for the nice length
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows_data.data()));
    stream.avail_in = static_cast<uInt>(rows_data.size());
    stream.next_out = reinterpret_cast<Bytef*>(expected.data());
    stream.avail_out = static_cast<uInt>(expected.size());
    ASSERT_EQ(deflate(&stream, c.finish ? Z_FINISH : Z_SYNC_FLUSH), c.finish ? Z_STREAM_END : Z_OK);
    expected.resize(expected.size() - stream.avail_out);
    deflateEnd(&stream);

    for (const png_threading threading : EVERY_THREADING) {
      EXPECT_TRUE(image_data(write_png(threading, c.rows, c.finish), types) == expected)
          << c.rows << " rows, finished " << c.finish;
    }
  }
}

TEST(PngFilters, EachKindOfRowTakesItsFilter) {
  // Rows of a picture 64 bytes wide, each with the filter it must get: a gradient as Sub (one
  // value), the same row again as Up (all zeros), noise as None, noise half equal to the row
  // above as None (Up leaves half the changes, not under a quarter), a solid row as None (Sub
  // would start it with a change; below itself None and Up tie, and None goes first), and
  // the first row, with nothing above, as None or Sub.
  constexpr std::size_t width = 64;
  std::vector<std::uint8_t> gradient(width), noise(width), solid(width, 9), steps(width);
  std::uint32_t seed = 5;
  for (std::size_t x = 0; x < width; ++x) {
    gradient[x] = static_cast<std::uint8_t>(3 * x);
    seed = seed * 1103515245u + 12345u;
    noise[x] = static_cast<std::uint8_t>(seed >> 24);
    steps[x] = static_cast<std::uint8_t>(x / 16);  // four runs: None has 3 changes, Sub 6
  }
  std::vector<std::uint8_t> half = noise;
  for (std::size_t x = width / 2; x < width; ++x)
    half[x] = static_cast<std::uint8_t>(half[x] ^ 0x5A);
  struct filtered_row {
    const std::vector<std::uint8_t>& row;
    std::uint8_t filter;
  };
  const filtered_row rows[] = {{steps, 0}, {gradient, 1}, {gradient, 2}, {noise, 0},
                               {half, 0},  {solid, 0},    {solid, 0},    {gradient, 1},
                               {steps, 0}, {noise, 0},    {noise, 2}};
  png_header h{width, static_cast<std::uint32_t>(std::size(rows)), 8, png_colour::palette, {}};
  h.palette.assign(256, png_rgb{0, 0, 0});
  const temp_file file;
  std::FILE* out = file.open("wb");
  {
    png_writer png = png_begin(out, h, png_threading::one);
    for (const filtered_row& r : rows) png_write_row(png, r.row);
    png_finish(png);
  }
  std::fclose(out);
  std::string types;
  int status = 0;
  const std::string data = inflated(image_data(file.contents(), types), status);
  ASSERT_EQ(status, Z_STREAM_END);
  ASSERT_EQ(data.size(), std::size(rows) * (width + 1));
  std::string given;
  for (std::size_t y = 0; y < std::size(rows); ++y) {
    EXPECT_EQ(static_cast<int>(data[y * (width + 1)]), rows[y].filter) << "row " << y;
    given.append(rows[y].row.begin(), rows[y].row.end());
  }
  EXPECT_TRUE(unfiltered(data, width) == given);
}

TEST(PngFilters, VectorAndScalarCountsAgreeOnEveryLength) {
  // Lengths about the sixteen-byte steps and the bytes before the first, and past the 255
  // steps the vector path counts before it sums; one and three bytes a pixel; rows of runs,
  // steps and noise over rows alike and unlike, and rows of one value over the same row.
  std::uint32_t seed = 77;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const std::size_t pixel_bytes : {1u, 3u}) {
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 100; ++length) lengths.push_back(length);
    lengths.insert(lengths.end(), {4083, 4084, 4100, 8200, 24001});
    for (const std::size_t length : lengths) {
      std::vector<std::uint8_t> row(length), above(length);
      const bool uniform = length > 4000 && length % 2 == 0;
      for (std::size_t i = 0; i < length; ++i) {
        if (uniform) {
          row[i] = above[i] = 5;
          continue;
        }
        const std::uint32_t kind = next() >> 30;
        row[i] = kind == 0   ? static_cast<std::uint8_t>(next() >> 24)
                 : kind == 1 ? static_cast<std::uint8_t>(i / 5)
                 : i > 0     ? row[i - 1]
                             : 7;
        above[i] = (next() >> 31) != 0 ? row[i] : static_cast<std::uint8_t>(next() >> 24);
      }
      const png_filter_changes fast = png_count_changes(row, above, pixel_bytes);
      const png_filter_changes slow = png_count_changes_scalar(row, above, pixel_bytes);
      EXPECT_EQ(fast.none, slow.none) << length << " bytes, " << pixel_bytes << " a pixel";
      EXPECT_EQ(fast.sub, slow.sub) << length << " bytes, " << pixel_bytes << " a pixel";
      EXPECT_EQ(fast.up, slow.up) << length << " bytes, " << pixel_bytes << " a pixel";
    }
  }
}

}  // namespace
