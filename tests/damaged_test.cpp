// Every damaged file ends with its own message and exactly the rows that came before it.
#include <gtest/gtest.h>

#include "damaged_files.hpp"

namespace {

// Rows in a raw output: (size - header) / row length, by the output's own header.
int rows_in(const std::string& out) {
  char magic = 0;
  int width = 0, height = 0, used = 0;
  if (std::sscanf(out.c_str(), "P%c %d %d%n", &magic, &width, &height, &used) != 3) return -1;
  std::size_t start = static_cast<std::size_t>(used) + 1;
  if (magic == '6') start = out.find('\n', start) + 1;
  const std::size_t row =
      magic == '4' ? static_cast<std::size_t>(width + 7) / 8 : 3u * static_cast<std::size_t>(width);
  if (row == 0) return height;
  EXPECT_EQ((out.size() - start) % row, 0u) << "a partial row";
  return static_cast<int>((out.size() - start) / row);
}

TEST(Damaged, EachFileFailsWithItsMessageAndKeepsTheRowsBeforeIt) {
  for (const damaged_file& f : damaged_files()) {
    const run_result r = convert(f.content);
    EXPECT_EQ(r.status, f.message.empty() ? 0 : 1) << f.name;
    EXPECT_EQ(r.err, f.message.empty() ? "" : "gemconv: " + f.message + "\n") << f.name;
    if (f.rows == NO_OUTPUT) {
      EXPECT_EQ(r.out, "") << f.name;
    } else {
      EXPECT_EQ(rows_in(r.out), f.rows) << f.name;
    }
  }
}

}  // namespace
