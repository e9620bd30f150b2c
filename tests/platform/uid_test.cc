/*
 * Checks generated UIDs. Many UIDs drawn under one root stay valid, prefixed and distinct. Long
 * roots shrink the random part or yield an empty string. UUID-based 2.25 UIDs decode to a
 * version-4, variant-10 UUID. IsValidUid enforces the dotted-digit syntax and a 64-character
 * limit.
 */
#include "platform/uid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zp = zd::platform;

TEST(Uid, ManyUidsUnderOneRootAreValidAndDistinct) {
  std::set<std::string> seen;
  // 20000 draws go into a set, so any repeat makes the insert fail.
  for (int i = 0; i < 20000; ++i) {
    const std::string uid = zp::NewUid("1.2.840.987654.1");
    ASSERT_TRUE(zp::IsValidUid(uid)) << uid;
    ASSERT_EQ(uid.rfind("1.2.840.987654.1.", 0), 0u) << uid;
    ASSERT_TRUE(seen.insert(uid).second) << "repeated " << uid;
  }
}

TEST(Uid, LongRootsShortenTheRandomPartOrFail) {
  const std::string root30(29, '1');  // 29 digits + "." leaves 34
  const std::string uid = zp::NewUid(root30);
  EXPECT_TRUE(zp::IsValidUid(uid)) << uid;
  EXPECT_LE(uid.size(), 64u);
  EXPECT_EQ(zp::NewUid(std::string(40, '1')), "");
  // Room kept for suffixes such as ".1.1.1".
  const std::string base = zp::NewUid("1.2.840.987654.1", 58);
  EXPECT_LE(base.size(), 58u);
  EXPECT_TRUE(zp::IsValidUid(base + ".1.1.1")) << base;
}

TEST(Uid, UuidForm) {
  const std::string a = zp::NewUuidUid(), b = zp::NewUuidUid();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("2.25.", 0), 0u);
  EXPECT_TRUE(zp::IsValidUid(a)) << a;
}

// The 2.25 form is the UUID's 128 bits in decimal: version 4, variant 10.
TEST(Uid, UuidDigitsCarryTheVersionAndVariant) {
  for (int i = 0; i < 50; ++i) {
    const std::string uid = zp::NewUuidUid();
    // The decimal digits after "2.25." are parsed into four 32-bit limbs. Each digit multiplies
    // the number by 10 and adds itself, with the carry moving from limbs[3] upward. A carry left
    // over would mean more than 128 bits.
    uint32_t limbs[4] = {};  // most significant first
    for (char c : uid.substr(5)) {
      uint64_t carry = static_cast<uint64_t>(c - '0');
      for (int k = 3; k >= 0; --k) {
        const uint64_t v = uint64_t{limbs[k]} * 10 + carry;
        limbs[k] = static_cast<uint32_t>(v);
        carry = v >> 32;
      }
      ASSERT_EQ(carry, 0u) << uid;  // fits 128 bits
    }
    EXPECT_EQ((limbs[1] >> 12) & 0xF, 4u) << uid;  // bits 76-79
    EXPECT_EQ(limbs[2] >> 30, 2u) << uid;          // bits 62-63
  }
}

TEST(Uid, Validity) {
  // A component may be a lone 0 but may not start with 0, as in "1.02". Empty components, leading
  // or trailing dots, and non-digits are refused.
  struct Case { const char* uid; bool valid; } cases[] = {
      {"1.2.840.10008.1.2", true}, {"0.1", true}, {"1.02", false}, {"1..2", false},
      {"1.2.", false}, {".1", false}, {"1.2a", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zp::IsValidUid(c.uid), c.valid) << c.uid;
  EXPECT_TRUE(zp::IsValidUid(std::string(64, '1')));
  EXPECT_FALSE(zp::IsValidUid(std::string(65, '1')));
}
