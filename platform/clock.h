// platform/clock.h: wall clock, monotonic ticks and file times.
//
// Identifiers and time stamps need the local time with its offset from UTC,
// a millisecond tick count and the 64-bit file time (100 ns units since
// 1601-01-01 UTC) that the UID formats are built from.
#ifndef ZDICOM_PLATFORM_CLOCK_H
#define ZDICOM_PLATFORM_CLOCK_H

#include <cstdint>

namespace zd::platform {

struct LocalTime {
  int year = 0;
  int month = 0;        // 1-12
  int day = 0;          // 1-31
  int dayOfWeek = 0;    // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int microsecond = 0;  // 0-999999, includes the milliseconds
  int utcOffsetMinutes = 0;  // local = UTC + offset (east positive)
};

LocalTime NowLocal();
// Same fields in UTC (offset 0).
LocalTime NowUtc();

// "+HHMM" / "-HHMM" for an offset in minutes.
void FormatUtcOffset(int minutes, char out[6]);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the tick
// count of the original platform.
uint32_t TickCount();

// 100 ns intervals since 1601-01-01 UTC.
uint64_t FileTimeNow();
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

}  // namespace zd::platform

#endif
