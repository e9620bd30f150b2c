/*
 * Rand15 steps one xorshift state shared by the process, seeded once from SecureRandom, and
 * returns 15 bits of a multiplied output. SecureRandom loops over the system source
 * (BCryptGenRandom or getrandom) until the buffer is full or a call fails.
 */
#include "platform/random.h"

#include <atomic>
#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace zd::platform {
namespace {

uint64_t Seed() {
  uint64_t seed = 0;
  // If the system source fails, every process falls back to the same fixed seed.
  if (!SecureRandom(&seed, sizeof seed)) seed = 0x853C49E6748FEA9Bull;
  // Setting the low bit keeps the state nonzero: xorshift maps zero to zero forever.
  return seed | 1;
}

std::atomic<uint64_t>& State() {
  static std::atomic<uint64_t> state{Seed()};
  return state;
}

}  // namespace

// A shared xorshift* generator; the atomic exchange keeps concurrent callers
// from repeating a value.
uint32_t Rand15() {
  std::atomic<uint64_t>& state = State();
  uint64_t x = state.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = x;
    next ^= next >> 12;
    next ^= next << 25;
    next ^= next >> 27;
  } while (!state.compare_exchange_weak(x, next, std::memory_order_relaxed));
  // Shifting the 64-bit product right by 49 keeps its top 15 bits, so the result is 0 to 32767.
  return static_cast<uint32_t>((next * 0x2545F4914F6CDD1Dull) >> 49);
}

#if defined(_WIN32)

bool SecureRandom(void* buffer, size_t length) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    // Chunks are capped at 0x10000000 bytes, which fits in the ULONG the call takes.
    const ULONG chunk = length > 0x10000000 ? 0x10000000 : static_cast<ULONG>(length);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    out += chunk;
    length -= chunk;
  }
  return true;
}

#else

bool SecureRandom(void* buffer, size_t length) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    // getrandom may return fewer bytes than asked, so the loop advances by n and asks again for
    // the rest.
    ssize_t n = getrandom(out, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

#endif

}  // namespace zd::platform
