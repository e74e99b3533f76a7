// The adapters' password hidden in logged texts, whatever its length.
#include "meter-engine/links/adapter_password_mask.h"

#include <gtest/gtest.h>

namespace {

// One '*' replaces each password character, after the "0100PI" prefix even without the closing
// \x04, or on a line of its own.
TEST(AdapterPasswordMask, HidesThePasswordMessageAndLineOnly) {
  const struct {
    const char* what;
    std::string password, text, logged;
  } cases[] = {
      {"DRW message", "7", "\x01" "0100PI7\x04", "\x01" "0100PI*\x04"},
      {"DRW message, long", "sekret123", ">\x01" "0100PIsekret123\x04", ">\x01" "0100PI*********\x04"},
      {"DRW message cut short", "ab", "\x01" "0100PIab", "\x01" "0100PI**"},
      {"GTu line as sent", "7", "7\r\n", "*\r\n"},
      {"GTu line in the port log", "tajne", "12:00:01\r\n>tajne\r\n", "12:00:01\r\n>*****\r\n"},
      {"the same text inside other data", "7", ">R1(17)\r\n", ">R1(17)\r\n"},
      {"no password set", "", "\r\n>\r\n", "\r\n>\r\n"},
  };
  // The same characters inside other data stay as they are, and an empty password changes nothing.
  for (const auto& c : cases) EXPECT_EQ(links::MaskAdapterPassword(c.text, c.password), c.logged) << c.what;
}

}  // namespace
