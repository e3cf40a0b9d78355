#include "text/result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace orvane::text {
namespace {

Result<int> Parse(const std::string& s) {
  if (s.empty()) return Fail("empty");
  return std::stoi(s);
}

TEST(Result, CarriesTheValueOrTheError) {
  const Result<int> good = Parse("42");
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(*good, 42);

  const Result<int> bad = Parse("");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error(), "empty");
}

// A value and an error of the same type stay apart.
TEST(Result, StringValueIsNotTakenForAnError) {
  Result<std::string> value = std::string("text");
  Result<std::string> error = Fail(std::string("text"));
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "text");
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "text");
}

TEST(Result, MovesOnlyValuesOut) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  std::unique_ptr<int> taken = std::move(r).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

struct Coded {
  int code;
  std::string text;
};

TEST(Status, SuccessByDefaultAndAnyErrorType) {
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Fail("no agent");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no agent");

  Result<void, Coded> coded = Fail(Coded{14, "unavailable"});
  ASSERT_FALSE(coded.ok());
  EXPECT_EQ(coded.error().code, 14);
  Result<int, Coded> value = 3;
  EXPECT_EQ(*value, 3);
}

}  // namespace
}  // namespace orvane::text
