// zdicom ls: the record tree of a DICOMDIR.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"

namespace zdtool {

namespace {

// One key to print: the tag looked up in a record and the label it is printed under.
struct Shown {
  uint32_t tag;
  const char* name;
};

// The keys shown for each record type, in the order of their level's listing.
const std::vector<Shown>& KeysOf(const std::string& type) {
  static const std::vector<Shown> patient = {{0x00100020, "PatientID"}, {0x00100010, "PatientName"}};
  static const std::vector<Shown> study = {{0x0020000D, "StudyInstanceUID"}, {0x00080020, "StudyDate"},
                                           {0x00200010, "StudyID"},          {0x00081030, "StudyDescription"}};
  static const std::vector<Shown> series = {{0x0020000E, "SeriesInstanceUID"}, {0x00080060, "Modality"},
                                            {0x00200011, "SeriesNumber"}};
  static const std::vector<Shown> image = {{0x00200013, "InstanceNumber"}, {0x00041511, "SOPInstanceUID"}};
  static const std::vector<Shown> other = {{0x00041511, "SOPInstanceUID"}};
  if (type == "PATIENT") return patient;
  if (type == "STUDY") return study;
  if (type == "SERIES") return series;
  if (type == "IMAGE") return image;
  // Any other record type shows only its SOP Instance UID.
  return other;
}

// With a record, searches only that record's children; with nullptr, searches from the top of the
// data set, as for the File-set ID. Returns "" when the element is missing, empty, of undefined
// length or unreadable.
std::string Value(ZDicomDS& ds, DICOMELEMENT* record, uint32_t tag) {
  DICOMELEMENT* e = record != nullptr ? ds.FindFirstElement(ds.GetChildElement(record, true), tag, true)
                                      : ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr || e->length == 0 || e->length == UNDEFINED_LENGTH) return std::string();
  // Trailing spaces and NULs are trimmed after the read, so a padded "CT " is shown as "CT".
  std::string value(e->length, '\0');
  if (ds.GetBinaryValue(e, value.data(), 0, e->length) == 0) return std::string();
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  // Control characters would garble the listing.
  for (char& c : value) {
    // Only bytes below 0x20 become '?'; bytes from 0x80 up are left as they are.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return value;
}

}  // namespace

// Lists every directory record in iteration order, indented two spaces per ancestor, with its
// type, the keys KeysOf picks and its file value. Returns 1 when any record names a file outside
// the file-set, but the whole listing is still printed first.
int RunLs(std::span<char*> args) {
  if (args.size() != 1) return ReportUsage("ls takes one DICOMDIR");
  const char* file = args[0];
  ZDicomDir dir(nullptr, nullptr);
  const uint16_t rc = dir.LoadDS(file, 0);
  if (rc != DICOM_SUCCESS) return ReportError(file, rc);
  uint32_t classCode = 0;
  // A file that loads but is not a Media Storage Directory instance is refused here.
  if (!dir.GetClass(&classCode, nullptr) || classCode != IOD_CLASS_DIRECTORY) {
    std::fprintf(stderr, "zdicom: %s: not a DICOMDIR (no Media Storage Directory SOP class)\n", file);
    return 1;
  }
  const std::string fileSetId = Value(dir, nullptr, 0x00041130);
  std::printf("File-set %s'%s'\n", "ID=", fileSetId.c_str());
  int refused = 0;
  size_t records = 0;
  for (DICOMELEMENT* k = dir.GetFirstKey(nullptr, false); k != nullptr; k = dir.GetNextKey(k, false)) {
    // records is the 1-based position of the record, used in the refusal message.
    ++records;
    int depth = 0;
    // Depth counts parent records. An IMAGE under SERIES, STUDY and a top-level PATIENT gets depth
    // 3, so it is indented six spaces.
    for (DICOMELEMENT* p = dir.GetParentKey(k); p != nullptr; p = dir.GetParentKey(p)) ++depth;
    const char* typeText = dir.GetValueKey(k);
    const std::string type = typeText != nullptr && typeText[0] != '\0' ? typeText : "(no type)";
    std::string line(static_cast<size_t>(2 * depth), ' ');
    line += type;
    for (const Shown& s : KeysOf(type)) {
      const std::string v = Value(dir, k, s.tag);
      if (!v.empty()) line += std::string(" ") + s.name + "='" + v + "'";
    }
    const std::string id = Value(dir, k, 0x00041500);
    if (!id.empty()) {
      line += " File='" + id + "'";
      char path[4096];
      // Only DICOM_ERROR_BAD_DATA is acted on; the resolved path itself is never printed.
      const uint16_t r = dir.GetReferencedFile(k, path, sizeof path);
      if (r == DICOM_ERROR_BAD_DATA) {
        line += " (refused: outside the file-set)";
        std::fprintf(stderr, "zdicom: %s: %s record %zu names '%s', which lies outside the file-set; not followed\n",
                     file, type.c_str(), records, id.c_str());
        ++refused;
      }
    }
    std::printf("%s\n", line.c_str());
  }
  return refused > 0 ? 1 : 0;
}

}  // namespace zdtool
