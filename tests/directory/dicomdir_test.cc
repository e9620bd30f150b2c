// ZDicomDir: files filed into the record tree, File IDs, folder searches
// and their callback, icons, and DICOMDIRs saved and loaded again.
#include <zdicom/dicomdir.h>
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/kernel.h>
#include <zdicom/transfer_syntax.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "directory/file_id.h"
#include "tests/common/temp_paths.h"

namespace {

namespace fs = std::filesystem;

// Makes a fresh temporary folder for each test and removes it, with everything inside, when the
// object goes out of scope. Path joins a relative name onto it with '/'.
class Scratch {
 public:
  Scratch() {
    dir_ = zd::test::MakeTempDir("zdicom-dir");
  }
  ~Scratch() { fs::remove_all(dir_); }
  const std::string& Root() const { return dir_; }
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

 private:
  std::string dir_;
};

// Reuses the element if the tag is present, else inserts it, then stores the text padded to even
// length. UI values pad with a NUL and all others with a space, so "OT" stays two bytes and
// "1.2.3" becomes six.
void SetText(ZDicomDS& ds, uint32_t tag, const std::string& text) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr) e = ds.InsertElement(nullptr, false, tag, 0, false, 0);
  ASSERT_NE(e, nullptr);
  std::string value = text;
  if (value.size() % 2 != 0) value += e->vr == VR_UI ? '\0' : ' ';
  ASSERT_NE(ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size())), 0u);
}

// With the defaults, each Instance is patient P1 with one study, one series and one image, and no
// pixel data unless frames is set.
struct Instance {
  std::string patient = "P1";
  std::string study = "1.2.3.1";
  std::string series = "1.2.3.1.1";
  std::string instance = "1.2.3.1.1.1";
  int frames = 0;   // 8-bit frames of 16 x 8, frame f holding the value 40 f + 10
  bool colour = false;
};

// A secondary capture instance with the keys `i` gives, saved to `path`.
void Write(const std::string& path, const Instance& i) {
  ZDicomDS ds(nullptr);
  SetText(ds, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
  SetText(ds, 0x00080018, i.instance);
  SetText(ds, 0x00080060, "OT");
  SetText(ds, 0x00100010, "Doe^" + i.patient);
  // An empty patient leaves the ID out, "-" inserts it with no value, and any other string is
  // stored as the ID.
  if (!i.patient.empty() && i.patient != "-") SetText(ds, 0x00100020, i.patient);
  if (i.patient == "-") {
    ASSERT_NE(ds.InsertElement(nullptr, false, 0x00100020, 0, false, 0), nullptr);
  }
  // An empty study leaves the Study Instance UID out, which decides where the directory can file
  // the instance.
  if (!i.study.empty()) SetText(ds, 0x0020000D, i.study);
  SetText(ds, 0x0020000E, i.series);
  SetText(ds, 0x00200013, "7");
  SetText(ds, 0x00081030, "Head");
  for (int f = 0; f < i.frames; ++f) {
    struct_ZARN_Bitmap b;
    const int bpp = i.colour ? 24 : 8;
    // Every pixel of frame f is 40 f + 10, so five frames hold 10, 50, 90, 130 and 170. For
    // colour, 24 bits triple the buffer from 128 to 384 bytes.
    std::vector<uint8_t> pixels(16 * 8 * (bpp / 8), static_cast<uint8_t>(40 * f + 10));
    ASSERT_EQ(Z_KernelAllocBitmap(&b, sizeof b, 1, 16, 8, bpp, i.colour ? ZK_ORDER_BGR : ZK_ORDER_PALETTE, nullptr,
                                  ZK_VIEW_TOP_LEFT, pixels.data(), static_cast<uint32_t>(pixels.size())),
              ZK_SUCCESS);
    ASSERT_EQ(ds.InsertImage(nullptr, &b, static_cast<uint32_t>(f), COMPRESSION_NONE,
                             i.colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
              DICOM_SUCCESS);
    Z_KernelFreeBitmap(&b);
  }
  // Creates parent folders, such as S1 for S1/IM1, before saving.
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT | DS_LITTLE_ENDIAN | DS_EXPLICIT_VR), DICOM_SUCCESS);
}

std::string Text(ZDicomDS& ds, DICOMELEMENT* record, uint32_t tag) {
  // Looks the tag up among the record's child elements; a null record searches the top level of
  // the data set.
  DICOMELEMENT* e = ds.FindFirstElement(ds.GetChildElement(record, true), tag, true);
  if (e == nullptr) return "<absent>";
  std::string value(e->length, '\0');
  if (e->length != 0 && !ds.GetBinaryValue(e, value.data(), 0, e->length)) return "<unreadable>";
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  return value;
}

// The tree in pre-order: "TYPE key" with two spaces of indent per level.
std::string Tree(ZDicomDS& ds) {
  std::string out;
  for (DICOMELEMENT* k = ds.GetFirstKey(nullptr, false); k != nullptr; k = ds.GetNextKey(k, false)) {
    int depth = 0;
    // Depth is the number of parent keys up to the top, printed as two spaces each.
    for (DICOMELEMENT* p = ds.GetParentKey(k); p != nullptr; p = ds.GetParentKey(p)) ++depth;
    const std::string type = ds.GetValueKey(k);
    // Each type prints the element that identifies it: Patient ID, Study Instance UID, Series
    // Instance UID, and for every other type 0x00041500, the File ID that IMAGE rows show as
    // S1\IM1.
    const uint32_t tag = type == "PATIENT" ? 0x00100020u
                         : type == "STUDY" ? 0x0020000Du
                         : type == "SERIES" ? 0x0020000Eu
                                            : 0x00041500u;
    out += std::string(2 * depth, ' ') + type + " " + Text(ds, k, tag) + "\n";
  }
  return out;
}

