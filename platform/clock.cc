#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace zd::platform {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;

LocalTime Fill(const struct tm& t, long nanoseconds, long gmtOffsetSeconds) {
  LocalTime out;
  out.year = t.tm_year + 1900;
  out.month = t.tm_mon + 1;
  out.day = t.tm_mday;
  out.dayOfWeek = t.tm_wday;
  out.hour = t.tm_hour;
  out.minute = t.tm_min;
  out.second = t.tm_sec;
  out.microsecond = static_cast<int>(nanoseconds / 1000);
  out.millisecond = out.microsecond / 1000;
  out.utcOffsetMinutes = static_cast<int>(gmtOffsetSeconds / 60);
  return out;
}

}  // namespace

LocalTime NowLocal() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  localtime_r(&ts.tv_sec, &t);
  return Fill(t, ts.tv_nsec, t.tm_gmtoff);
}

LocalTime NowUtc() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  gmtime_r(&ts.tv_sec, &t);
  return Fill(t, ts.tv_nsec, 0);
}

void FormatUtcOffset(int minutes, char out[6]) {
  char sign = minutes < 0 ? '-' : '+';
  int m = minutes < 0 ? -minutes : minutes;
  std::snprintf(out, 6, "%c%02d%02d", sign, (m / 60) % 100, m % 60);
}

uint32_t TickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  return static_cast<uint64_t>(seconds + kEpochDifference) * 10000000ull + nanoseconds / 100u;
}

uint64_t FileTimeNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

}  // namespace zd::platform
