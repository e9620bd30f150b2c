/*
 * Keeps one process-wide count of holds per file, keyed by device and inode rather than by path,
 * under a single mutex. A file is held while its key is present; the last release erases the key,
 * so presence alone answers IsFileHeld. IsPathHeld first looks up the path's identity.
 */
#include "platform/open_files.h"

#include <map>
#include <mutex>
#include <utility>

namespace zd::platform {
namespace {

using Key = std::pair<uint64_t, uint64_t>;

struct Registry {
  std::mutex lock;
  std::map<Key, int> counts;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

Key KeyOf(const FileIdentity& file) { return {file.device, file.inode}; }

}  // namespace

void HoldOpenFile(const FileIdentity& file) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  ++r.counts[KeyOf(file)];
}

void ReleaseOpenFile(const FileIdentity& file) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.counts.find(KeyOf(file));
  // Releasing a file that was never held does nothing; erasing at zero keeps count() a true test
  // of "held".
  if (it != r.counts.end() && --it->second <= 0) r.counts.erase(it);
}

bool IsFileHeld(const FileIdentity& file) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.counts.count(KeyOf(file)) != 0;
}

bool IsPathHeld(const char* path) {
  FileIdentity id;
  return IdentityOf(path, &id) && IsFileHeld(id);
}

}  // namespace zd::platform