TEST(FileId, Rules) {
  // Cases: at most eight components of at most eight characters each. An empty component, as in a
  // doubled or trailing backslash, fails, and so does an empty string.
  struct Case {
    const char* id;
    bool ok;
  } cases[] = {
      {"A\\B\\C", true},          {"ABCDEFGH", true},        {"ABCDEFGHI", false},
      {"A\\\\B", false},          {"A\\B\\", false},         {"", false},
      {"1\\2\\3\\4\\5\\6\\7\\8", true}, {"1\\2\\3\\4\\5\\6\\7\\8\\9", false},
      {"\\ABCDEFG", true},  // a '\' in the first place is a character
      {"\\ABCDEFGH", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZDicomDir::CheckFileID(c.id) != 0, c.ok) << c.id;
  }
  // A null ID counts as invalid.
  EXPECT_EQ(ZDicomDir::CheckFileID(nullptr), 0u);
}

TEST(FileId, ResolveStaysInsideTheRoot) {
  Scratch s;
  fs::create_directories(s.Path("root/SUB"));
  fs::create_directories(s.Path("outside"));
  std::ofstream(s.Path("outside/SECRET")) << "x";
  // Three links: LINK leads to a folder outside the root, SUB/FILE to a file outside, and SUB/BACK
  // back into SUB, which stays inside.
  fs::create_symlink(s.Path("outside"), s.Path("root/LINK"));
  fs::create_symlink(s.Path("outside/SECRET"), s.Path("root/SUB/FILE"));
  fs::create_symlink("../SUB", s.Path("root/SUB/BACK"));
  const std::string root = s.Path("root");
  using zd::directory::Resolve;
  struct Case {
    const char* value;
    Resolve result;
    const char* path;
  } cases[] = {
      {"SUB\\IM1 ", Resolve::kOk, "SUB/IM1"},
      {" SUB \\ IM1", Resolve::kOk, "SUB/IM1"},
      {"SUB\\BACK\\IM1", Resolve::kOk, "SUB/BACK/IM1"},  // a link that stays inside
      {"..\\outside\\SECRET", Resolve::kOutsideRoot, nullptr},
      {"SUB\\..\\..\\outside", Resolve::kOutsideRoot, nullptr},
      {"/etc/passwd", Resolve::kOutsideRoot, nullptr},
      {"SUB\\\\IM1", Resolve::kOutsideRoot, nullptr},
      {"LINK\\SECRET", Resolve::kOutsideRoot, nullptr},
      {"SUB\\FILE", Resolve::kOutsideRoot, nullptr},
      {"  ", Resolve::kEmpty, nullptr},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(zd::directory::ResolveFileId(root, c.value, &path), c.result) << c.value;
    if (c.path != nullptr) {
      EXPECT_EQ(path, root + "/" + c.path) << c.value;
    } else {
      EXPECT_EQ(path, "") << c.value;
    }
  }
}

TEST(FileId, RelativePaths) {
  std::string rel;
  // RelativePath collapses repeated slashes and "." on both sides. It fails when the target equals
  // the base, climbs out with "..", or only shares a name prefix, as /a/bc does with /a/b.
  EXPECT_TRUE(zd::directory::RelativePath("/a/b/", "/a/b/C/D", &rel));
  EXPECT_EQ(rel, "C/D");
  EXPECT_TRUE(zd::directory::RelativePath("/a//b", "/a/b/./C//D", &rel));
  EXPECT_EQ(rel, "C/D");
  EXPECT_FALSE(zd::directory::RelativePath("/a/b/", "/a/b/", &rel));
  EXPECT_FALSE(zd::directory::RelativePath("/a/b/", "/a/b/../c", &rel));
  EXPECT_FALSE(zd::directory::RelativePath("/a/b/", "/a/bc/d", &rel));
  // Names differing only in case are other names here.
  EXPECT_FALSE(zd::directory::RelativePath("/a/B/", "/a/b/c", &rel));
  std::string id;
  // ToFileId turns slashes into backslashes and refuses a path that already holds a backslash,
  // since that would split a component.
  EXPECT_TRUE(zd::directory::ToFileId("C/D", &id));
  EXPECT_EQ(id, "C\\D");
  EXPECT_FALSE(zd::directory::ToFileId("C/D\\E", &id));
}

