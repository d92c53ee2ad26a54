// Every damaged file ends with its own message and exactly the rows that came before it.
#include <gtest/gtest.h>

#include "damaged_files.hpp"
#include "fixture.hpp"

namespace {

// Whole rows in a raw output, by the output's own header.
int rows_in(const std::string& out) {
  pnm_layout layout;
  if (!parse_pnm_header(out, layout)) return -1;
  const std::size_t row = raw_row_bytes(layout);
  // Rows of no bytes: all of them are there exactly when nothing follows the header.
  if (row == 0) return out.size() == layout.raster ? static_cast<int>(layout.height) : -1;
  EXPECT_EQ((out.size() - layout.raster) % row, 0u) << "a partial row";
  return static_cast<int>((out.size() - layout.raster) / row);
}

TEST(Damaged, EachFileFailsWithItsMessageAndKeepsTheRowsBeforeIt) {
  for (const damaged_file& f : damaged_files()) {
    const run_result r = convert(f.content);
    const bool succeeds = f.message.empty();  // a file with no message converts whole
    EXPECT_EQ(r.status, succeeds ? 0 : 1) << f.name;
    EXPECT_EQ(r.err, succeeds ? "" : "gemconv: " + f.message + "\n") << f.name;
    if (f.rows == NO_OUTPUT) {
      EXPECT_EQ(r.out, "") << f.name;
    } else {
      EXPECT_EQ(rows_in(r.out), f.rows) << f.name;
    }
  }
}

}  // namespace
