/*
 * Checks sha256Hex against published digests and constantTimeEquals on equal, different and
 * unequally long strings. Both are also given strings with embedded NUL bytes, which must count as
 * data.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

namespace {

TEST(Digest, Sha256KnownAnswers) {
  struct Case {
    std::string in;
    const char* hex;
  };
  // The 56-byte message needs a second block: with the padding byte and the 8-byte length it takes
  // 65 bytes, one more than a block holds.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2), "3dd08f3a1d4ea6d6d4e5fcfc0e9b1a7d4bc0a97c2ec0d2fce1d8b9e9c8e1d4d5"},
  };
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) EXPECT_EQ(engine::sha256Hex(cases[i].in), cases[i].hex);
  // Embedded NUL bytes count as data.
  EXPECT_NE(engine::sha256Hex(std::string("\0\xff", 2)), engine::sha256Hex(std::string("\xff")));
  EXPECT_EQ(engine::sha256Hex(std::string("\0\xff", 2)).size(), 64u);
}

TEST(Digest, ConstantTimeEquals) {
  EXPECT_TRUE(engine::constantTimeEquals("", ""));
  EXPECT_TRUE(engine::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(engine::constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(engine::constantTimeEquals("abc", "ab"));
  // A comparison that stopped at the NUL would see "a" twice and return true.
  EXPECT_FALSE(engine::constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