TEST(DicomDir, RootFolder) {
  Scratch s;
  fs::create_directories(s.Path("a/b"));
  ZDicomDir dir((s.Root() + "//a///b").c_str(), nullptr);
  ASSERT_NE(dir.GetFolder(), nullptr);
  // The root is kept with single slashes and exactly one trailing slash.
  EXPECT_EQ(std::string(dir.GetFolder()), s.Root() + "/a/b/");

  // A folder that does not exist is refused and leaves no root, after which inserting a file, even
  // by a full path, and saving report the folder error.
  EXPECT_EQ(dir.ResetDicomDir(s.Path("missing").c_str()), DICOM_ERROR_DICOMDIR_FOLDER);
  EXPECT_EQ(dir.GetFolder(), nullptr);
  EXPECT_EQ(dir.InsertDicomFile(nullptr), DICOM_ERROR_DICOMDIR_FOLDER);
  EXPECT_EQ(dir.InsertDicomFile(s.Path("a/x").c_str()), DICOM_ERROR_DICOMDIR_FOLDER);
  EXPECT_EQ(dir.SaveDicomDir(0), DICOM_ERROR_DICOMDIR_FOLDER);
  // Without a root, a data set without a file still goes in.
  ZDicomDS ds(nullptr);
  SetText(ds, 0x00080018, "1.2");
  EXPECT_EQ(dir.InsertDicomDS(ds, nullptr), DICOM_SUCCESS);
  EXPECT_EQ(Tree(dir), "IMAGE <absent>\n");
  // An image without its series would have to go beside those patients.
  ZDicomDS patient(nullptr);
  SetText(patient, 0x00100020, "P");
  SetText(patient, 0x00080018, "1.3");
  EXPECT_EQ(dir.InsertDicomDS(patient, nullptr), DICOM_ERROR_PARAMETER);
}

TEST(DicomDir, FilesFormOneHierarchy) {
  Scratch s;
  Instance a, b, c, d;
  b.instance = "1.2.3.1.1.2";
  c.patient = "P2";
  c.study = "1.2.3.2";
  c.series = "1.2.3.2.1";
  c.instance = "1.2.3.2.1.1";
  d.patient = "";  // no Patient ID: the study goes to the root level
  d.study = "9.9";
  d.series = "9.9.1";
  d.instance = "9.9.1.1";
  Write(s.Path("S1/IM1"), a);
  Write(s.Path("S1/IM2"), b);
  Write(s.Path("S2/IM1"), c);
  Write(s.Path("IM9"), d);
  ZDicomDir dir(s.Root().c_str(), nullptr);
  // S1/IM1 is filed twice; the second insert still succeeds, and the tree shows one IMAGE record
  // for it.
  for (const char* f : {"S1/IM1", "S1/IM2", "S2/IM1", "S1/IM1"}) {
    EXPECT_EQ(dir.InsertDicomFile(s.Path(f).c_str()), DICOM_SUCCESS) << f;
  }
  // A study without a patient belongs at the root level, which holds
  // patients: it cannot go there.
  EXPECT_EQ(dir.InsertDicomFile(s.Path("IM9").c_str()), DICOM_ERROR_PARAMETER);
  // File IDs are relative to the root with backslashes, and images sharing patient, study and
  // series keys fall under one branch.
  EXPECT_EQ(Tree(dir),
            "PATIENT P1\n"
            "  STUDY 1.2.3.1\n"
            "    SERIES 1.2.3.1.1\n"
            "      IMAGE S1\\IM1\n"
            "      IMAGE S1\\IM2\n"
            "PATIENT P2\n"
            "  STUDY 1.2.3.2\n"
            "    SERIES 1.2.3.2.1\n"
            "      IMAGE S2\\IM1\n");

  DICOMELEMENT* image = dir.FindFirstKey(nullptr, "IMAGE", false);
  ASSERT_NE(image, nullptr);
  // The image record takes the class and instance UIDs from the file and the transfer syntax UID
  // it was saved with, plus the instance number "7".
  EXPECT_EQ(Text(dir, image, 0x00041510), "1.2.840.10008.5.1.4.1.1.7");
  EXPECT_EQ(Text(dir, image, 0x00041511), "1.2.3.1.1.1");
  EXPECT_EQ(Text(dir, image, 0x00041512), "1.2.840.10008.1.2.1");
  EXPECT_EQ(Text(dir, image, 0x00200013), "7");
  EXPECT_EQ(Text(dir, image, 0x00041432), "<absent>");
  DICOMELEMENT* patient = dir.GetFirstKey(nullptr, true);
  EXPECT_EQ(Text(dir, patient, 0x00100010), "Doe^P1");
  EXPECT_EQ(Text(dir, patient, 0x00041500), "<absent>");
  EXPECT_EQ(Text(dir, patient, 0x00080005), "<absent>");  // the files have no character set
  EXPECT_EQ(Text(dir, dir.GetChildKey(patient), 0x00081030), "Head");
  // The record's in-use flag, 0x00041410, is read as two bytes into a zeroed uint32_t, so masking
  // to 16 bits must give 0xFFFF.
  uint32_t inUse = 0;
  DICOMELEMENT* flag = dir.FindFirstElement(dir.GetChildElement(patient, true), 0x00041410, true);
  ASSERT_NE(flag, nullptr);
  ASSERT_TRUE(dir.GetBinaryValue(flag, &inUse, 0, 2));
  EXPECT_EQ(inUse & 0xFFFF, 0xFFFFu);
}

