/*
 * Checks that a parsed document can turn a path such as "$.nodes[0].name" back into a place in its
 * text, and that a failed parse reports its own place. Lines and columns count from 1.
 */
#include "platform/json_document.h"

#include <gtest/gtest.h>

using engine::JsonDocument;

TEST(JsonDocument, EveryValueHasTheLineAndColumnWhereItStarts) {
  const std::string text =
      "{\n"
      "  \"nodes\": [\n"
      "    {\"name\": \"a\", \"pos\": [1, 2]},\n"
      "    {\"odd key\": true}\n"
      "  ]\n"
      "}\n";
  std::string error;
  engine::TextPosition where;
  auto doc = JsonDocument::parse(text, &error, &where);
  ASSERT_TRUE(doc) << error;
  struct Case {
    std::string path;
    int line, column;
  } cases[] = {
      {"$", 1, 1},
      {"$.nodes", 2, 12},
      {"$.nodes[0]", 3, 5},
      {"$.nodes[0].name", 3, 14},
      {"$.nodes[0].pos[1]", 3, 30},
      {JsonDocument::key("$.nodes[1]", "odd key"), 4, 17},
      // A path that is not in the text answers its nearest enclosing value.
      {"$.nodes[0].missing", 3, 5},
      {"$.nodes[7]", 2, 12},
  };
  for (const auto& c : cases) {
    const auto p = doc->at(c.path);
    EXPECT_EQ(p.line, c.line) << c.path;
    EXPECT_EQ(p.column, c.column) << c.path;
  }
  // A key that is not a plain word goes in quoted brackets, so paths should be built with key().
  EXPECT_EQ(JsonDocument::key("$.a", "odd key"), "$.a[\"odd key\"]");
}

TEST(JsonDocument, InvalidTextNamesWhereTheParserStopped) {
  std::string error;
  engine::TextPosition where;
  EXPECT_FALSE(JsonDocument::parse("{\n  \"a\": 1,\n  \"b\": }\n", &error, &where));
  EXPECT_EQ(where.line, 3);
  EXPECT_EQ(where.column, 8);
  EXPECT_NE(error.find("unexpected"), std::string::npos) << error;
  // The JSON library's own exception prefix must not reach the reader.
  EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
}
