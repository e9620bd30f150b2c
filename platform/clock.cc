/*
 * Reads the wall clock as broken-down local or UTC time, a 32-bit millisecond tick count and a
 * 64-bit file time. There is one implementation on Windows, built on FILETIME, and another on
 * POSIX, built on clock_gettime. Both keep sub-second precision as microseconds and derive
 * milliseconds from them. The POSIX file time goes through FileTimeFromUnix, so both platforms
 * count 100 ns intervals from 1601.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zd::platform {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;

#if !defined(_WIN32)
LocalTime Fill(const struct tm& t, long nanoseconds, long gmtOffsetSeconds) {
  LocalTime out;
  out.year = t.tm_year + 1900;
  out.month = t.tm_mon + 1;
  out.day = t.tm_mday;
  out.dayOfWeek = t.tm_wday;
  out.hour = t.tm_hour;
  out.minute = t.tm_min;
  out.second = t.tm_sec;
  // Truncates: 123456789 ns gives 123456 microseconds and 123 milliseconds; leftover offset
  // seconds are dropped, 19800 s becoming 330 minutes.
  out.microsecond = static_cast<int>(nanoseconds / 1000);
  out.millisecond = out.microsecond / 1000;
  out.utcOffsetMinutes = static_cast<int>(gmtOffsetSeconds / 60);
  return out;
}
#endif

}  // namespace

#if defined(_WIN32)

namespace {

uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

FILETIME ToFileTime(uint64_t ticks) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

LocalTime Fill(uint64_t ticks, int offsetMinutes) {
  const FILETIME ft = ToFileTime(ticks);
  SYSTEMTIME st;
  ::FileTimeToSystemTime(&ft, &st);
  LocalTime out;
  out.year = st.wYear;
  out.month = st.wMonth;
  out.day = st.wDay;
  out.dayOfWeek = st.wDayOfWeek;
  out.hour = st.wHour;
  out.minute = st.wMinute;
  out.second = st.wSecond;
  // A second is 10,000,000 ticks, so the remainder is the sub-second part; ticks ending in 1234567
  // give 123456 microseconds.
  out.microsecond = static_cast<int>((ticks % 10000000u) / 10u);
  out.millisecond = out.microsecond / 1000;
  out.utcOffsetMinutes = offsetMinutes;
  return out;
}

}  // namespace

LocalTime NowLocal() {
  const uint64_t utc = FileTimeNow();
  const FILETIME utcTime = ToFileTime(utc);
  FILETIME localTime;
  // If the conversion fails, UTC is reported with offset 0.
  if (!::FileTimeToLocalFileTime(&utcTime, &localTime)) return Fill(utc, 0);
  const uint64_t local = Ticks(localTime);
  // The unsigned difference wraps west of UTC and the signed cast turns it negative again;
  // 600000000 ticks make a minute, so 36000000000 gives 60.
  const int64_t offset = static_cast<int64_t>(local - utc) / 600000000;  // 100 ns to minutes
  return Fill(local, static_cast<int>(offset));
}

LocalTime NowUtc() { return Fill(FileTimeNow(), 0); }

// The system's own tick count, wrapping at 2^32 ms.
uint32_t TickCount() { return ::GetTickCount(); }

uint64_t FileTimeNow() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  return Ticks(now);
}

#else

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

uint32_t TickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic, so it does not jump when the wall clock is set; keeping the low 32 bits makes it
  // wrap after about 49.7 days.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint64_t FileTimeNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

#endif

void FormatUtcOffset(int minutes, char out[6]) {
  char sign = minutes < 0 ? '-' : '+';
  int m = minutes < 0 ? -minutes : minutes;
  // The % 100 keeps hours at two digits, so the text fits 5 characters plus terminator; -330 gives
  // "-0530".
  std::snprintf(out, 6, "%c%02d%02d", sign, (m / 60) % 100, m % 60);
}

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  // Moves the Unix epoch back to 1601 before scaling to 100 ns units; parts below 100 ns are
  // dropped, so 0 s and 150 ns give 11644473600 * 10^7 + 1.
  return static_cast<uint64_t>(seconds + kEpochDifference) * 10000000ull + nanoseconds / 100u;
}

}  // namespace zd::platform