TEST(DicomDir, KeysEditedInPlaceAreMatchedAsTheyStand) {
  ZDicomDir dir(nullptr, nullptr);
  auto file = [&](const char* patient, const char* instance) {
    ZDicomDS ds(nullptr);
    SetText(ds, 0x00100020, patient);
    SetText(ds, 0x0020000D, "1.2");
    SetText(ds, 0x0020000E, "1.2.3");
    SetText(ds, 0x00080018, instance);
    return dir.InsertDicomDS(ds, nullptr);
  };
  // The filed patient's ID is then edited to PX in place. A later P1 file must not match it and
  // makes a new patient, while PX joins the edited record, so matching reads the stored values.
  ASSERT_EQ(file("P1", "1.2.3.1"), DICOM_SUCCESS);
  DICOMELEMENT* patient = dir.GetFirstKey(nullptr, true);
  DICOMELEMENT* id = dir.FindFirstElement(dir.GetChildElement(patient, true), 0x00100020, true);
  ASSERT_NE(dir.SetBinaryValue(id, "PX", 2), 0u);
  ASSERT_EQ(file("P1", "1.2.3.2"), DICOM_SUCCESS);
  ASSERT_EQ(file("PX", "1.2.3.3"), DICOM_SUCCESS);
  EXPECT_EQ(Tree(dir),
            "PATIENT PX\n  STUDY 1.2\n    SERIES 1.2.3\n      IMAGE <absent>\n      IMAGE <absent>\n"
            "PATIENT P1\n  STUDY 1.2\n    SERIES 1.2.3\n      IMAGE <absent>\n");
}

TEST(DicomDir, FirstRootRecordWithoutPatientIsAStudy) {
  Scratch s;
  Instance a;
  a.patient = "";
  Write(s.Path("IM1"), a);
  ZDicomDir dir(s.Root().c_str(), nullptr);
  // Into an empty root, a file without Patient ID starts the tree at the study level;
  // FilesFormOneHierarchy shows the same file refused once patients are there.
  ASSERT_EQ(dir.InsertDicomFile(s.Path("IM1").c_str()), DICOM_SUCCESS);
  EXPECT_EQ(Tree(dir), "STUDY 1.2.3.1\n  SERIES 1.2.3.1.1\n    IMAGE IM1\n");
}

