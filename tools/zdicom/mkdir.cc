// zdicom mkdir: the DICOMDIR of every DICOM file below a folder.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/inputs.h"

namespace zdtool {

namespace {

namespace fs = std::filesystem;

// Reads a top-level element as text, with trailing spaces and NULs removed. Returns "" when the
// element is missing, empty, of undefined length or unreadable.
std::string Top(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr || e->length == 0 || e->length == UNDEFINED_LENGTH) return std::string();
  std::string value(e->length, '\0');
  if (ds.GetBinaryValue(e, value.data(), 0, e->length) == 0) return std::string();
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  return value;
}

// Files each file of the search and keeps what became of it.
class Builder : public ZDicomDir {
 public:
  // total sizes the progress bar; root_ is kept so that files can be named relative to the folder.
  Builder(const char* root, size_t total) : ZDicomDir(root, nullptr), progress_(total), root_(root) {}

  // Handles three kinds of call for a file: with no data set when it cannot be read, with
  // DICOMDIR_STATUS_BEFORE_INSERT before it is filed, and with the filing result. The bar steps on
  // the first two kinds only, so it steps once per file. DICOM_SUCCESS is returned only when a
  // file passes the BEFORE_INSERT checks; every skip records "name: reason" and returns
  // DICOM_ERROR_FORMAT.
  uint16_t OnInsertDicomFile(const char* file, ZDicomDS* ds, uint16_t status) override {
    const std::string name = Relative(file);
    if (ds == nullptr) {
      progress_.Step(name);
      Skip(name, status == DICOM_ERROR_FORMAT ? std::string("not a DICOM file")
                 : status == DICOM_ERROR_BAD_DATA ? std::string("a link to a file outside the folder")
                                                  : Describe(status));
      return DICOM_ERROR_FORMAT;
    }
    if (status == DICOMDIR_STATUS_BEFORE_INSERT) {
      progress_.Step(name);
      uint32_t classCode = 0;
      // A DICOMDIR inside the folder is never filed as an image.
      if (ds->GetClass(&classCode, nullptr) && classCode == IOD_CLASS_DIRECTORY) {
        Skip(name, "a DICOMDIR");
        return DICOM_ERROR_FORMAT;
      }
      const std::string uid = Top(*ds, 0x00080018);
      if (uid.empty()) {
        Skip(name, "no SOP Instance UID");
        return DICOM_ERROR_FORMAT;
      }
      // Another file of the same instance would take over its IMAGE record.
      const auto [first, added] = instances_.try_emplace(uid, name);
      // try_emplace leaves the first file's entry in place, so the message can name it, e.g.
      // "b.dcm: the same SOP Instance UID as a.dcm".
      if (!added) {
        Skip(name, "the same SOP Instance UID as " + first->second);
        return DICOM_ERROR_FORMAT;
      }
      return DICOM_SUCCESS;
    }
    // From here status is the filing result, and only DICOM_SUCCESS counts the file as filed.
    if (status == DICOM_SUCCESS) {
      ++filed_;
    } else if (status == DICOM_ERROR_PARAMETER) {
      Skip(name, "no Patient ID value, or no study or series to file it under");
    } else if (status == DICOM_ERROR_FILE_ID) {
      Skip(name, "its path breaks the File ID rules (1 to 8 folders and file names of 1 to 8 characters)");
    } else {
      Skip(name, Describe(status));
    }
    return DICOM_ERROR_FORMAT;
  }

  void Done() { progress_.Clear(); }
  size_t filed() const { return filed_; }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  // Names a file relative to root with '/' separators: with root "data", the file "data/p1/img1"
  // gives "p1/img1". A path that does not lie lexically below root keeps its full text.
  std::string Relative(const char* file) const {
    std::error_code ec;
    const std::string rel = fs::path(file).lexically_relative(fs::path(root_)).generic_string();
    return rel.empty() || rel.starts_with("..") ? std::string(file) : rel;
  }
  // Builds the error's name, or "error" when it has none, followed by its description.
  static std::string Describe(uint16_t code) {
    const char* name = ZDicomGetErrorName(code);
    return std::string(name != nullptr ? name : "error") + ": " + ZDicomGetErrorText(code);
  }
  void Skip(const std::string& name, const std::string& why) { skipped_.push_back(name + ": " + why); }

