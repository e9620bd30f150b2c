/*
 * Checks the platform clock and random helpers: file-time conversion and the current time, local
 * time against UTC and its offset, offset formatting, the tick counter, and the range and spread
 * of both random generators.
 */
#include "platform/clock.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace zp = zd::platform;

TEST(Clock, FileTimeCountsFrom1601) {
  // One second adds 10,000,000 ticks, while 150 in the second argument adds only 1, so any
  // remainder below a tick is dropped.
  EXPECT_EQ(zp::FileTimeFromUnix(0, 0), 116444736000000000ull);
  EXPECT_EQ(zp::FileTimeFromUnix(1, 150), 116444736010000001ull);
  uint64_t now = zp::FileTimeNow();
  EXPECT_GT(now, zp::FileTimeFromUnix(1700000000, 0));
}

TEST(Clock, LocalTimeIsUtcPlusItsOffset) {
  zp::LocalTime local = zp::NowLocal();
  zp::LocalTime utc = zp::NowUtc();
  int localMinutes = local.hour * 60 + local.minute;
  int utcMinutes = utc.hour * 60 + utc.minute;
  // The double modulo keeps the difference within 0..1439 even when it is negative, so 1439 stands
  // for one minute behind.
  int diff = ((localMinutes - utcMinutes - local.utcOffsetMinutes) % 1440 + 1440) % 1440;
  EXPECT_TRUE(diff == 0 || diff == 1 || diff == 1439) << diff;  // a minute may tick over
  // microsecond must count within the second rather than the millisecond for this equality to
  // hold.
  EXPECT_EQ(local.millisecond, local.microsecond / 1000);
}

TEST(Clock, UtcOffsetFormat) {
  struct Case { int minutes; const char* text; } cases[] = {
      {0, "+0000"}, {60, "+0100"}, {-300, "-0500"}, {345, "+0545"}, {-570, "-0930"}};
  for (const Case& c : cases) {
    char out[6];
    zp::FormatUtcOffset(c.minutes, out);
    EXPECT_STREQ(out, c.text) << c.minutes;
  }
}

TEST(Clock, TickCountDoesNotGoBack) {
  uint32_t a = zp::TickCount();
  uint32_t b = zp::TickCount();
  // The unsigned subtraction gives the right gap even if the counter wraps between the two calls.
  EXPECT_LE(static_cast<uint32_t>(b - a), 1000u);
}

TEST(Random, SmallGeneratorStaysInRangeAndVaries) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    uint32_t v = zp::Rand15();
    ASSERT_LE(v, 32767u);
    seen.insert(v);
  }
  // More than 900 distinct values in 1000 draws rules out a stuck or narrow generator.
  EXPECT_GT(seen.size(), 900u);
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(zp::SecureRandom(a, sizeof a));
  ASSERT_TRUE(zp::SecureRandom(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}