TEST(DicomDir, RefusedFiles) {
  Scratch s;
  fs::create_directories(s.Path("root"));
  Instance a;
  Write(s.Path("OUT1"), a);
  Write(s.Path("root/averylongname"), a);
  Instance empty;
  empty.patient = "-";  // present without a value
  Write(s.Path("root/EMPTY"), empty);
  ZDicomDir dir(s.Path("root").c_str(), nullptr);
  // Files outside the root, reached directly or through "..", are bad data. An empty Patient ID is
  // a parameter error, and a missing file fails to open.
  EXPECT_EQ(dir.InsertDicomFile(s.Path("OUT1").c_str()), DICOM_ERROR_BAD_DATA);
  EXPECT_EQ(dir.InsertDicomFile((s.Path("root") + "/../OUT1").c_str()), DICOM_ERROR_BAD_DATA);
  EXPECT_EQ(dir.InsertDicomFile(s.Path("root/EMPTY").c_str()), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(dir.InsertDicomFile(s.Path("root/none").c_str()), DICOM_ERROR_OPEN);
  // With DICOMDIR_REJECT_INVALID_FILE_ID, the thirteen-character name averylongname breaks the
  // eight-character rule, so it is refused and nothing is filed. With options cleared, the same
  // file goes in.
  DICOMDIROPTIONS o = {sizeof o, 1, DICOMDIR_REJECT_INVALID_FILE_ID};
  ASSERT_EQ(dir.SetOptions(&o), DICOM_SUCCESS);
  EXPECT_EQ(dir.InsertDicomFile(s.Path("root/averylongname").c_str()), DICOM_ERROR_FILE_ID);
  EXPECT_EQ(dir.GetFirstKey(nullptr, true), nullptr);
  o.options = 0;
  ASSERT_EQ(dir.SetOptions(&o), DICOM_SUCCESS);
  EXPECT_EQ(dir.InsertDicomFile(s.Path("root/averylongname").c_str()), DICOM_SUCCESS);
}

TEST(DicomDir, Options) {
  ZDicomDir dir(nullptr, nullptr);
  DICOMDIROPTIONS o;
  std::memset(&o, 0xAB, sizeof o);
  // GetOptions writes the size asked for into structSize and copies only fields that fit. At 4
  // bytes, includeSubfolders keeps the 0xAB fill; at 100, it shows the defaults of
  // includeSubfolders 1 and options 0.
  ASSERT_EQ(dir.GetOptions(&o, 4), DICOM_SUCCESS);
  EXPECT_EQ(o.structSize, 4u);
  EXPECT_EQ(o.includeSubfolders, static_cast<int32_t>(0xABABABAB));  // not copied
  ASSERT_EQ(dir.GetOptions(&o, 100), DICOM_SUCCESS);
  EXPECT_EQ(o.structSize, 100u);
  EXPECT_EQ(o.includeSubfolders, 1);
  EXPECT_EQ(o.options, 0u);
  EXPECT_EQ(dir.GetOptions(&o, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(dir.GetOptions(nullptr, 12), DICOM_ERROR_PARAMETER);
  // A short record sets only what it holds.
  DICOMDIROPTIONS set = {8, 0, DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE};
  // With structSize 8, the options field lies past the record, so the icon flag is ignored while
  // includeSubfolders becomes 0.
  ASSERT_EQ(dir.SetOptions(&set), DICOM_SUCCESS);
  ASSERT_EQ(dir.GetOptions(&o, 12), DICOM_SUCCESS);
  EXPECT_EQ(o.includeSubfolders, 0);
  EXPECT_EQ(o.options, 0u);
  // After the failing SetOptions(nullptr), includeSubfolders reads 1 again.
  EXPECT_EQ(dir.SetOptions(nullptr), DICOM_ERROR_PARAMETER);
  ASSERT_EQ(dir.GetOptions(&o, 12), DICOM_SUCCESS);
  EXPECT_EQ(o.includeSubfolders, 1);
}

// Follows a search and answers with a fixed code at one status.
class Steered : public ZDicomDir {
 public:
  Steered(const char* folder, uint16_t before, uint16_t after) : ZDicomDir(folder, nullptr), before_(before), after_(after) {}
  // Records each call as "name:ds-or-null:status". A file that could not be read arrives with a
  // null data set and gets failed_; others get before_ at DICOMDIR_STATUS_BEFORE_INSERT and after_
  // at any other status.
  uint16_t OnInsertDicomFile(const char* file, ZDicomDS* ds, uint16_t status) override {
    calls.push_back(fs::path(file).filename().string() + ":" + (ds != nullptr ? "ds" : "null") + ":" +
                    std::to_string(status));
    if (ds == nullptr) return failed_;
    return status == DICOMDIR_STATUS_BEFORE_INSERT ? before_ : after_;
  }
  std::vector<std::string> calls;
  // Answer for unreadable files; 0 lets the search go on.
  uint16_t failed_ = 0;

 private:
  uint16_t before_, after_;
};

TEST(DicomDir, FolderSearchFollowsTheCallback) {
  Scratch s;
  Instance a, b;
  b.instance = "1.2.3.1.1.2";
  Write(s.Path("A/IM1"), a);
  Write(s.Path("B/IM2"), b);
  std::ofstream(s.Path("A/NOTDICOM")) << "plain text, not a data set";
  fs::create_directories(s.Path("C"));
  fs::create_symlink(s.Path("A/IM1"), s.Path("C/LINK"));  // inside: filed
  {
    // Here the order is A/IM1, A/NOTDICOM, B/IM2, C/LINK. DICOM_ERROR_FORMAT in answer to each 300
    // call skips that file without ending the search: no after-insert call follows, and nothing is
    // filed.
    Steered dir(s.Root().c_str(), DICOM_ERROR_FORMAT, 0);
    EXPECT_EQ(dir.InsertDicomFile(nullptr), DICOM_SUCCESS);
    EXPECT_EQ(dir.GetFirstKey(nullptr, true), nullptr);
    EXPECT_EQ(dir.calls, (std::vector<std::string>{"IM1:ds:300", "NOTDICOM:null:8", "IM2:ds:300", "LINK:ds:300"}));
  }
  {
    Steered dir(s.Root().c_str(), 0, 0);
    EXPECT_EQ(dir.InsertDicomFile(nullptr), DICOM_SUCCESS);
    EXPECT_EQ(dir.calls, (std::vector<std::string>{"IM1:ds:300", "IM1:ds:0", "NOTDICOM:null:8", "IM2:ds:300",
                                                   "IM2:ds:0", "LINK:ds:300", "LINK:ds:0"}));
    // C/LINK holds the same instance as A/IM1, so filing it leaves one record, carrying the later
    // File ID, rather than adding a row.
    EXPECT_EQ(Tree(dir), "PATIENT P1\n  STUDY 1.2.3.1\n    SERIES 1.2.3.1.1\n      IMAGE C\\LINK\n      IMAGE B\\IM2\n");
  }
  {
    // Any other answer ends the search with it.
    Steered dir(s.Root().c_str(), 0, DICOM_ERROR_MEMORY);
    // The first after-insert answer, for IM1, ends the search, so only IM1's two calls are
    // recorded.
    EXPECT_EQ(dir.InsertDicomFile(nullptr), DICOM_ERROR_MEMORY);
    EXPECT_EQ(dir.calls.size(), 2u);
    Steered failing(s.Root().c_str(), 0, 0);
    failing.failed_ = DICOM_ERROR_OPEN;
    // A nonzero answer for the unreadable file also ends the search with that code, so NOTDICOM's
    // call is the last one.
    EXPECT_EQ(failing.InsertDicomFile(nullptr), DICOM_ERROR_OPEN);
    EXPECT_EQ(failing.calls.back(), "NOTDICOM:null:8");
  }
  {
    // Without subfolders only the root's own files.
    Steered dir(s.Root().c_str(), 0, 0);
    // includeSubfolders 0 limits the search to the root, which holds only the folders A, B and C
    // here, so the callback is never called.
    DICOMDIROPTIONS o = {sizeof o, 0, 0};
    dir.SetOptions(&o);
    EXPECT_EQ(dir.InsertDicomFile(nullptr), DICOM_SUCCESS);
    EXPECT_TRUE(dir.calls.empty());
  }
}

TEST(DicomDir, LinksOutOfTheRootAreNotFiled) {
  Scratch s;
  Instance a;
  Write(s.Path("outside/IM1"), a);
  fs::create_directories(s.Path("root"));
  fs::create_symlink(s.Path("outside/IM1"), s.Path("root/IM1"));
  fs::create_symlink(s.Path("outside"), s.Path("root/DIR"));
  Steered dir(s.Path("root").c_str(), 0, 0);
  // The folder link leading out is not searched. The file link is reported with a null data set
  // and status 201, and nothing is filed.
  EXPECT_EQ(dir.InsertDicomFile(nullptr), DICOM_SUCCESS);
  EXPECT_EQ(dir.calls, (std::vector<std::string>{"IM1:null:201"}));
  EXPECT_EQ(dir.GetFirstKey(nullptr, true), nullptr);
}

struct IconInfo {
  uint32_t rows = 0, columns = 0, bits = 0;
  std::string photometric;
  std::vector<uint8_t> pixels;
};

IconInfo IconOf(ZDicomDS& dir, DICOMELEMENT* image) {
  IconInfo info;
  // Reads the first item of the record's icon sequence, 0x00880200. A missing sequence leaves zero
  // sizes and empty strings, which the NONE record relies on.
  DICOMELEMENT* seq = dir.FindFirstElement(dir.GetChildElement(image, true), 0x00880200, true);
  if (seq == nullptr) return info;
  DICOMELEMENT* item = dir.GetChildElement(seq, true);
  auto number = [&](uint32_t tag) {
    DICOMELEMENT* e = dir.FindFirstElement(dir.GetChildElement(item, true), tag, true);
    // v starts at 0, so a missing tag reads as 0.
    uint16_t v = 0;
    if (e != nullptr) dir.GetBinaryValue(e, &v, 0, 2);
    return static_cast<uint32_t>(v);
  };
  info.rows = number(0x00280010);
  info.columns = number(0x00280011);
  info.bits = number(0x00280100);
  DICOMELEMENT* p = dir.FindFirstElement(dir.GetChildElement(item, true), 0x00280004, true);
  if (p != nullptr && dir.GetStringValue(p, 0, 1) != nullptr) info.photometric = dir.GetStringValue(p, 0, 1);
  DICOMELEMENT* px = dir.FindFirstElement(dir.GetChildElement(item, true), TAG_PIXEL_DATA, true);
  if (px != nullptr && px->length != 0) {
    info.pixels.resize(px->length);
    dir.GetBinaryValue(px, info.pixels.data(), 0, px->length);
  }
  // Any of these four tags appends "+extra", so the MONOCHROME2 check also proves they are absent.
  for (uint32_t tag : {0x00280106u, 0x00280107u, 0x00281050u, 0x00281051u}) {
    if (dir.FindFirstElement(dir.GetChildElement(item, true), tag, true) != nullptr) info.photometric += "+extra";
  }
  return info;
}

TEST(DicomDir, Icons) {
  Scratch s;
  Instance one, five, colour;
  one.frames = 1;
  five.frames = 5;
  five.instance = "1.2.3.1.1.5";
  colour.frames = 1;
  colour.colour = true;
  colour.instance = "1.2.3.1.1.9";
  Instance none;
  none.instance = "1.2.3.1.1.0";
  Write(s.Path("ONE"), one);
  Write(s.Path("FIVE"), five);
  Write(s.Path("COLOUR"), colour);
  Write(s.Path("NONE"), none);
  ZDicomDir dir(s.Root().c_str(), nullptr);
  DICOMDIROPTIONS o = {sizeof o, 1, DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE};
  ASSERT_EQ(dir.SetOptions(&o), DICOM_SUCCESS);
  for (const char* f : {"ONE", "FIVE", "COLOUR", "NONE"}) ASSERT_EQ(dir.InsertDicomFile(s.Path(f).c_str()), DICOM_SUCCESS) << f;
  struct Expect {
    const char* uid;
    uint8_t value;  // every icon pixel
  } expects[] = {{"1.2.3.1.1.1", 10}, {"1.2.3.1.1.5", 90}, {"1.2.3.1.1.9", 10}};
  for (const Expect& e : expects) {
    DICOMELEMENT* image = nullptr;
    // Scans every IMAGE record and keeps the one whose referenced SOP instance UID matches.
    for (DICOMELEMENT* k = dir.FindFirstKey(nullptr, "IMAGE", false); k != nullptr; k = dir.FindNextKey(k, false)) {
      if (Text(dir, k, 0x00041511) == e.uid) image = k;
    }
    ASSERT_NE(image, nullptr) << e.uid;
    const IconInfo icon = IconOf(dir, image);
    // Each icon is 128 by 128 at 8 bits, made from a uniform 16 by 8 frame, so all 16384 pixels
    // hold the frame value.
    EXPECT_EQ(icon.rows, 128u) << e.uid;
    EXPECT_EQ(icon.columns, 128u) << e.uid;
    EXPECT_EQ(icon.bits, 8u) << e.uid;
    EXPECT_EQ(icon.photometric, "MONOCHROME2") << e.uid;
    ASSERT_EQ(icon.pixels.size(), 128u * 128u) << e.uid;
    EXPECT_EQ(std::count(icon.pixels.begin(), icon.pixels.end(), e.value), 128 * 128) << e.uid;
  }
  // NONE was filed last and has no pixel data, so its record carries no icon.
  DICOMELEMENT* last = dir.FindLastKey(nullptr, "IMAGE", false);
  EXPECT_EQ(Text(dir, last, 0x00041511), "1.2.3.1.1.0");
  EXPECT_EQ(IconOf(dir, last).rows, 0u);  // no pixel data, no icon
}

TEST(DicomDir, SavedAndLoadedAgain) {
  Scratch s;
  Instance a, b, c;
  b.instance = "1.2.3.1.1.2";
  c.patient = "P2";
  c.study = "1.2.3.2";
  c.series = "1.2.3.2.1";
  c.instance = "1.2.3.2.1.1";
  a.frames = 1;
  Write(s.Path("S1/IM1"), a);
  Write(s.Path("S1/IM2"), b);
  Write(s.Path("S2/IM1"), c);
  std::string tree;
  {
    ZDicomDir dir(s.Root().c_str(), nullptr);
    DICOMDIROPTIONS o = {sizeof o, 1, DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE};
    dir.SetOptions(&o);
    // A null file searches the whole root; only S1/IM1 has a frame, so only its record gets an
    // icon.
    ASSERT_EQ(dir.InsertDicomFile(nullptr), DICOM_SUCCESS);
    EXPECT_EQ(dir.SetFileSetID("MYSET"), DICOM_SUCCESS);
    std::ofstream(s.Path("README")) << "about";
    EXPECT_EQ(dir.SetDescriptorFile(s.Path("README").c_str(), "ISO_IR 100"), DICOM_SUCCESS);
    // A descriptor outside the root is refused as bad data, and the earlier README descriptor
    // stays, as the loaded values show.
    EXPECT_EQ(dir.SetDescriptorFile(s.Path("../elsewhere").c_str(), nullptr), DICOM_ERROR_BAD_DATA);
    tree = Tree(dir);
    ASSERT_EQ(dir.SaveDicomDir(0), DICOM_SUCCESS);
  }
  ZDicomDir loaded(nullptr, nullptr);
  ASSERT_EQ(loaded.LoadDS(s.Path("DICOMDIR").c_str(), 0), DICOM_SUCCESS);
  // Loading sets the root to the DICOMDIR's own folder, so File IDs resolve against it again.
  EXPECT_EQ(std::string(loaded.GetFolder()), s.Root() + "/");
  EXPECT_EQ(Tree(loaded), tree);
  // Top-level elements are read with a null record. The descriptor is stored relative to the root,
  // along with its character set, and the meta header holds the class UID.
  EXPECT_EQ(Text(loaded, nullptr, 0x00041130), "MYSET");
  EXPECT_EQ(Text(loaded, nullptr, 0x00041141), "README");
  EXPECT_EQ(Text(loaded, nullptr, 0x00041142), "ISO_IR 100");
  EXPECT_EQ(Text(loaded, nullptr, 0x00020002), "1.2.840.10008.1.3.10");
  char path[4096];
  DICOMELEMENT* image = loaded.FindFirstKey(nullptr, "IMAGE", false);
  // GetReferencedFile joins the root and the File ID with slashes. A patient record has no File
  // ID, which gives a parameter error.
  ASSERT_EQ(loaded.GetReferencedFile(image, path, sizeof path), DICOM_SUCCESS);
  EXPECT_EQ(std::string(path), s.Root() + "/S1/IM1");
  EXPECT_EQ(loaded.GetReferencedFile(loaded.GetFirstKey(nullptr, true), path, sizeof path), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(IconOf(loaded, image).rows, 128u);

  // Edited and saved over itself; more files go in under the same root.
  Instance d;
  d.instance = "1.2.3.1.1.3";
  Write(s.Path("S1/IM3"), d);
  // The loaded directory keeps its root, so a new file can be filed and saving rewrites the same
  // DICOMDIR.
  ASSERT_EQ(loaded.InsertDicomFile(s.Path("S1/IM3").c_str()), DICOM_SUCCESS);
  ASSERT_EQ(loaded.SaveDicomDir(0), DICOM_SUCCESS);
  ZDicomDir again(nullptr, nullptr);
  ASSERT_EQ(again.LoadDS(s.Path("DICOMDIR").c_str(), 0), DICOM_SUCCESS);
  EXPECT_NE(Tree(again).find("      IMAGE S1\\IM3\n"), std::string::npos) << Tree(again);

  // A failed load also clears the root.
  EXPECT_EQ(again.LoadDS(s.Path("nothere").c_str(), 0), DICOM_ERROR_OPEN);
  EXPECT_EQ(again.GetFolder(), nullptr);
}

TEST(DicomDir, ReferencesLeavingTheRootAreRefused) {
  Scratch s;
  fs::create_directories(s.Path("root"));
  ZDicomDir dir(s.Path("root").c_str(), nullptr);
  ZDicomDS ds(nullptr);
  SetText(ds, 0x00080018, "1.2");
  ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), DICOM_SUCCESS);
  DICOMELEMENT* image = dir.FindFirstKey(nullptr, "IMAGE", false);
  ASSERT_NE(image, nullptr);
  DICOMELEMENT* id = dir.FindFirstElement(dir.GetChildElement(image, true), 0x00041500, true);
  // Adds the File ID element by hand when the record has none.
  if (id == nullptr) id = dir.InsertElement(image, true, 0x00041500, VR_CS, false, 0xFFFFFFFFu);
  char path[4096];
  // Each value climbs out of the root or starts from its top, so GetReferencedFile must refuse it
  // as bad data.
  for (const char* value : {"..\\..\\etc\\passwd", "\\etc\\passwd", "A\\..\\..\\X"}) {
    std::string v = value;
    // Values are padded to even length with a space, which resolving trims.
    if (v.size() % 2) v += ' ';
    ASSERT_NE(dir.SetBinaryValue(id, v.data(), static_cast<uint32_t>(v.size())), 0u);
    EXPECT_EQ(dir.GetReferencedFile(image, path, sizeof path), DICOM_ERROR_BAD_DATA) << value;
  }
  ASSERT_NE(dir.SetBinaryValue(id, "A\\B ", 4), 0u);
  // A 4-byte buffer cannot hold the joined path, so the call fails with a parameter error.
  EXPECT_EQ(dir.GetReferencedFile(image, path, 4), DICOM_ERROR_PARAMETER);  // too small
  ASSERT_EQ(dir.GetReferencedFile(image, path, sizeof path), DICOM_SUCCESS);
  // The trailing pad is dropped: "A\B " resolves to root/A/B.
  EXPECT_EQ(std::string(path), s.Path("root") + "/A/B");
}

// Records made in an order unlike the tree's: the saved offsets still name
// the right records whatever their place in the sequence.
TEST(DicomDir, RecordsOutOfTreeOrderSaveTheirLinks) {
  Scratch s;
  ZDicomDir dir(s.Root().c_str(), nullptr);
  // Keys are revisited out of order: P2's study 2 gains series 2.2 after P1 is filed, study 3
  // comes later, and series 2.1 gains its second image last.
  const char* order[][4] = {{"P2", "2", "2.1", "2.1.1"}, {"P1", "1", "1.1", "1.1.1"},
                            {"P2", "2", "2.2", "2.2.1"}, {"P1", "1", "1.1", "1.1.2"},
                            {"P2", "3", "3.1", "3.1.1"}, {"P2", "2", "2.1", "2.1.2"}};
  for (auto& o : order) {
    ZDicomDS ds(nullptr);
    SetText(ds, 0x00100020, o[0]);
    SetText(ds, 0x0020000D, o[1]);
    SetText(ds, 0x0020000E, o[2]);
    SetText(ds, 0x00080018, o[3]);
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), DICOM_SUCCESS);
  }
  // Lists patient IDs and image UIDs in pre-order, so both layouts can be compared record by
  // record.
  auto uids = [](ZDicomDS& d) {
    std::string out;
    for (DICOMELEMENT* k = d.GetFirstKey(nullptr, false); k != nullptr; k = d.GetNextKey(k, false)) {
      out += Text(d, k, std::string(d.GetValueKey(k)) == "IMAGE" ? 0x00041511u : 0x00100020u) + " ";
    }
    return out;
  };
  // The listing after loading must equal this one, so every saved offset still points at its own
  // record.
  const std::string before = uids(dir);
  ASSERT_EQ(dir.SaveDicomDir(0), DICOM_SUCCESS);
  ZDicomDir loaded(nullptr, nullptr);
  ASSERT_EQ(loaded.LoadDS(s.Path("DICOMDIR").c_str(), 0), DICOM_SUCCESS);
  EXPECT_EQ(uids(loaded), before);
  // Records keep first-insert order: P2 before P1, and under P2, study 2 before study 3.
  EXPECT_EQ(Tree(loaded),
            "PATIENT P2\n  STUDY 2\n    SERIES 2.1\n      IMAGE <absent>\n      IMAGE <absent>\n"
            "    SERIES 2.2\n      IMAGE <absent>\n  STUDY 3\n    SERIES 3.1\n      IMAGE <absent>\n"
            "PATIENT P1\n  STUDY 1\n    SERIES 1.1\n      IMAGE <absent>\n      IMAGE <absent>\n");
}

}  // namespace