  Progress progress_;
  std::string root_;
  size_t filed_ = 0;
  std::vector<std::string> skipped_;
  std::unordered_map<std::string, std::string> instances_;  // SOP Instance UID -> the file filed for it
};

// Accepts up to 16 of A-Z, 0-9, space and underscore, and "" passes. "CT_01" passes, while "ct_01"
// fails on the lowercase letters.
bool ValidFileSetId(const std::string& id) {
  if (id.size() > 16) return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_')) return false;
  }
  return true;
}

// Counts only regular files, as the total for the progress bar. An iteration error ends the count
// early.
size_t CountFiles(const std::string& root) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) ++n;
  }
  return n;
}

}  // namespace

// Parses options and one folder, runs the library's search through Builder, and writes the
// DICOMDIR only when at least one file was filed. It then prints a summary with record counts and
// every skipped file.
int RunMkdir(std::span<char*> args) {
  std::string root;
  std::string fileSetId;
  bool haveId = false;
  uint32_t options = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i];
    if (a == "--icons") {
      options |= DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE;
    } else if (a == "--strict-ids") {
      options |= DICOMDIR_REJECT_INVALID_FILE_ID;
    } else if (a == "--fileset-id") {
      if (i + 1 >= args.size()) return ReportUsage("--fileset-id needs a value");
      fileSetId = args[++i];
      haveId = true;
      if (!ValidFileSetId(fileSetId)) {
        return ReportUsage("--fileset-id takes up to 16 of A-Z, 0-9, space and underscore");
      }
    } else if (a.starts_with("-") && a.size() > 1) {
      return ReportUsage("unknown option '" + a + "'");
    } else if (root.empty()) {
      root = a;
    } else {
      return ReportUsage("mkdir takes one folder");
    }
  }
  if (root.empty()) return ReportUsage("mkdir needs a folder");
  std::error_code ec;
  // Checked before Builder is built, so a missing folder gets the folder error without a file
  // count.
  if (!fs::is_directory(root, ec)) return ReportError(root, DICOM_ERROR_DICOMDIR_FOLDER);

  Builder dir(root.c_str(), CountFiles(root));
  if (dir.GetFolder() == nullptr) return ReportError(root, DICOM_ERROR_DICOMDIR_FOLDER);
  // The options word carries the --icons and --strict-ids flags.
  DICOMDIROPTIONS o = {sizeof o, 1, options};
  dir.SetOptions(&o);
  if (haveId) dir.SetFileSetID(fileSetId.c_str());
  uint16_t rc = dir.InsertDicomFile(nullptr);
  // The bar is cleared right after the search, before any other output.
  dir.Done();
  if (rc != DICOM_SUCCESS) return ReportError(root, rc);
  const std::string out = std::string(dir.GetFolder()) + "DICOMDIR";
  // With no file filed nothing is saved, and the skip list is still printed to show why.
  if (dir.filed() == 0) {
    std::fprintf(stderr, "zdicom: %s: no DICOM file to file; DICOMDIR not written\n", root.c_str());
    for (const std::string& s : dir.skipped()) std::printf("skipped %s\n", s.c_str());
    return 1;
  }
  rc = dir.SaveDicomDir(0);
  if (rc != DICOM_SUCCESS) return ReportError(out, rc);

  size_t counts[4] = {0, 0, 0, 0};
  const char* types[4] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
  // Counts records by type; records of any other type are not counted.
  for (DICOMELEMENT* k = dir.GetFirstKey(nullptr, false); k != nullptr; k = dir.GetNextKey(k, false)) {
    const char* type = dir.GetValueKey(k);
    for (int i = 0; i < 4; ++i) {
      if (type != nullptr && std::strcmp(type, types[i]) == 0) ++counts[i];
    }
  }
  std::printf("%s: %zu files filed (%zu patients, %zu studies, %zu series, %zu images), %zu skipped\n",
              out.c_str(), dir.filed(), counts[0], counts[1], counts[2], counts[3], dir.skipped().size());
  for (const std::string& s : dir.skipped()) std::printf("skipped %s\n", s.c_str());
  return 0;
}

}  // namespace zdtool
