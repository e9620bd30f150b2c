// ZDicomDir: filing DICOM files into the records of a DICOMDIR.
#include <zdicom/dicomdir.h>
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/iod.h>
#include <zdicom/kernel.h>
#include <zdicom/transfer_syntax.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dataset/dataset_aux.h"
#include "dataset/directory_keys.h"
#include "directory/file_id.h"
#include "platform/uid.h"

namespace {

namespace fs = std::filesystem;

// Tags of the elements that the builder reads from a filed data set or writes at the top level of
// the DICOMDIR.
constexpr uint32_t kSpecificCharacterSet = 0x00080005;
constexpr uint32_t kPatientId = 0x00100020;
constexpr uint32_t kStudyUid = 0x0020000D;
constexpr uint32_t kSeriesUid = 0x0020000E;
constexpr uint32_t kSopClass = 0x00080016;
constexpr uint32_t kSopInstance = 0x00080018;
constexpr uint32_t kTransferSyntax = 0x00020010;
constexpr uint32_t kFileSetId = 0x00041130;
constexpr uint32_t kDescriptorFile = 0x00041141;
constexpr uint32_t kDescriptorCharset = 0x00041142;
constexpr uint32_t kConsistencyFlag = 0x00041212;
constexpr uint32_t kIconSequence = 0x00880200;
constexpr const char* kImplementationClass = "1.2.840.987654.0.1";

// An element copied into a record, with the VR to use when the record lacks it.
struct Key {
  uint32_t tag;
  uint16_t vr;
};

// Selection keys copied from each filed data set into its patient record. kSpecificCharacterSet is
// removed from the record when the data set lacks it; the other keys are kept, or added with an
// empty value.
constexpr Key kPatientKeys[] = {{kSpecificCharacterSet, VR_CS}, {0x00100010, VR_PN}, {kPatientId, VR_LO},
                                {0x00100030, VR_DA}, {0x00100040, VR_CS}};
constexpr Key kStudyKeys[] = {{kSpecificCharacterSet, VR_CS}, {0x00080020, VR_DA}, {0x00080030, VR_TM},
                              {0x00081030, VR_LO}, {kStudyUid, VR_UI}, {0x00200010, VR_SH},
                              {0x00080050, VR_SH}};
constexpr Key kSeriesKeys[] = {{kSpecificCharacterSet, VR_CS}, {0x00080060, VR_CS}, {kSeriesUid, VR_UI},
                               {0x00200011, VR_IS}, {0x0008103E, VR_LO}, {0x00080021, VR_DA},
                               {0x00080031, VR_TM}};
constexpr Key kImageKeys[] = {{kSpecificCharacterSet, VR_CS}, {0x00200013, VR_IS}};

// The record type of a level, and the tag whose first value identifies a record at that level.
struct Level {
  const char* type;
  uint32_t keyTag;
};
// FindDirectoryRecord's levels; anything not listed is the patient level.
constexpr Level kLevels[] = {{"PATIENT", kPatientId}, {"STUDY", kStudyUid}, {"SERIES", kSeriesUid},
                             {"IMAGE", zd::detail::kReferencedSopInstanceTag}};

// Levels 1 to 4 map to PATIENT, STUDY, SERIES and IMAGE. Any other level, such as 0 or 7, gets the
// PATIENT entry.
const Level& LevelOf(int32_t level) { return level >= 1 && level <= 4 ? kLevels[level - 1] : kLevels[0]; }

// Uses malloc because folder_ and the strings that GetRelativePath returns are released with
// std::free.
char* CopyString(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out != nullptr) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Compares ASCII case-insensitively. Null equals nothing, not even another null.
bool SameTypeIgnoringCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// The first value of a text element as stored, without its padding and the
// spaces around it (no character set decoding: keys are compared as bytes).
std::string FirstValue(ZDicomDS& ds, DICOMELEMENT* e) {
  if (e == nullptr || e->length == 0 || e->length == UNDEFINED_LENGTH) return std::string();
  std::string value(e->length, '\0');
  // A failed read counts as no value.
  if (ds.GetBinaryValue(e, value.data(), 0, e->length) == 0) return std::string();
  // Cuts at the first value separator or NUL, then trims the spaces. For example, "  1.2\3.4 " is
  // cut at position 5 to "  1.2" and gives "1.2".
  const size_t end = std::min(value.find('\\'), value.find('\0'));
  if (end != std::string::npos) value.resize(end);
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

// Text padded to an even length with a space, as CS and the like want it.
std::string Padded(std::string text) {
  // An odd length gets one trailing space: "ABC" becomes "ABC ".
  if (text.size() % 2 != 0) text += ' ';
  return text;
}

}  // namespace

namespace zd::detail {

// The records already filed, by level and identifying key, so that filing a
// file looks its records up instead of walking their levels. It describes
// one version of the element tree: any change the builder did not make
// itself discards it.
struct DicomDirLookup {
  // The tree version the cached levels describe. It is compared with aux_->treeVersion before each
  // use.
  uint64_t treeVersion = ~uint64_t{0};
  struct LevelKey {
    DICOMELEMENT* parent;
    int32_t level;
    bool operator==(const LevelKey& o) const { return parent == o.parent && level == o.level; }
  };
  struct LevelHash {
    size_t operator()(const LevelKey& k) const {
      return std::hash<const void*>()(k.parent) ^ (static_cast<size_t>(k.level) * 0x9E3779B97F4A7C15ull);
    }
  };
  // For each pair of parent record and level index, a map from key value to record. A null parent
  // means the root level.
  std::unordered_map<LevelKey, std::unordered_map<std::string, DICOMELEMENT*>, LevelHash> levels;
};

}  // namespace zd::detail

ZDicomDir::ZDicomDir(const char* folder, const char* tempDirectory)
    : ZDicomDS(tempDirectory), folder_(nullptr), options_{}, searching_(false), lookup_(nullptr) {
  ResetOptions();
  (void)ResetDicomDir(folder);
}

ZDicomDir::~ZDicomDir() {
  std::free(folder_);
  delete lookup_;
}

void ZDicomDir::ResetOptions() {
  options_.structSize = sizeof(DICOMDIROPTIONS);
  // By default subfolders are searched and no option bits are set.
  options_.includeSubfolders = 1;
  options_.options = 0;
}

uint16_t ZDicomDir::ResetDicomDir(const char* folder) {
  ResetDS();
  InitDS(IOD_CLASS_DIRECTORY, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
  // The records the cache pointed at are gone after ResetDS.
  if (lookup_ != nullptr) lookup_->levels.clear();
  std::free(folder_);
  folder_ = nullptr;
  uint16_t result = DICOM_SUCCESS;
  if (folder != nullptr) {
    // No short names here: the root is the path as given, once it is a folder.
    std::error_code ec;
    // The error_code keeps is_directory from throwing. An empty path is rejected first.
    if (folder[0] == '\0' || !fs::is_directory(fs::path(folder), ec)) {
      result = DICOM_ERROR_DICOMDIR_FOLDER;
    } else {
      try {
        // SaveDicomDir and SearchFolder append names to folder_ directly, so they rely on the form
        // NormaliseFolder gives.
        folder_ = CopyString(zd::directory::NormaliseFolder(folder));
      } catch (const std::bad_alloc&) {
        folder_ = nullptr;
      }
      if (folder_ == nullptr) result = DICOM_ERROR_MEMORY;
    }
  }

  // The file meta information and the file-set's own elements.
  if (FindFirstElement(nullptr, 0x00020001, true) == nullptr) {
    if (DICOMELEMENT* e = InsertElement(nullptr, false, 0x00020001, VR_OB, false, 0)) {
      const uint8_t version[2] = {0x00, 0x01};
      SetBinaryValue(e, version, 2);
    }
  }
  if (FindFirstElement(nullptr, 0x00020003, true) == nullptr) {
    if (DICOMELEMENT* e = InsertElement(nullptr, false, 0x00020003, VR_UI, false, 0)) {
      const std::string uid = zd::platform::NewUid(kImplementationClass, 58);
      SetStringValue(e, uid.c_str(), 1);
    }
  }
  if (FindFirstElement(nullptr, 0x00020012, true) == nullptr) {
    if (DICOMELEMENT* e = InsertElement(nullptr, false, 0x00020012, VR_UI, false, 0)) {
      SetStringValue(e, kImplementationClass, 1);
    }
  }
  if (FindFirstElement(nullptr, 0x00020013, true) == nullptr) {
    if (DICOMELEMENT* e = InsertElement(nullptr, false, 0x00020013, VR_SH, false, 0)) {
      SetStringValue(e, "KESTRELIX 13", 1);
    }
  }
  // The file-set ID is reset only when the element exists; it is not created here.
  if (DICOMELEMENT* e = FindFirstElement(nullptr, kFileSetId, true)) SetStringValue(e, "IDENTIFIER", 1);
  // The descriptor's elements are conditional on a descriptor file, which
  // SetDescriptorFile gives: empty they would only make the file invalid.
  for (uint32_t tag : {kDescriptorFile, kDescriptorCharset}) {
    DICOMELEMENT* e = FindFirstElement(nullptr, tag, true);
    // Only empty descriptor elements are removed. Ones holding a value are kept.
    if (e != nullptr && e->length == 0) DeleteElement(e);
  }
  DICOMELEMENT* consistency = FindFirstElement(nullptr, kConsistencyFlag, true);
  if (consistency == nullptr) consistency = InsertElement(nullptr, false, kConsistencyFlag, VR_US, false, 0);
  // The consistency flag is created if missing and always set to 0.
  if (consistency != nullptr) SetConvertValue(consistency, "0", 1);
  return result;
}

uint16_t ZDicomDir::LoadDS(const char* file, uint16_t flags) {
  if (file == nullptr || file[0] == '\0') return DICOM_ERROR_OPEN;
  std::string folder;
  try {
    std::error_code ec;
    fs::path full = fs::absolute(fs::path(file), ec);
    if (ec) return DICOM_ERROR_OPEN;
    // The folder that holds the DICOMDIR becomes the root, so its file IDs resolve against it.
    folder = full.parent_path().string();
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  uint16_t rc = ResetDicomDir(folder.c_str());
  if (rc != DICOM_SUCCESS) {
    ResetDicomDir(nullptr);
    // A folder error is reported as an open error, since the caller asked to open a file.
    return rc == DICOM_ERROR_DICOMDIR_FOLDER ? static_cast<uint16_t>(DICOM_ERROR_OPEN) : rc;
  }
  // Values are copied out, so the DICOMDIR can be saved over once edited.
  rc = ZDicomDS::LoadDS(file, static_cast<uint16_t>(flags | DS_LOAD_CLOSE));
  if (rc != DICOM_SUCCESS) {
    // After a failed load, the object is an empty directory with no folder.
    ResetDicomDir(nullptr);
    return rc;
  }
  return DICOM_SUCCESS;
}

// The hook called during a folder search. SUCCESS goes on. DICOM_ERROR_FORMAT skips the file and
// goes on. Any other value ends the search and is returned. The data set is null when the file
// could not be read.
uint16_t ZDicomDir::OnInsertDicomFile(const char*, ZDicomDS*, uint16_t) { return DICOM_SUCCESS; }

uint16_t ZDicomDir::InsertDicomFile(const char* file) {
  if (folder_ == nullptr) return DICOM_ERROR_DICOMDIR_FOLDER;
  if (file != nullptr) return InsertFile(file);
  // searching_ tells InsertFile and SearchFolder to consult the hook. It is cleared when the
  // search ends, whether normally or stopped.
  searching_ = true;
  uint16_t rc;
  try {
    const std::string root(folder_);
    rc = SearchFolder(root.c_str(), options_.includeSubfolders);
  } catch (const std::bad_alloc&) {
    rc = DICOM_ERROR_MEMORY;
  }
  searching_ = false;
  return rc;
}

uint16_t ZDicomDir::InsertFile(const char* file) {
  std::unique_ptr<ZDicomDS> ds(new (std::nothrow) ZDicomDS(nullptr));
  if (!ds) return DICOM_ERROR_MEMORY;
  // The values stay in the file while the file is filed; the data set and
  // its hold on the file end with this call.
  const uint16_t loaded = ds->LoadDS(file, 0);
  if (loaded != DICOM_SUCCESS) {
    // Outside a search, a load error goes straight to the caller.
    if (!searching_) return loaded;
    const uint16_t answer = OnInsertDicomFile(file, nullptr, loaded);
    if (answer != DICOM_SUCCESS && answer != DICOM_ERROR_FORMAT) searching_ = false;
    return answer;
  }
  if (searching_) {
    const uint16_t answer = OnInsertDicomFile(file, ds.get(), DICOMDIR_STATUS_BEFORE_INSERT);
    // FORMAT skips this file but leaves the search running.
    if (answer == DICOM_ERROR_FORMAT) return answer;
    if (answer != DICOM_SUCCESS) {
      searching_ = false;
      return answer;
    }
  }
  uint16_t rc = InsertDicomDS(*ds, file);
  if (searching_) {
    // After filing, the hook's answer replaces the filing result. It is given that result as its
    // status.
    rc = OnInsertDicomFile(file, ds.get(), rc);
    if (rc != DICOM_SUCCESS && rc != DICOM_ERROR_FORMAT) searching_ = false;
  }
  return rc;
}

uint16_t ZDicomDir::SearchFolder(const char* folder, int32_t recurse) {
  // Entries in name order, so that the same folder gives the same DICOMDIR.
  std::vector<fs::directory_entry> entries;
  {
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) {
      // A folder that cannot be read is told to the caller and passed over.
      const uint16_t answer = OnInsertDicomFile(folder, nullptr, DICOM_ERROR_OPEN);
      if (answer != DICOM_SUCCESS && answer != DICOM_ERROR_FORMAT) {
        searching_ = false;
        return answer;
      }
      return DICOM_SUCCESS;
    }
    // An iteration error ends the listing. The entries gathered so far are still filed.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
  const std::string root(folder_);
  for (const fs::directory_entry& entry : entries) {
    std::error_code ec;
    const std::string name = entry.path().filename().string();
    uint16_t rc = DICOM_SUCCESS;
    // The link test runs first, because is_directory and is_regular_file follow links.
    const bool link = entry.is_symlink(ec);
    if (entry.is_directory(ec)) {
      // Linked folders are not entered: they may lead out of the root or round in a loop.
      if (recurse == 0 || link || name == "." || name == "..") continue;
      const std::string sub = std::string(folder) + name + "/";
      rc = SearchFolder(sub.c_str(), 1);
    } else if (entry.is_regular_file(ec)) {
      const std::string path = std::string(folder) + name;
      std::string id, inside;
      // A linked file is accepted only if its path under the root converts to a file ID and that
      // ID resolves inside the root.
      if (link && (!zd::directory::ToFileId(path.substr(root.size()), &id) ||
                   zd::directory::ResolveFileId(root, id, &inside) != zd::directory::Resolve::kOk)) {
        // A link to a file outside the file-set cannot be part of it.
        rc = OnInsertDicomFile(path.c_str(), nullptr, DICOM_ERROR_BAD_DATA);
        if (rc != DICOM_SUCCESS && rc != DICOM_ERROR_FORMAT) searching_ = false;
      } else {
        rc = InsertFile(path.c_str());
      }
    } else {
      continue;
    }
    // searching_ is false once the hook, or an error it let through, stopped the search. That code
    // goes up through every level of the recursion.
    if (!searching_) return rc;
  }
  // Skipped files and folders do not change the result.
  return DICOM_SUCCESS;
}

// On success, *relative is a malloc'd file ID that the caller frees with std::free.
uint16_t ZDicomDir::GetRelativePath(const char* file, char** relative) {
  *relative = nullptr;
  if (folder_ == nullptr) return DICOM_ERROR_DICOMDIR_FOLDER;
  try {
    std::string rel;
    if (file == nullptr || !zd::directory::RelativePath(folder_, file, &rel)) return DICOM_ERROR_BAD_DATA;
    std::string id;
    // A '\' inside a name would split it into two components of another path.
    if (!zd::directory::ToFileId(rel, &id)) return DICOM_ERROR_FILE_ID;
    *relative = CopyString(id);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return *relative != nullptr ? DICOM_SUCCESS : DICOM_ERROR_MEMORY;
}

uint32_t ZDicomDir::CheckFileID(const char* fileID) {
  return fileID != nullptr && zd::directory::CheckFileId(fileID) ? 1u : 0u;
}

DICOMELEMENT* ZDicomDir::FindDirectoryRecord(DICOMELEMENT* parent, int32_t level, const char* key) {
  if (key == nullptr) return nullptr;
  const Level& l = LevelOf(level);
  // The index into kLevels, 0 to 3, keys the cache. RememberRecord derives the same value as level
  // - 1.
  const int32_t index = static_cast<int32_t>(&l - kLevels);
  try {
    if (lookup_ == nullptr) lookup_ = new zd::detail::DicomDirLookup;
    // Any tree change that KeepKeyIndex did not account for drops every cached level.
    if (aux_ == nullptr || lookup_->treeVersion != aux_->treeVersion) {
      lookup_->levels.clear();
      if (aux_ != nullptr) lookup_->treeVersion = aux_->treeVersion;
    }
    // A level is walked only the first time its key pair is asked for.
    auto [at, added] = lookup_->levels.try_emplace({parent, index});
    auto& records = at->second;
    if (added) {
      // The level is walked once; later records are added as they are made.
      DICOMELEMENT* first = parent != nullptr ? GetChildKey(parent) : GetFirstKey(nullptr, true);
      for (DICOMELEMENT* r = first; r != nullptr; r = GetNextKey(r, true)) {
        if (!SameTypeIgnoringCase(GetValueKey(r), l.type)) continue;
        DICOMELEMENT* e = FindAttachKey(r, l.keyTag);
        // FindAttachKey gives back the record itself when the element is missing. The record's own
        // elements are then searched.
        if (e == r) e = FindFirstElement(GetChildElement(r, true), l.keyTag, true);
        if (e == nullptr) continue;
        const std::string value = FirstValue(*this, e);
        // With duplicate key values, the first record in the level keeps the entry.
        if (!value.empty()) records.try_emplace(value, r);
      }
    }
    auto found = records.find(key);
    if (found == records.end()) return nullptr;
    // A key value edited in place since it was noted no longer names the record.
    DICOMELEMENT* e = FindFirstElement(GetChildElement(found->second, true), l.keyTag, true);
    // The key is read again, because the element may have been edited in place since the level was
    // walked.
    if (FirstValue(*this, e) == key) return found->second;
    lookup_->levels.erase(at);
    // The stale level is dropped and walked again.
    return FindDirectoryRecord(parent, level, key);
  } catch (const std::bad_alloc&) {
    // If memory runs out, the whole cache is discarded and null is returned, as for a record that
    // was not found.
    delete lookup_;
    lookup_ = nullptr;
    return nullptr;
  }
}

void ZDicomDir::RememberRecord(DICOMELEMENT* parent, int32_t level, const char* key, DICOMELEMENT* record) {
  if (lookup_ == nullptr || key == nullptr) return;
  // The record is added only to a level that was already walked. An unwalked level will find it
  // when it is walked.
  auto at = lookup_->levels.find({parent, level - 1});
  if (at == lookup_->levels.end()) return;
  try {
    at->second.try_emplace(key, record);
  } catch (const std::bad_alloc&) {
    // On failure the level is dropped, so the next lookup rebuilds it from the tree.
    lookup_->levels.erase(at);
  }
}

void ZDicomDir::SetSelectionKey(DICOMELEMENT* record, ZDicomDS& ds, uint32_t tag, uint16_t vr,
                                int32_t removeIfAbsent) {
  // With removeIfAbsent 1, a key missing from the data set is deleted from the record. Otherwise
  // the record gets the element, empty if need be.
  DICOMELEMENT* target = FindFirstElement(GetChildElement(record, true), tag, true);
  DICOMELEMENT* source = ds.FindFirstElement(nullptr, tag, true);
  if (source == nullptr) {
    if (removeIfAbsent == 1 && target != nullptr) DeleteElement(target);
    if (removeIfAbsent == 1) return;
  }
  if (target == nullptr) {
    target = InsertElement(record, true, tag, vr, false, 0xFFFFFFFFu);
    if (target == nullptr) return;
  }
  if (source == nullptr || source->length == 0 || source->length == UNDEFINED_LENGTH) return;
  // The bytes are copied as stored, without any character set conversion.
  std::vector<uint8_t> bytes(source->length);
  if (ds.GetBinaryValue(source, bytes.data(), 0, source->length) != 0) {
    SetBinaryValue(target, bytes.data(), source->length);
  }
}

void ZDicomDir::DeleteDRElement(DICOMELEMENT* record, uint32_t tag) {
  if (DICOMELEMENT* e = FindFirstElement(GetChildElement(record, true), tag, true)) DeleteElement(e);
}

namespace {

// The first value of a top-level element: absent (null), present without a
// value (empty), or the value.
struct TopValue {
  bool present = false;
  std::string value;
};

// Present with an empty value stays distinct from absent. InsertDicomDS rejects the first case for
// the patient ID.
TopValue ReadTop(ZDicomDS& ds, uint32_t tag) {
  TopValue v;
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr) return v;
  v.present = true;
  v.value = FirstValue(ds, e);
  return v;
}

}  // namespace

// Edits inside records that leave every link and record item alone: the
// key index stays valid across them, so filing stays linear in the records.
void ZDicomDir::KeepKeyIndex(uint64_t before) {
  // before is the tree version taken before the builder's own edits. The key index and the lookup
  // are moved to the current version only if they matched it then; if they were already stale,
  // they stay stale.
  if (aux_ == nullptr || !aux_->keyIndex) return;
  if (aux_->keyIndex->version == before) aux_->keyIndex->version = aux_->treeVersion;
  if (lookup_ != nullptr && lookup_->treeVersion == before) lookup_->treeVersion = aux_->treeVersion;
}

uint16_t ZDicomDir::FileRecord(DICOMELEMENT* parent, int32_t level, const char* type, const char* key,
                               DICOMELEMENT** record) {
  *record = FindDirectoryRecord(parent, level, key);
  if (*record != nullptr) return DICOM_SUCCESS;
  // A level holds records of one type: InsertKey would give the new record
  // the type of the others (a study filed as a patient).
  DICOMELEMENT* first = parent != nullptr ? GetChildKey(parent) : GetFirstKey(nullptr, true);
  // For example, a file with no patient ID files its study at the root level. If the root already
  // holds PATIENT records, this returns DICOM_ERROR_PARAMETER.
  if (first != nullptr && !SameTypeIgnoringCase(GetValueKey(first), type)) return DICOM_ERROR_PARAMETER;
  const uint64_t before = aux_ != nullptr ? aux_->treeVersion : 0;
  // Captured before InsertKey changes the tree version.
  const bool lookupCurrent = lookup_ != nullptr && lookup_->treeVersion == before;
  // The module goes in after InsertKey, which then keeps its index up to
  // date: the module adds elements and items, never records or links.
  *record = InsertKey(parent, type, 0);
  if (*record == nullptr) return DICOM_ERROR_MEMORY;
  const uint64_t inserted = aux_ != nullptr ? aux_->treeVersion : 0;
  if (level == 1 || level == 2) {
    const char* recordType = GetValueKey(*record);
    const uint32_t module = recordType == nullptr                     ? 0
                            : std::strcmp(recordType, "PATIENT") == 0 ? 150u
                            : std::strcmp(recordType, "STUDY") == 0   ? 151u
                                                                      : 0u;
    DICOMIOD* node = module != 0 ? ZDicomIOD::Find(ZDicomIOD::FindClass(IOD_CLASS_DIRECTORY), module,
                                                   IOD_TYPE_MODULE, false)
                                 : nullptr;
    if (node != nullptr) {
      // KeepKeyIndex is given the version right after InsertKey, so only the module's edits are
      // accepted as the builder's own.
      InsertModuleKey(*record, node, 1);
      KeepKeyIndex(inserted);
    }
  }
  // The lookup was current before this call, and this call made all the changes since. It is
  // advanced, and the new record is added to its level.
  if (lookupCurrent && aux_ != nullptr) {
    lookup_->treeVersion = aux_->treeVersion;
    RememberRecord(parent, level, key, *record);
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDir::InsertDicomDS(ZDicomDS& ds, const char* file) {
  // Fills the levels patient, study, series, image in that order. Each record becomes the parent
  // of the next. A level whose key is empty is skipped.
  std::string fileId;
  if (file != nullptr) {
    char* relative = nullptr;
    const uint16_t rc = GetRelativePath(file, &relative);
    if (rc != DICOM_SUCCESS) return rc;
    fileId = relative;
    std::free(relative);
    if ((options_.options & DICOMDIR_REJECT_INVALID_FILE_ID) != 0 && !zd::directory::CheckFileId(fileId)) {
      return DICOM_ERROR_FILE_ID;
    }
  }
  uint32_t classCode = 0;
  // A DICOMDIR found in the file-set is passed over without error.
  if (ds.GetClass(&classCode, nullptr) && classCode == IOD_CLASS_DIRECTORY) return DICOM_SUCCESS;

  const TopValue patientId = ReadTop(ds, kPatientId);
  // A patient ID that is present but empty is an error. An absent patient ID puts the study at the
  // root.
  if (patientId.present && patientId.value.empty()) return DICOM_ERROR_PARAMETER;
  const TopValue studyUid = ReadTop(ds, kStudyUid);
  const TopValue seriesUid = ReadTop(ds, kSeriesUid);
  const TopValue instanceUid = ReadTop(ds, kSopInstance);

  DICOMELEMENT* parent = nullptr;
  auto fileLevel = [&](const TopValue& key, int32_t level, const char* type,
                       std::span<const Key> keys) -> uint16_t {
    if (key.value.empty()) return DICOM_SUCCESS;
    DICOMELEMENT* record = nullptr;
    const uint16_t rc = FileRecord(parent, level, type, key.value.c_str(), &record);
    if (rc != DICOM_SUCCESS) return rc;
    const uint64_t before = aux_ != nullptr ? aux_->treeVersion : 0;
    // A reused record loses these reference elements, which belong to the image record only.
    for (uint32_t tag : {zd::detail::kPrivateRecordUidTag, zd::detail::kReferencedFileIdTag,
                         zd::detail::kReferencedSopClassTag, zd::detail::kReferencedSopInstanceTag,
                         zd::detail::kReferencedTransferSyntaxTag}) {
      DeleteDRElement(record, tag);
    }
    // Record In-use is updated only when the record holds the element. FindAttachKey returns the
    // record itself when it is missing.
    if (DICOMELEMENT* inUse = FindAttachKey(record, zd::detail::kRecordInUseTag); inUse != nullptr && inUse != record) {
      SetConvertValue(inUse, "65535", 1);
    }
    for (const Key& k : keys) SetSelectionKey(record, ds, k.tag, k.vr, k.tag == kSpecificCharacterSet ? 1 : 0);
    KeepKeyIndex(before);
    parent = record;
    return DICOM_SUCCESS;
  };
  uint16_t rc = fileLevel(patientId, 1, "PATIENT", kPatientKeys);
  if (rc == DICOM_SUCCESS) rc = fileLevel(studyUid, 2, "STUDY", kStudyKeys);
  if (rc == DICOM_SUCCESS) {
    // Without a study the series goes to the root level.
    if (studyUid.value.empty()) parent = nullptr;
    rc = fileLevel(seriesUid, 3, "SERIES", kSeriesKeys);
  }
  if (rc != DICOM_SUCCESS || instanceUid.value.empty()) return rc;

  // With no series, the image goes to the root, even when a study was filed.
  if (seriesUid.value.empty()) parent = nullptr;
  DICOMELEMENT* image = nullptr;
  rc = FileRecord(parent, 4, "IMAGE", instanceUid.value.c_str(), &image);
  if (rc != DICOM_SUCCESS) return rc;
  const uint64_t before = aux_ != nullptr ? aux_->treeVersion : 0;
  DeleteDRElement(image, zd::detail::kPrivateRecordUidTag);
  if ((options_.options & DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE) != 0) {
    rc = InsertIconImageSequence(image, ds);
    if (rc != DICOM_SUCCESS) {
      // The edits made so far are still recorded as the builder's own before the error is
      // returned.
      KeepKeyIndex(before);
      return rc;
    }
  }
  if (DICOMELEMENT* inUse = FindAttachKey(image, zd::detail::kRecordInUseTag); inUse != nullptr && inUse != image) {
    SetConvertValue(inUse, "65535", 1);
  }
  auto setText = [&](uint32_t tag, uint16_t vr, const std::string& text) {
    DICOMELEMENT* e = FindFirstElement(GetChildElement(image, true), tag, true);
    if (e == nullptr) e = InsertElement(image, true, tag, vr, false, 0xFFFFFFFFu);
    if (e == nullptr) return;
    std::string value = text;
    // UIDs are padded with NUL, everything else with a space.
    if (value.size() % 2 != 0) value += vr == VR_UI ? '\0' : ' ';
    SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size()));
  };
  if (file != nullptr) {
    setText(zd::detail::kReferencedFileIdTag, VR_CS, fileId);
  } else if (DICOMELEMENT* e = FindFirstElement(GetChildElement(image, true), zd::detail::kReferencedFileIdTag, true);
             e != nullptr && e->length == 0) {
    // A record without a file has no Referenced File ID, rather than an empty one.
    DeleteElement(e);
  }
  // A data set without the element gets an empty value here.
  setText(zd::detail::kReferencedSopClassTag, VR_UI, ReadTop(ds, kSopClass).value);
  setText(zd::detail::kReferencedSopInstanceTag, VR_UI, instanceUid.value);
  setText(zd::detail::kReferencedTransferSyntaxTag, VR_UI, ReadTop(ds, kTransferSyntax).value);
  for (const Key& k : kImageKeys) SetSelectionKey(image, ds, k.tag, k.vr, k.tag == kSpecificCharacterSet ? 1 : 0);
  KeepKeyIndex(before);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDir::InsertIconImageSequence(DICOMELEMENT* record, ZDicomDS& ds) {
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true);
  // Returns success with no icon when there is no pixel data or the record has no elements.
  if (pixels == nullptr || GetChildElement(record, true) == nullptr) return DICOM_SUCCESS;
  const uint32_t frames = ds.GetCountImage(pixels);
  if (frames == 0) return DICOM_SUCCESS;
  // Takes the middle frame: 5 frames give index 2, 4 give index 1, and 1 gives index 0.
  const uint32_t frame = frames > 1 ? (frames + 1) / 2 - 1 : 0;

  struct_ZARN_Bitmap bitmap;
  Z_KernelInitBitmap(&bitmap, sizeof bitmap, 0, 0, 0);
  // The icon shows what a viewer shows: rescaled, through the image's window.
  uint16_t rc = ds.GetImage(pixels, &bitmap, sizeof bitmap, frame, 0, 1,
                            IMAGE_LOAD_MODALITY_LUT | IMAGE_LOAD_VOI_LUT, nullptr, nullptr);
  if (rc != DICOM_SUCCESS) {
    Z_KernelFreeBitmap(&bitmap);
    return rc;
  }
  int32_t k = Z_KernelConvertToGray(&bitmap, sizeof bitmap, 8);
  // The icon is made 8-bit gray at 128 by 128 pixels.
  if (k == ZK_SUCCESS) k = Z_KernelResize(&bitmap, sizeof bitmap, 128, 128, ZK_RESIZE_RESAMPLE);
  if (k != ZK_SUCCESS) {
    Z_KernelFreeBitmap(&bitmap);
    // The kernel's own code is returned, cast to 16 bits.
    return static_cast<uint16_t>(k);
  }
  DICOMELEMENT* sequence = FindFirstElement(GetChildElement(record, true), kIconSequence, true);
  if (sequence != nullptr) DeleteElement(sequence);  // a file filed again gets a new icon
  sequence = InsertElement(record, true, kIconSequence, VR_SQ, true, 0xFFFFFFFFu);
  DICOMELEMENT* item = sequence != nullptr ? InsertElement(sequence, true, TAG_ITEM, 0, true, 0xFFFFFFFFu) : nullptr;
  DICOMELEMENT* icon = item != nullptr ? InsertElement(item, true, TAG_PIXEL_DATA, VR_OW, false, 0xFFFFFFFFu) : nullptr;
  if (icon == nullptr) {
    Z_KernelFreeBitmap(&bitmap);
    return DICOM_ERROR_MEMORY;
  }
  rc = SetImage(icon, &bitmap, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 8, 0, 0, nullptr, nullptr);
  Z_KernelFreeBitmap(&bitmap);
  if (rc != DICOM_SUCCESS) return rc;
  // The icon item holds the Image Pixel description and nothing else: no
  // value range or window, and none of the spacing or frame count that
  // SetImage derives from the source bitmap.
  static constexpr uint32_t kIconTags[] = {0x00280002, 0x00280004, 0x00280006, 0x00280010, 0x00280011,
                                           0x00280100, 0x00280101, 0x00280102, 0x00280103, 0x00281101,
                                           0x00281102, 0x00281103, 0x00281201, 0x00281202, 0x00281203,
                                           TAG_PIXEL_DATA};
  // The extra elements are gathered first and deleted afterwards, so the walk never steps onto a
  // deleted element.
  std::vector<DICOMELEMENT*> extra;
  for (DICOMELEMENT* e = GetChildElement(item, true); e != nullptr; e = GetNextElement(e, true, true)) {
    if (std::find(std::begin(kIconTags), std::end(kIconTags), e->tag) == std::end(kIconTags)) extra.push_back(e);
  }
  for (DICOMELEMENT* e : extra) DeleteElement(e);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDir::SaveDicomDir(uint16_t) {
  // The flags are ignored. The file is always written as "DICOMDIR" in the root, with a meta
  // header, little endian and explicit VR.
  if (folder_ == nullptr) return DICOM_ERROR_DICOMDIR_FOLDER;
  std::string path;
  try {
    path = std::string(folder_) + "DICOMDIR";
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return SaveDS(path.c_str(), DS_METAHEADER_PRESENT | DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
}

uint16_t ZDicomDir::SetFileSetID(const char* id) {
  // Only an existing element is changed. A null id gives an empty value. The result is always
  // success.
  if (DICOMELEMENT* e = FindFirstElement(nullptr, kFileSetId, true)) {
    const std::string value = Padded(id != nullptr ? id : "");
    SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size()));
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDir::SetDescriptorFile(const char* file, const char* characterSet) {
  // A null file removes the descriptor and its character set together.
  if (file == nullptr) {
    if (DICOMELEMENT* e = FindFirstElement(nullptr, kDescriptorFile, true)) DeleteElement(e);
    if (DICOMELEMENT* e = FindFirstElement(nullptr, kDescriptorCharset, true)) DeleteElement(e);
    return DICOM_SUCCESS;
  }
  char* relative = nullptr;
  const uint16_t rc = GetRelativePath(file, &relative);
  if (rc != DICOM_SUCCESS) return rc;
  const std::string id = relative;
  std::free(relative);
  // Invalid IDs are refused only when the reject option is set. Otherwise they are stored as they
  // are.
  if ((options_.options & DICOMDIR_REJECT_INVALID_FILE_ID) != 0 && !zd::directory::CheckFileId(id)) {
    return DICOM_ERROR_FILE_ID;
  }
  auto store = [&](uint32_t tag, const std::string& text) {
    DICOMELEMENT* e = FindFirstElement(nullptr, tag, true);
    if (e == nullptr) e = InsertElement(nullptr, false, tag, VR_CS, false, 0);
    if (e == nullptr) return;
    const std::string value = Padded(text);
    SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size()));
  };
  store(kDescriptorFile, id);
  // With no character set given, a stale one from before is removed.
  if (characterSet != nullptr) {
    store(kDescriptorCharset, characterSet);
  } else if (DICOMELEMENT* e = FindFirstElement(nullptr, kDescriptorCharset, true)) {
    DeleteElement(e);
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDir::SetOptions(const DICOMDIROPTIONS* options) {
  if (options == nullptr) {
    // A null argument also resets the options to their defaults.
    ResetOptions();
    return DICOM_ERROR_PARAMETER;
  }
  // At most the caller's structSize bytes are copied, so a smaller struct sets only the leading
  // fields. structSize then holds this object's own size.
  std::memcpy(&options_, options, std::min<size_t>(options->structSize, sizeof options_));
  options_.structSize = sizeof options_;
  return DICOM_SUCCESS;
}

uint16_t ZDicomDir::GetOptions(DICOMDIROPTIONS* options, int32_t size) {
  if (options == nullptr || size < 1) return DICOM_ERROR_PARAMETER;
  // At most size bytes are copied. structSize is then overwritten with size, truncated to the
  // first size bytes.
  std::memcpy(options, &options_, std::min<size_t>(static_cast<size_t>(size), sizeof options_));
  // A size below 4 has room for only part of structSize.
  const uint32_t stored = static_cast<uint32_t>(size);
  std::memcpy(options, &stored, std::min<size_t>(static_cast<size_t>(size), sizeof stored));
  return DICOM_SUCCESS;
}

uint16_t ZDicomDir::GetReferencedFile(DICOMELEMENT* key, char* buffer, uint32_t size) {
  if (folder_ == nullptr) return DICOM_ERROR_DICOMDIR_FOLDER;
  // The key is mapped to its record. The record must hold a non-empty Referenced File ID.
  DICOMELEMENT* record = GetItemKey(key);
  if (record == nullptr || buffer == nullptr || size == 0) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* id = FindAttachKey(record, zd::detail::kReferencedFileIdTag);
  if (id == nullptr || id == record || id->length == 0 || id->length == UNDEFINED_LENGTH) {
    return DICOM_ERROR_PARAMETER;
  }
  try {
    std::string value(id->length, '\0');
    if (GetBinaryValue(id, value.data(), 0, id->length) == 0) return DICOM_ERROR_READ;
    std::string path;
    // The ID is resolved under the root. An empty ID gives DICOM_ERROR_PARAMETER and one outside
    // the root gives DICOM_ERROR_BAD_DATA.
    switch (zd::directory::ResolveFileId(folder_, value, &path)) {
      case zd::directory::Resolve::kEmpty:
        return DICOM_ERROR_PARAMETER;
      case zd::directory::Resolve::kOutsideRoot:
        return DICOM_ERROR_BAD_DATA;
      case zd::directory::Resolve::kOk:
        break;
    }
    // The buffer must hold the path and its terminating NUL.
    if (path.size() + 1 > size) return DICOM_ERROR_PARAMETER;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}
