/*
 * Feeds JSON text to the engine's parser and checks that it gives either a usable value or an
 * empty result with a reason in the error string. The same parser then supplies values for the
 * conversion to float, which can still refuse a value that parsed well.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace {

TEST(Json, ParsesNestedObjectsListsNumbersAndStrings) {
  std::string error;
  auto v = engine::parseJson(R"({"a":{"b":[1,2.5,"x"]},"c":"\u00e9"})", &error);
  ASSERT_TRUE(v.has_value()) << error;
  EXPECT_TRUE(v->is_object());
  EXPECT_EQ((*v)["a"]["b"][1].get<double>(), 2.5);
  EXPECT_EQ((*v)["c"].get<std::string>(), "\xC3\xA9");
}

TEST(Json, BadInputGivesAReasonNotAnException) {
  // The last entry is balanced, so its depth of 65 is what gets it refused; 64 levels pass below.
  const std::string bad[] = {"",    "{",          "{\"a\":}", "[1,2",
                             "nul", "{\"a\":1}x", "\"\xFF\"", std::string(65, '[') + std::string(65, ']')};
  for (const std::string& text : bad) {
    std::string error;
    EXPECT_FALSE(engine::parseJson(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  EXPECT_TRUE(engine::parseJson(std::string(64, '[') + std::string(64, ']')).has_value());
  // Brackets inside strings are not nesting.
  EXPECT_TRUE(engine::parseJson("\"" + std::string(1000, '[') + "\"").has_value());
  engine::JsonLimits small;
  // The text is 13 bytes long, so a limit of 10 refuses it although its syntax is valid.
  small.maxBytes = 10;
  std::string error;
  EXPECT_FALSE(engine::parseJson("[1,2,3,4,5,6]", &error, small).has_value());
  EXPECT_NE(error.find("too large"), std::string::npos);
}

TEST(Json, FloatsMustFitASinglePrecisionValue) {
  struct Case {
    const char* text;
    bool ok;
    float value;
  };
  // 3e38 lies below the largest float, about 3.4e38. 1e39 parses as a double but is beyond float
  // range, so the conversion must return false.
  const Case cases[] = {{"1.5", true, 1.5f}, {"-3", true, -3.0f}, {"1E-05", true, 1e-5f}, {"3e38", true, 3e38f},
                        {"1e39", false, 0},  {"-1e39", false, 0}, {"\"1\"", false, 0},    {"null", false, 0},
                        {"[1]", false, 0},   {"true", false, 0}};
  for (const Case& c : cases) {
    auto v = engine::parseJson(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    float out = -1;
    EXPECT_EQ(engine::jsonToFloat(*v, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_FLOAT_EQ(out, c.value) << c.text;
    }
  }
}

}  // namespace
