// DICOMDIRs of arbitrary bytes loaded by ZDicomDir and walked: the record
// tree in pre-order must visit every record at most once and end, parents
// and children must agree, and a Referenced File ID is turned into a path
// only below the file-set root. A data set filed into it and the result
// saved must load again to the same tree.
#include <zdicom/dicomdir.h>
#include <zdicom/errors.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// One folder for the whole run, removed at exit; the string is never freed,
// so the exit handler still finds it.
const std::string& Folder() {
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zdicom-fuzz-dirXXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    auto* kept = new std::string(made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    return kept;
  }();
  return *folder;
}

std::vector<std::pair<int, std::string>> Walk(ZDicomDir& dir) {
  std::vector<std::pair<int, std::string>> out;
  std::set<DICOMELEMENT*> seen;
  const std::string root = dir.GetFolder() != nullptr ? dir.GetFolder() : "";
  for (DICOMELEMENT* k = dir.GetFirstKey(nullptr, false); k != nullptr; k = dir.GetNextKey(k, false)) {
    Require(seen.insert(k).second);
    int depth = 0;
    for (DICOMELEMENT* p = dir.GetParentKey(k); p != nullptr; p = dir.GetParentKey(p)) {
      Require(++depth <= static_cast<int>(seen.size()));
    }
    if (DICOMELEMENT* child = dir.GetChildKey(k)) Require(dir.GetParentKey(child) == k);
    const char* type = dir.GetValueKey(k);
    out.emplace_back(depth, type != nullptr ? type : "");
    char path[4096];
    if (dir.GetReferencedFile(k, path, sizeof path) == DICOM_SUCCESS) {
      const std::string p = path;
      Require(p.size() > root.size() && p.compare(0, root.size(), root) == 0);
      Require(p.find("/../") == std::string::npos && p.find("/./") == std::string::npos);
    }
  }
  return out;
}

// Reaches the data set's check of the record links.
class Probe : public ZDicomDir {
 public:
  using ZDicomDir::ZDicomDir;
  using ZDicomDS::CountBrokenKeyLinks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 22)) return 0;
  const std::string file = Folder() + "/DICOMDIR";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;

  Probe dir(nullptr, nullptr);
  if (dir.LoadDS(file.c_str(), 0) != DICOM_SUCCESS) {
    Require(dir.GetFolder() == nullptr);
    return 0;
  }
  const auto before = Walk(dir);
  // Records behind a broken link (a loop, an offset into nowhere) are out
  // of reach; a record appended to such a level may cut more of them off,
  // so growth is only promised for sound trees.
  const bool sound = dir.CountBrokenKeyLinks() == 0;

  // A data set filed into the loaded records, then the whole saved and read back.
  ZDicomDS ds(nullptr);
  const struct {
    uint32_t tag;
    const char* value;
  } keys[] = {{0x00100020, "FUZZ"}, {0x0020000D, "1.2.3"}, {0x0020000E, "1.2.3.4"}, {0x00080018, "1.2.3.4.5"}};
  for (const auto& k : keys) {
    DICOMELEMENT* e = ds.InsertElement(nullptr, false, k.tag, 0, false, 0);
    if (e == nullptr) return 0;
    std::string v = k.value;
    if (v.size() % 2 != 0) v += '\0';
    ds.SetBinaryValue(e, v.data(), static_cast<uint32_t>(v.size()));
  }
  if (dir.InsertDicomDS(ds, nullptr) != DICOM_SUCCESS) return 0;
  const auto filed = Walk(dir);
  if (sound) Require(filed.size() >= before.size());
  if (dir.SaveDicomDir(0) != DICOM_SUCCESS) return 0;
  ZDicomDir again(nullptr, nullptr);
  Require(again.LoadDS(file.c_str(), 0) == DICOM_SUCCESS);
  Require(Walk(again) == filed);
  return 0;
}
