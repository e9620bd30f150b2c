// platform/isolated_call.h: running a third-party decoder where its abort
// cannot end the caller's process.
//
//   std::vector<uint8_t> out(size);
//   int result = 0;
//   IsolatedStatus s = RunIsolated(out, [&](std::span<uint8_t> shared) { return Decode(in, shared); }, &result);
//
// On POSIX systems `work` runs in a forked child that writes into memory
// shared with the caller; an assertion, a crash or a signal in the child
// ends only the child and gives kStopped. Where there is no fork, `work`
// runs in the caller's process.
#ifndef ZDICOM_PLATFORM_ISOLATED_CALL_H
#define ZDICOM_PLATFORM_ISOLATED_CALL_H

#include <cstdint>
#include <functional>
#include <span>

namespace zd::platform {

enum class IsolatedStatus {
  kDone,      // `work` returned; *result holds what it returned and `out` what it wrote
  kStopped,   // the child died before returning (an abort, a crash); `out` is untouched
  kNoMemory,  // no shared memory or no process could be made
};

// `work` receives a zeroed span of out.size() bytes to fill; it must not
// touch other memory the caller needs afterwards, since a child's writes
// there are lost.
IsolatedStatus RunIsolated(std::span<uint8_t> out, const std::function<int(std::span<uint8_t>)>& work, int* result);

}  // namespace zd::platform

#endif  // ZDICOM_PLATFORM_ISOLATED_CALL_H
