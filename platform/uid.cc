#include "platform/uid.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/random.h"

namespace zd::platform {
namespace {

constexpr size_t kMaxUid = 64;

std::string Decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

std::string NewUid(std::string_view root, size_t maxLength) {
  static std::atomic<uint32_t> counter{0};
  // The time orders UIDs of one process; the process id and the counter
  // separate processes and calls within one clock tick; the random part
  // covers a process id reused within the same tick on another machine.
  const uint64_t time = FileTimeNow();
  const uint32_t pid = static_cast<uint32_t>(getpid()) & 0x3FFFFF;
  const uint32_t count = counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFFF;
  uint32_t noise = 0;
  if (!SecureRandom(&noise, sizeof noise)) noise = Rand15();

  std::string uid(root);
  if (!uid.empty()) uid += '.';
  const size_t limit = maxLength < kMaxUid ? maxLength : kMaxUid;
  const size_t room = limit > uid.size() ? limit - uid.size() : 0;
  // time (18 digits of 100 ns) . pid and counter (at most 13 digits) . random
  // (up to 10 digits, shortened when the root is long).
  std::string tail = Decimal(time) + "." + Decimal((static_cast<uint64_t>(pid) << 20) | count);
  if (tail.size() > room) return {};
  std::string random = Decimal(noise);
  if (tail.size() + 1 < room) {
    const size_t keep = room - tail.size() - 1;
    if (random.size() > keep) random.resize(keep);
    tail += "." + random;
  }
  return uid + tail;
}

std::string NewUuidUid() {
  unsigned __int128 value = 0;
  if (!SecureRandom(&value, sizeof value)) {
    for (int i = 0; i < 9; ++i) value = (value << 15) | Rand15();
  }
  // A version 4 UUID: version nibble 4, variant bits 10.
  value &= ~(static_cast<unsigned __int128>(0xF) << 76);
  value |= static_cast<unsigned __int128>(0x4) << 76;
  value &= ~(static_cast<unsigned __int128>(0x3) << 62);
  value |= static_cast<unsigned __int128>(0x2) << 62;
  return "2.25." + Decimal(value);
}

bool IsValidUid(std::string_view uid) {
  if (uid.empty() || uid.size() > kMaxUid) return false;
  size_t start = 0;
  while (start <= uid.size()) {
    size_t end = uid.find('.', start);
    if (end == std::string_view::npos) end = uid.size();
    const std::string_view part = uid.substr(start, end - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    if (part.size() > 1 && part[0] == '0') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace zd::platform