// A link of more than one value (files in the wild have them) is followed by
// its first value; saving must rewrite that value for the new layout, or the
// records behind the link are lost when the file is read again.
TEST(DicomDir, LinksOfSeveralValuesSurviveANewLayout) {
  Scratch s;
  {
    ZDicomDir dir(s.Root().c_str(), nullptr);
    for (const char* patient : {"P1", "P2", "P3"}) {
      ZDicomDS ds(nullptr);
      SetText(ds, 0x00100020, patient);
      SetText(ds, 0x0020000D, std::string("1.") + patient[1]);
      SetText(ds, 0x0020000E, std::string("1.1.") + patient[1]);
      SetText(ds, 0x00080018, std::string("1.1.1.") + patient[1]);
      ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), DICOM_SUCCESS);
    }
    ASSERT_EQ(dir.SaveDicomDir(0), DICOM_SUCCESS);
  }
  ZDicomDir dir(nullptr, nullptr);
  ASSERT_EQ(dir.LoadDS(s.Path("DICOMDIR").c_str(), 0), DICOM_SUCCESS);
  const std::string tree = Tree(dir);
  // After the first save, the first patient's link element, 0x00041400, holds one 4-byte value.
  DICOMELEMENT* link = dir.FindFirstElement(dir.GetChildElement(dir.GetFirstKey(nullptr, true), true), 0x00041400, true);
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->length, 4u);
  // The value read stays first, and a second value is appended, making the element 8 bytes.
  uint32_t values[2] = {0, 0xDEADBEEF};
  ASSERT_NE(dir.GetBinaryValue(link, values, 0, 4), 0u);
  ASSERT_NE(dir.SetBinaryValue(link, values, 8), 0u);
  // Everything after the file-set ID moves.
  ASSERT_EQ(dir.SetFileSetID("A LONGER SET ID"), DICOM_SUCCESS);
  ASSERT_EQ(dir.SaveDicomDir(0), DICOM_SUCCESS);

  ZDicomDir again(nullptr, nullptr);
  ASSERT_EQ(again.LoadDS(s.Path("DICOMDIR").c_str(), 0), DICOM_SUCCESS);
  // The whole tree reads back, so the first value was rewritten for the new layout. The element is
  // still 8 bytes, with its second value unchanged.
  EXPECT_EQ(Tree(again), tree);
  DICOMELEMENT* kept =
      again.FindFirstElement(again.GetChildElement(again.GetFirstKey(nullptr, true), true), 0x00041400, true);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->length, 8u);
  uint32_t second = 0;
  // Reads the second value, starting at byte 4.
  ASSERT_NE(again.GetBinaryValue(kept, &second, 4, 4), 0u);
  EXPECT_EQ(second, 0xDEADBEEFu);
}
