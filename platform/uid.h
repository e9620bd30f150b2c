// platform/uid.h: new unique identifiers.
//
// Every UID the library makes comes from here, so that two instances saved
// in the same second, by the same or another process, never share one.
#ifndef ZDICOM_PLATFORM_UID_H
#define ZDICOM_PLATFORM_UID_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zd::platform {

// `root` "." then decimal digits made of the file time, the process id, a
// per-process counter and random bits. The result is at most `maxLength`
// (64) characters, so that callers can append suffixes such as ".1.1"; a
// root that leaves no room for 32 digits gives an empty string.
std::string NewUid(std::string_view root, size_t maxLength = 64);

// A UID of the 2.25 root: a random 128-bit number in decimal (PS3.5 B.2).
std::string NewUuidUid();

// True when `uid` is 1-64 characters of digits and dots, with no empty
// component and no component of several digits starting with 0.
bool IsValidUid(std::string_view uid);

}  // namespace zd::platform

#endif
