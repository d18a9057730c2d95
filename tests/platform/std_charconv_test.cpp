/*
 * Feeds short strings to std::from_chars and engine::fromCharsPortable and requires the same error
 * code, the same stopping point and, on success, the same float, so that either reader can stand
 * in for the other on these inputs.
 */
#include "platform/std_charconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The portable reader agrees with the library's from_chars on where it stops, its verdict and the
// value's bits, over the grammar's corners.
TEST(FromChars, PortableFormReadsAsTheLibraryDoes) {
  const char* cases[] = {"1",     "-2.5",     "1e3",          "1e",
                         "1e+",   "1E-2x",    ".5",           "5.",
                         ".",     "-",        "+1",           " 1",
                         "",      "inf",      "-Infinity",    "infin",
                         "nan",   "NaN(12a)", "nan(",         "nan(1 2)",
                         "0x10",  "1e40",     "-1e40",        "1e-40",
                         "1e-50", "00012.50", "3.4028235e38", "1.17549435e-38",
                         "12abc", "-.e1",     "7e+05end"};
  for (const char* c : cases) {
    const char* end = c + std::strlen(c);
    // No case spells -7, so an output still holding it was not written.
    float want = -7.0f, got = -7.0f;
    const std::from_chars_result a = std::from_chars(c, end, want);
    const std::from_chars_result b = engine::fromCharsPortable(c, end, got);
    EXPECT_EQ(b.ec, a.ec) << "'" << c << "'";
    EXPECT_EQ(b.ptr - c, a.ptr - c) << "'" << c << "'";
    // NaN has many bit patterns, so it is only checked for being one; other values are compared by
    // bits, which tells 0 from -0.
    if (a.ec == std::errc() && !std::isnan(want)) {
      std::uint32_t wb = 0, gb = 0;
      std::memcpy(&wb, &want, 4);
      std::memcpy(&gb, &got, 4);
      EXPECT_EQ(gb, wb) << "'" << c << "'";
    } else if (a.ec == std::errc()) {
      EXPECT_TRUE(std::isnan(got)) << "'" << c << "'";
    } else {
      EXPECT_EQ(got, -7.0f) << "'" << c << "': a failed read leaves the value alone";
    }
  }
}

}  // namespace
