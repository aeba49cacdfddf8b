/*
 * Checks that new GUIDs print as braced upper-case text carrying the version-4 and variant digits,
 * and that 50 in a row all differ. A fixed GUID prints its fields in order, and a generated name
 * is its prefix followed by a GUID's text.
 */
#include "base/MRVGuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace veltrane;

TEST(MRVGuid, TextFormIsUpperCaseVersion4WithBraces) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string s = MRVGuidToString(MRVNewGuid());
    EXPECT_TRUE(std::regex_match(s, form)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 50u);
  TMRVGuid g{0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  EXPECT_EQ(MRVGuidToString(g), "{01020304-0506-0708-090A-0B0C0D0E0F10}");
}

TEST(MRVGuid, GeneratedNamesCarryTheirPrefix) {
  const std::string n = MRVGenerateName(kTempTablePrefix);
  EXPECT_EQ(n.rfind("TEMPORARY_TABLE_{", 0), 0u);
  // 38 is the braced GUID text: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(n.size(), kTempTablePrefix.size() + 38);
  EXPECT_NE(MRVGenerateName(kTempTablePrefix), n);
}
