#include "text/json_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvane::text {
namespace {

TEST(DoubleText, ShortestRoundTripWithoutTrailingFraction) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12.5, "12.5"},
      {100, "100"},
      {0.0000001, "1e-7"},
      {0.000001, "0.000001"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0, "0"},
      {-0.0, "0"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendJsonDouble(out, c.value)) << c.text;
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << "round trip of " << c.text;
  }
  for (double bad :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    EXPECT_FALSE(AppendJsonDouble(out, bad));
  }
}

}  // namespace
}  // namespace orvane::text
