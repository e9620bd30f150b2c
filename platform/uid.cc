#include "platform/uid.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/random.h"

namespace zd::platform {
namespace {

constexpr size_t kMaxUid = 64;

// A 128-bit number (high and low words) in decimal; long division over
// 32-bit limbs, since 32-bit targets have no 128-bit integer.
std::string Decimal(uint64_t high, uint64_t low) {
  uint32_t limbs[4] = {static_cast<uint32_t>(high >> 32), static_cast<uint32_t>(high),
                       static_cast<uint32_t>(low >> 32), static_cast<uint32_t>(low)};
  std::string digits;
  bool zero;
  do {
    uint64_t remainder = 0;
    zero = true;
    for (uint32_t& limb : limbs) {
      const uint64_t current = (remainder << 32) | limb;
      limb = static_cast<uint32_t>(current / 10);
      remainder = current % 10;
      zero = zero && limb == 0;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  } while (!zero);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string Decimal(uint64_t value) { return Decimal(0, value); }

uint32_t ProcessId() {
#if defined(_WIN32)
  return static_cast<uint32_t>(_getpid());
#else
  return static_cast<uint32_t>(getpid());
#endif
}

}  // namespace

std::string NewUid(std::string_view root, size_t maxLength) {
  static std::atomic<uint32_t> counter{0};
  // The time orders UIDs of one process; the process id and the counter
  // separate processes and calls within one clock tick; the random part
  // covers a process id reused within the same tick on another machine.
  const uint64_t time = FileTimeNow();
  const uint32_t pid = ProcessId() & 0x3FFFFF;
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
  uint64_t words[2] = {};
  if (!SecureRandom(words, sizeof words)) {
    for (uint64_t& w : words) {
      for (int i = 0; i < 5; ++i) w = (w << 15) | Rand15();
    }
  }
  uint64_t high = words[0];
  uint64_t low = words[1];
  // A version 4 UUID: version nibble 4 (bits 76-79), variant bits 10 (bits 62-63).
  high = (high & ~(uint64_t{0xF} << 12)) | (uint64_t{0x4} << 12);
  low = (low & ~(uint64_t{0x3} << 62)) | (uint64_t{0x2} << 62);
  return "2.25." + Decimal(high, low);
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
