// The PNG writer's image data in pieces: the same bytes whichever thread compresses which
// piece and in whatever order the threads meet, and a zlib stream that inflates to the rows.
#include <gtest/gtest.h>
#include <zlib.h>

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

std::string filtered_rows(std::uint32_t rows) {
  std::string all;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::vector<std::uint8_t> row = row_of(y);
    all += '\0';
    all.append(row.begin(), row.end());
  }
  return all;
}

const png_threading EVERY_THREADING[] = {png_threading::two, png_threading::one,
                                         png_threading::slow_helper, png_threading::slow_writer};

TEST(PngPieces, TheSameBytesWhoeverCompressesEachPiece) {
  const std::string reference = write_png(png_threading::one, HEIGHT, true);
  for (const png_threading threading : EVERY_THREADING) {
    EXPECT_TRUE(write_png(threading, HEIGHT, true) == reference) << static_cast<int>(threading);
  }
  std::string types;
  int status = 0;
  const std::string data = image_data(reference, types);
  EXPECT_TRUE(inflated(data, status) == filtered_rows(HEIGHT));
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
  EXPECT_TRUE(inflated(image_data(reference, types), status) == filtered_rows(rows));
  EXPECT_EQ(status, Z_OK);
  EXPECT_EQ(types.find("IEND"), std::string::npos);
}

TEST(PngPieces, APictureOfOnePieceIsOneDeflateStream) {
  // What zlib's own stream gives in one call, finished or (a file that failed after `rows`
  // rows, none included) flushed: a small picture has no piece boundary.
  struct one_piece {
    std::uint32_t rows;
    bool finish;
  };
  for (const one_piece c : {one_piece{100, true}, one_piece{100, false}, one_piece{0, false}}) {
    const std::string rows_data = filtered_rows(c.rows);
    std::string expected(compressBound(static_cast<uLong>(rows_data.size())) + 16, '\0');
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows_data.data()));
    stream.avail_in = static_cast<uInt>(rows_data.size());
    stream.next_out = reinterpret_cast<Bytef*>(expected.data());
    stream.avail_out = static_cast<uInt>(expected.size());
    ASSERT_EQ(deflate(&stream, c.finish ? Z_FINISH : Z_SYNC_FLUSH), c.finish ? Z_STREAM_END : Z_OK);
    expected.resize(expected.size() - stream.avail_out);
    deflateEnd(&stream);

    for (const png_threading threading : EVERY_THREADING) {
      std::string types;
      EXPECT_TRUE(image_data(write_png(threading, c.rows, c.finish), types) == expected)
          << c.rows << " rows, finished " << c.finish;
    }
  }
}

}  // namespace
