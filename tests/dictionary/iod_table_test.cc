// The generated default IOD table, checked as the raw pre-order array: class and module codes
// and names, the tree shape the loader relies on, and the nodes other parts look up.
#include "dictionary/generated/default_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using zd::dict::IodRow;
using zd::dict::kDefaultIodCount;
using zd::dict::kDefaultIodRows;

// Node type codes as stored in IodRow::type. The pre-order test ties level 0 to kClass, and the
// lookup helpers and tests compare row types against these values.
constexpr char kClass = 0;
constexpr char kModule = 1;
constexpr char kElement = 2;

// Pairs an expected code with its expected name. The class list is compared position by position
// against the level-0 rows, while the module list is turned into a code-to-name map, so only the
// class list's order matters.
struct Named {
  uint32_t code;
  const char* name;
};

// Class codes and names in table order.
const Named kClasses[] = {
    {0, "Computed Radiography Image Storage"}, {1, "Computed Tomography Image Storage"},
    {2, "Magnetic Resonance Image Storage"}, {92, "Enhanced MR Image Storage"},
    {93, "MR Spectroscopy Storage"}, {3, "Nuclear Medicine Image Storage"}, {94, "Raw Data Storage"},
    {5, "Ultrasound Image Storage"}, {7, "Ultrasound Multi-frame Image Storage"},
    {9, "Secondary Capture Image Storage"}, {95, "Secondary Capture Multi-frame Single Bit Image Storage"},
    {96, "Secondary Capture Multi-frame Grayscale Byte Image Storage"},
    {97, "Secondary Capture Multi-frame Grayscale Word Image Storage"},
    {98, "Secondary Capture Multi-Frame True Color Image Storage"}, {10, "Standalone Overlay Storage"},
    {11, "Standalone Curve Storage"}, {12, "Basic Study Descriptor"}, {13, "Standalone Modality LUT Storage"},
    {14, "Standalone VOI LUT Storage"}, {15, "X-Ray Angiographic Image Storage"},
    {17, "X-Ray Radiofluoroscopic Image Storage"}, {18, "Radiotherapy Image Storage"},
    {19, "Radiotherapy Dose Storage"}, {20, "Radiotherapy Structure Set Storage"},
    {21, "Radiotherapy Plan Storage"}, {22, "Positron Emission Tomography Image Storage"},
    {23, "Standalone Positron Emission Tomography Curve Storage"}, {24, "Stored Print Storage"},
    {25, "Hardcopy Grayscale Image Storage"}, {26, "Hardcopy Color Image Storage"},
    {27, "Digital X-Ray Image Storage - For Presentation"},
    {28, "Digital X-Ray Image Storage - For Processing"},
    {29, "Digital Mammography X-Ray Image Storage - For Presentation"},
    {30, "Digital Mammography X-Ray Image Storage - For Processing"},
    {31, "Digital Intra-oral X-Ray Image Storage - For Presentation"},
    {32, "Digital Intra-oral X-Ray Image Storage - For Processing"},
    {33, "Radiotherapy Beams Treatment Record Storage"}, {34, "Radiotherapy Brachy Treatment Record Storage"},
    {35, "Radiotherapy Treatment Summary Record Storage"}, {36, "Visible Light Endoscopic Image Storage"},
    {37, "Visible Light Microscopic Image Storage"},
    {38, "Visible Light Slide-Coordinates Microscopic Image Storage"},
    {39, "Visible Light Photographic Image Storage"}, {40, "Patient"}, {41, "Visit"}, {42, "Study"},
    {43, "Study Component"}, {44, "Results"}, {45, "Interpretation"}, {46, "Basic Film Session"},
    {47, "Basic Film Box"}, {48, "Basic Grayscale Image Box"}, {49, "Basic Color Image Box"},
    {50, "Basic Annotation Box"}, {51, "Print Job"}, {52, "Printer"}, {55, "Storage Commitment Push Model"},
    {56, "Storage Commitment Pull Model"}, {57, "Print Queue"}, {58, "Modality Performed Procedure Step"},
    {59, "Presentation LUT"}, {60, "Pull Print Request"}, {69, "Printer Configuration"},
    {70, "Basic Print Image Overlay Box"}, {99, "General Purpose Scheduled Procedure Step"},
    {100, "General Purpose Performed Procedure Step"}, {61, "Patient Meta"}, {62, "Study Meta"},
    {63, "Results Meta"}, {64, "Basic Grayscale Print Meta"}, {65, "Basic Color Print Meta"},
    {68, "Pull Stored Print Meta"}, {101, "General Purpose Worklist Management Meta"},
    {71, "Basic Directory"}, {72, "Patient level for the patient root query/retrieve model"},
    {73, "Study level for the patient root query/retrieve model"},
    {74, "Series level for the patient root query/retrieve model"},
    {75, "Image level for the patient root query/retrieve model"},
    {76, "Study level for the study root query/retrieve model"},
    {77, "Series level for the study root query/retrieve model"},
    {78, "Image level for the study root query/retrieve model"},
    {79, "Patient level  for the patient/study only query/retrieve model"},
    {80, "Study level for the patient/study only query/retrieve model"},
    {81, "Basic Text Structured Reporting"}, {82, "Enhanced Structured Reporting"},
    {83, "Comprehensive Structured Reporting"}, {102, "Key Object Selection Document"},
    {103, "Mammography CAD SR"}, {104, "Chest CAD SR"}, {84, "Modality Worklist"},
    {105, "General Purpose Worklist"}, {4, "Nuclear Medicine Image Storage (Retired)"},
    {6, "Ultrasound Image Storage (Retired)"}, {8, "Ultrasound Multi-frame Image Storage (Retired)"},
    {16, "X-Ray Angiographic Bi-Plane Image Storage (Retired)"}, {53, "VOI LUT Box (Retired)"},
    {54, "Image Overlay Box (Retired)"}, {66, "Referenced Grayscale Print Meta (Retired)"},
    {67, "Referenced Color Print Meta (Retired)"}, {85, "Grayscale Softcopy Presentation State"},
    {86, "Basic Voice Audio"}, {87, "12-Lead ECG"}, {88, "General ECG"}, {89, "Ambulatory ECG"},
    {90, "Hemodynamic"}, {91, "Basic Cardiac EP"}, {106, "Ophthalmic 8 bit Photography Image Storage"},
    {107, "Ophthalmic 16 bit Photography Image Storage"}, {108, "Stereometric Relationship Storage"},
    {109, "Video Endoscopic Image Storage"}, {110, "Video Microscopic Image Storage"},
    {111, "Video Photographic Image Storage"},
};

// Module codes and names (139 is unused).
const Named kModules[] = {
    {0, "Patient"}, {1, "General Study"}, {2, "Patient Study"}, {3, "General Series"}, {4, "CR Series"},
    {5, "General Equipment"}, {6, "General Image"}, {7, "Image Pixel"}, {8, "Contrast/bolus"},
    {9, "CR Image"}, {10, "Overlay Plane"}, {11, "Curve"}, {12, "Modality LUT"}, {13, "VOI LUT"},
    {14, "SOP Common"}, {15, "Frame of Reference"}, {16, "Image Plane"}, {17, "CT Image"}, {18, "MR Image"},
    {19, "NM/PET Patient Orientation"}, {20, "NM Image Pixel"}, {21, "Multi-frame"}, {22, "NM Multi-frame"},
    {23, "NM Image"}, {24, "NM Isotope"}, {25, "NM Detector"}, {26, "NM TOMO Acquisition"},
    {27, "NM Multi-gated Acquisition"}, {28, "NM Phase"}, {29, "NM Reconstruction"},
    {30, "Multi-frame Overlay"}, {31, "US Frame of Reference"}, {32, "Palette Color Lookup Table"},
    {33, "US Region Calibration"}, {34, "US Image"}, {35, "Curve Identification"}, {36, "Audio"},
    {37, "Cine"}, {38, "SC Equipment"}, {39, "SC Image"}, {40, "Overlay Identification"},
    {41, "Patient Summary"}, {42, "Study Content"}, {43, "LUT Identification"}, {44, "Frame Pointers"},
    {45, "Mask"}, {46, "Display Shutter"}, {47, "Device"}, {48, "Therapy"}, {49, "X-Ray Image"},
    {50, "X-Ray Acquisition"}, {51, "X-Ray Collimator"}, {52, "X-Ray Table"}, {53, "X-Ray Positioner"},
    {54, "Bi-Plane Sequence"}, {55, "Bi-Plane Overlay"}, {56, "Bi-Plane Image"}, {57, "X-Ray Positioner"},
    {58, "X-Ray Tomo Acquisition"}, {59, "RT Series"}, {60, "RT Image"}, {61, "Approval"}, {62, "RT Dose"},
    {63, "RT DVH"}, {64, "Structure Set"}, {65, "ROI Contour"}, {66, "RT Dose ROI"}, {67, "RT Observations"},
    {68, "RT General Plan"}, {69, "RT Prescription"}, {70, "RT Tolerance Tables"}, {71, "RT Patient Setup"},
    {72, "RT Fraction Scheme"}, {73, "RT Beams"}, {74, "RT Brachy Application Setups"}, {75, "PET Series"},
    {76, "PET Isotope"}, {77, "PET Multi-gated Acquisition"}, {78, "PET Image"}, {79, "PET Curve"},
    {80, "Printer Characteristics"}, {81, "Film Box"}, {82, "Image Box List"}, {83, "Annotation List"},
    {84, "Image Overlay Box List"}, {85, "Presentation LUT List"}, {86, "Hardcopy Equipment"},
    {87, "Hardcopy Grayscale Image"}, {88, "Hardcopy Color Image"}, {89, "Patient Relationship"},
    {90, "Patient Identification"}, {91, "Patient Demographic"}, {92, "Patient Medical"},
    {93, "Visit Relationship"}, {94, "Visit Identification"}, {95, "Visit Admission"}, {96, "Visit Status"},
    {97, "Visit Discharge"}, {98, "Visit Scheduling"}, {99, "Study Relationship"},
    {100, "Study Identification"}, {101, "Study Classification"}, {102, "Study Scheduling"},
    {103, "Study Acquisition"}, {104, "Study Read"}, {105, "Study Component Relationship"},
    {106, "Study Component Acquisition"}, {107, "Study Component"}, {108, "Results Relationship"},
    {109, "Results Identification"}, {110, "Results Impressions"}, {111, "Interpretation Relationship"},
    {112, "Interpretation Identification"}, {113, "Interpretation State"}, {114, "Interpretation Recording"},
    {115, "Interpretation Transcription"}, {116, "Interpretation Approval"},
    {117, "Basic Film Session Presentation"}, {118, "Basic Film Session Relationship"},
    {119, "Basic Film Box Presentation"}, {120, "Basic Film Box Relationship"},
    {121, "Image Box Presentation"}, {122, "Image Box Presentation"}, {123, "Image Box Relationship"},
    {124, "Basic Annotation Presentation"}, {125, "Print Job"}, {126, "Printer"},
    {127, "Image Overlay Box Presentation"}, {128, "Image Overlay Box Relationship"},
    {129, "Storage Commitment"}, {130, "General Queue"}, {131, "Print Queue"},
    {132, "Performed Procedure Step Relationship"}, {133, "Performed Procedure Step Information"},
    {134, "Image Acquisition Results"}, {135, "Radiation Dose"},
    {136, "Billing and Material Management Codes"}, {137, "Presentation LUT"}, {138, "Print Request"},
    {140, "NM Series (Retired)"}, {141, "NM Equipment (Retired)"}, {142, "NM Image (Retired)"},
    {143, "NM SPECT Acquisition Image (Retired)"}, {144, "NM Multi-gated Acquisition Image (Retired)"},
    {145, "US Frame of Reference (Retired)"}, {146, "US Region Calibration (Retired)"},
    {147, "US Image (Retired)"}, {148, "File-set Identification"}, {149, "Directory Information"},
    {150, "Patient Key"}, {151, "Study Key"}, {152, "Series Key"}, {153, "Image Key"}, {154, "Overlay Key"},
    {155, "Modality LUT Key"}, {156, "VOI LUT Key"}, {157, "Curve Key"}, {158, "Stored Print Key"},
    {159, "Radiotherapy Dose Key"}, {160, "Radiotherapy Structure Set Key"}, {161, "Radiotherapy Plan Key"},
    {162, "Radiotherapy Treatment Record Key"}, {163, "Topic Key"}, {164, "Visit Key"}, {165, "Results Key"},
    {166, "Interpretation Key"}, {167, "Study Component Key"}, {168, "Private Key"},
    {169, "Specimen Identification"}, {170, "Digital X-Ray Series"}, {171, "Digital X-Ray Anatomy Imaged"},
    {172, "Digital X-Ray Image"}, {173, "Digital X-Ray Detector"}, {174, "Digital X-Ray Positioning"},
    {175, "Acquisition Context"}, {176, "X-Ray Acquisition Dose"}, {177, "X-Ray Generation"},
    {178, "X-Ray Filtration"}, {179, "X-Ray Grid"}, {180, "Image Histogram"}, {181, "Mammography Series"},
    {182, "Mammography Image"}, {183, "Intra-oral Series"}, {184, "Intra-oral Image"},
    {185, "Radiotherapy General Treatment Record"}, {186, "Radiotherapy Treatment Machine Record"},
    {187, "Measured Dose Reference Record"}, {188, "Calculated Dose Reference Record"},
    {189, "Radiotherapy Beams Session Record"}, {190, "Radiotherapy Treatment Summary Record"},
    {191, "Radiotherapy Brachy Session Record"}, {192, "Visible Light Image"}, {193, "Slide Coordinates"},
    {194, "Basic Print Image Overlay Box"}, {195, "Printer Configuration"}, {196, "SR Document Series"},
    {197, "SR Document General"}, {198, "SR Document Content"}, {199, "Structured Reporting Document Key"},
    {200, "Scheduled Procedure Step Module"}, {201, "Requested Procedure Module"},
    {202, "Imaging Service Request Module"}, {203, "Presentation Series"}, {204, "Presentation State"},
    {205, "Bitmap Display Shutter"}, {206, "Overlay/Curve Activation"}, {207, "Displayed Area"},
    {208, "Graphic Annotation"}, {209, "Spatial Transformation"}, {210, "Graphic Layer"},
    {211, "Softcopy VOI LUT"}, {212, "Softcopy Presentation LUT"}, {213, "Synchronization"},
    {214, "Waveform Identification"}, {215, "Waveform"}, {216, "Waveform Annotation"},
    {217, "Presentation State Key"}, {218, "Waveform Key"}, {219, "Clinical Trial Subject"},
    {220, "Clinical Trial Study"}, {221, "Clinical Trial Series"}, {222, "Multi-frame Functional Groups"},
    {223, "Multi-frame Dimension"}, {224, "Cardiac Synchronization"}, {225, "Respiratory Synchronization"},
    {226, "Bulk Motion Synchronization"}, {227, "Supplemental Palette Color Lookup Table"},
    {228, "Enhanced MR Image"}, {229, "MR Pulse Sequence"}, {230, "MR Spectroscopy"},
    {231, "MR Spectroscopy Pulse Sequence"}, {232, "MR Spectroscopy Data"}, {233, "Raw Data"},
    {234, "SC Multi-frame Image"}, {235, "SC Multi-frame Vector"}, {236, "Key Object Document  Series"},
    {237, "Key Object Document"}, {238, "General Purpose Scheduled Procedure Step Relationship"},
    {239, "General Purpose Scheduled Procedure Step Information"},
    {240, "General Purpose Performed Procedure Step Relationship"},
    {241, "General Purpose Performed Procedure Step Information"}, {242, "General Purpose Results"},
    {243, "Key Object Doc"}, {244, "Ophthalmic Photography Series"}, {245, "Ophthalmic Photography Image"},
    {246, "Ophthalmic Photographic Parameters"}, {247, "Ophthalmic Photography Acquisition Parameters"},
    {248, "Ocular Region Imaged"}, {249, "Stereometric Series"}, {250, "Stereometric Relationship"},
    {251, "Enhanced Contrast/Bolus"}, {252, "Common Instance Reference"},
};

// Row index of each class, in array order.
std::vector<size_t> ClassRows() {
  // Scans the whole table on every call and keeps each level-0 row index in ascending order, which
  // is the order the classes appear in the pre-order array.
  std::vector<size_t> rows;
  for (size_t i = 0; i < kDefaultIodCount; ++i)
    if (kDefaultIodRows[i].level == 0) rows.push_back(i);
  return rows;
}

// Returns the index of the first level-0 row whose code matches, or kDefaultIodCount when none
// does, and callers assert the result is below the count before indexing. Only class rows are
// searched, so a module or element sharing the code is never returned.
size_t ClassRow(uint32_t code) {
  for (size_t i : ClassRows())
    if (kDefaultIodRows[i].code == code) return i;
  return kDefaultIodCount;
}

// Indices of the direct children of row `parent`.
std::vector<size_t> Children(size_t parent) {
  std::vector<size_t> out;
  // In pre-order a row's subtree is the run of following rows with a deeper level, so the scan
  // stops at the first row at the parent's level or above and keeps only rows exactly one level
  // deeper. Example: a level-1 parent followed by levels 2, 3, 2, 1 yields the two level-2 rows
  // and stops at the level-1 row.
  const uint8_t level = kDefaultIodRows[parent].level;
  for (size_t i = parent + 1; i < kDefaultIodCount && kDefaultIodRows[i].level > level; ++i)
    if (kDefaultIodRows[i].level == level + 1) out.push_back(i);
  return out;
}

// Returns the first direct child with the given type and code, or nullptr. The pointer points into
// kDefaultIodRows itself, which lets a caller subtract the array base to get the row index back.
const IodRow* Child(size_t parent, char type, uint32_t code) {
  for (size_t i : Children(parent))
    if (kDefaultIodRows[i].type == type && kDefaultIodRows[i].code == code) return &kDefaultIodRows[i];
  return nullptr;
}

TEST(IodTable, ClassesInTableOrder) {
  const std::vector<size_t> rows = ClassRows();
  // Asserted rather than expected so that kClasses[k] below never reads past the list when the
  // table holds a different number of classes.
  ASSERT_EQ(rows.size(), std::size(kClasses));
  for (size_t k = 0; k < rows.size(); ++k) {
    const IodRow& row = kDefaultIodRows[rows[k]];
    EXPECT_EQ(row.type, kClass);
    EXPECT_EQ(row.code, kClasses[k].code) << "class #" << k;
    EXPECT_STREQ(zd::dict::IodText(row.name), kClasses[k].name) << "class " << row.code;
    // Every class row carries usage 2 in this table.
    EXPECT_EQ(row.usage, 2) << "class " << row.code;
  }
}

// A class description holds one or more UIDs separated by backslashes, each of which must appear
// in the UID table. The query-level classes, codes 72 through 80, are the only ones whose
// description is empty.
TEST(IodTable, ClassUidsAreSopClassesOfTheUidTable) {
  std::set<std::string> uids;
  for (size_t i = 0; i < zd::dict::kDefaultUidCount; ++i) uids.insert(zd::dict::kDefaultUidRows[i].uid);
  for (size_t i : ClassRows()) {
    const IodRow& row = kDefaultIodRows[i];
    const bool query = row.code >= 72 && row.code <= 80;
    EXPECT_EQ(query, zd::dict::IodText(row.description)[0] == '\0') << "class " << row.code;
    std::string list = zd::dict::IodText(row.description);
    // An empty description skips the loop entirely; otherwise the condition start <= size lets a
    // piece after a trailing backslash be checked as an empty string. Example: "a\b" gives end 1
    // and piece "a", then start 2; no further backslash, so end clamps to 3 and the piece is "b";
    // then start 4 ends the loop.
    for (size_t start = 0; !list.empty() && start <= list.size();) {
      // find returns npos when no backslash remains, and min clamps that to the string length so
      // the last piece runs to the end.
      const size_t end = std::min(list.find('\\', start), list.size());
      EXPECT_TRUE(uids.count(list.substr(start, end - start))) << "class " << row.code << ": " << list;
      start = end + 1;
    }
  }
  // The mappings other parts test against.
  const std::map<uint32_t, std::string> known = {
      {0, "1.2.840.10008.5.1.4.1.1.1"},   {1, "1.2.840.10008.5.1.4.1.1.2"},
      {3, "1.2.840.10008.5.1.4.1.1.20"},  {4, "1.2.840.10008.5.1.4.1.1.5"},
      {71, "1.2.840.10008.1.3.10"},       {85, "1.2.840.10008.5.1.4.1.1.11.1"},
      {28, "1.2.840.10008.5.1.4.1.1.1.1.1"}};
  // ClassRow returns the count for a missing class, so the assertion stops the test before
  // indexing with it.
  for (const auto& [code, uid] : known) {
    const size_t i = ClassRow(code);
    ASSERT_LT(i, kDefaultIodCount);
    EXPECT_STREQ(zd::dict::IodText(kDefaultIodRows[i].description), uid.c_str()) << "class " << code;
  }
}

TEST(IodTable, ModuleCodesCarryTheirNames) {
  std::map<uint32_t, std::string> names;
  for (const Named& m : kModules) names[m.code] = m.name;
  // Codes 0 through 252 without 139 give 252 entries. A repeated code in kModules would collapse
  // in the map and lower this count.
  ASSERT_EQ(names.size(), 252u);
  EXPECT_EQ(names.count(139), 0u);
  for (size_t i = 0; i < kDefaultIodCount; ++i) {
    const IodRow& row = kDefaultIodRows[i];
    if (row.type != kModule) continue;
    // Asserted so that a missing code ends the test before names[row.code] would insert an empty
    // entry and compare against it.
    ASSERT_TRUE(names.count(row.code)) << "row " << i << ": module " << row.code;
    EXPECT_EQ(names[row.code], zd::dict::IodText(row.name)) << "row " << i;
  }
}

// Pre-order: the loader rebuilds parents from levels, so a level may rise by one only,
// classes alone sit at level 0, modules hang under a class or a sequence, and usages fit
// the node type.
TEST(IodTable, PreOrderLevelsAndUsages) {
  // The table must be non-empty before row 0 is read.
  ASSERT_GT(kDefaultIodCount, 0u);
  EXPECT_EQ(kDefaultIodRows[0].level, 0);
  // path[k] holds the most recent row at level k, so after trimming to a row's level, path.back()
  // is its parent and path.front() is the class at the root of its subtree.
  std::vector<const IodRow*> path;
  for (size_t i = 0; i < kDefaultIodCount; ++i) {
    const IodRow& row = kDefaultIodRows[i];
    // A row may be at most one level deeper than the row before it, since path.size() is the
    // previous row's level plus one. Example: after a level-2 row, path has three entries, so
    // levels 0 to 3 pass and level 4 fails.
    ASSERT_LE(row.level, path.size()) << "row " << i << " skips a level";
    path.resize(row.level);
    EXPECT_EQ(row.level == 0, row.type == kClass) << "row " << i;
    // name and description are offsets into the shared string pool and must lie below its size.
    EXPECT_LT(row.name, zd::dict::kIodStringsSize);
    EXPECT_LT(row.description, zd::dict::kIodStringsSize);
    if (row.type == kModule) {
      // A module's parent is either a class or an element, the latter being a sequence that nests
      // modules.
      EXPECT_TRUE(path.back()->type == kClass || path.back()->type == kElement) << "row " << i;
      EXPECT_LE(row.usage, 2) << "row " << i;
    } else if (row.type == kElement) {
      // Whether an element belongs to a query-level class depends on the class at the root of its
      // path, not on its direct parent.
      const bool query = path.front()->code >= 72 && path.front()->code <= 80;
      // Outside the query-level classes, an element must sit under a module or another element,
      // never directly under a class.
      EXPECT_TRUE(path.back()->type != kClass || query) << "row " << i << ": element directly under a class";
      if (query) {
        // Query keys use usages 0 to 2, while other elements use 3 to 7. The SOP Common test below
        // notes 3 as type 1 and 4 as type 1C.
        EXPECT_LE(row.usage, 2) << "row " << i;
      } else {
        EXPECT_GE(row.usage, 3) << "row " << i;
        EXPECT_LE(row.usage, 7) << "row " << i;
      }
    } else {
      EXPECT_EQ(row.type, kClass) << "row " << i;
    }
    // The row is pushed only after its checks, so it becomes the parent seen by the deeper rows
    // that follow it.
    path.push_back(&row);
  }
}

// Children yields only direct children, so key modules nested deeper under the directory class's
// sequences do not count toward the two expected here. Their order must be 148 then 149.
TEST(IodTable, DirectoryClassHoldsItsTwoModules) {
  const size_t dir = ClassRow(71);
  ASSERT_LT(dir, kDefaultIodCount);
  EXPECT_STREQ(zd::dict::IodText(kDefaultIodRows[dir].name), "Basic Directory");
  const std::vector<size_t> kids = Children(dir);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kDefaultIodRows[kids[0]].type, kModule);
  EXPECT_EQ(kDefaultIodRows[kids[0]].code, 148u);
  EXPECT_STREQ(zd::dict::IodText(kDefaultIodRows[kids[0]].name), "File-set Identification");
  EXPECT_EQ(kDefaultIodRows[kids[1]].type, kModule);
  EXPECT_EQ(kDefaultIodRows[kids[1]].code, 149u);
  EXPECT_STREQ(zd::dict::IodText(kDefaultIodRows[kids[1]].name), "Directory Information");
}

// Walks from class 0 to its module 14 and then to three elements inside it, checking the usage
// each carries.
TEST(IodTable, SopCommonOfComputedRadiography) {
  const size_t cr = ClassRow(0);
  ASSERT_LT(cr, kDefaultIodCount);
  const IodRow* sop = Child(cr, kModule, 14);
  ASSERT_NE(sop, nullptr);
  EXPECT_EQ(sop->usage, 0);
  // Child returns a pointer into kDefaultIodRows, so subtracting the array base yields the
  // module's row index for the next Child calls.
  const size_t s = static_cast<size_t>(sop - kDefaultIodRows);
  const IodRow* klass = Child(s, kElement, 0x00080016);
  const IodRow* instance = Child(s, kElement, 0x00080018);
  const IodRow* charset = Child(s, kElement, 0x00080005);
  ASSERT_NE(klass, nullptr);
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(charset, nullptr);
  EXPECT_EQ(klass->usage, 3);     // type 1
  EXPECT_EQ(instance->usage, 3);  // type 1
  EXPECT_EQ(charset->usage, 4);   // type 1C
  EXPECT_STREQ(zd::dict::IodText(klass->name), "SOP Class UID");
}

// Each query-level class must hold only element children, exactly one of them with usage 0, and
// must include 0x00080052. The child counts of the nine classes must total 184.
TEST(IodTable, QueryLevelClassesHoldKeysOnly) {
  size_t keys = 0;
  for (uint32_t code = 72; code <= 80; ++code) {
    const size_t c = ClassRow(code);
    ASSERT_LT(c, kDefaultIodCount);
    const std::vector<size_t> kids = Children(c);
    ASSERT_FALSE(kids.empty()) << "class " << code;
    int unique = 0;
    for (size_t i : kids) {
      EXPECT_EQ(kDefaultIodRows[i].type, kElement) << "class " << code;
      if (kDefaultIodRows[i].usage == 0) ++unique;
    }
    EXPECT_EQ(unique, 1) << "class " << code << " needs exactly one unique key";
    keys += kids.size();
    // Matched by code and type among direct children only; the message names the element expected
    // at this tag.
    EXPECT_NE(Child(c, kElement, 0x00080052), nullptr) << "class " << code << ": Query/Retrieve Level";
    // Keys have no nested rows: the next row after the last key is the next class.
    const size_t after = kids.back() + 1;
    // The index stays in range because classes follow code 80 in table order.
    ASSERT_LT(after, kDefaultIodCount);
    EXPECT_EQ(kDefaultIodRows[after].level, 0) << "class " << code;
  }
  // Sum of direct children across codes 72 to 80, so adding or removing any key changes it.
  EXPECT_EQ(keys, 184u);
  // The ClassRow results for 72 and 76 were already asserted in the loop above, so they can be
  // passed to Child without checking again.
  const IodRow* patient_id = Child(ClassRow(72), kElement, 0x00100020);
  ASSERT_NE(patient_id, nullptr);
  EXPECT_EQ(patient_id->usage, 0);
  const IodRow* study_uid = Child(ClassRow(76), kElement, 0x0020000D);
  ASSERT_NE(study_uid, nullptr);
  EXPECT_EQ(study_uid->usage, 0);
  const IodRow* patient_name = Child(ClassRow(76), kElement, 0x00100010);
  ASSERT_NE(patient_name, nullptr);
  // In class 76, patient name is present but is not the unique key, so it carries usage 1 rather
  // than 0.
  EXPECT_EQ(patient_name->usage, 1);
}

// A module of a class is one subtree: the loader would merge repeated codes, so the table
// must not repeat a sibling's type and code.
TEST(IodTable, NoRepeatedSiblings) {
  // seen[k] holds the type and code pairs already met among the current siblings at level k.
  std::vector<std::set<std::pair<char, uint32_t>>> seen;
  for (size_t i = 0; i < kDefaultIodCount; ++i) {
    const IodRow& row = kDefaultIodRows[i];
    // Resizing to one past the row's level keeps the set for its own siblings and drops sets of
    // deeper levels left from the previous subtree, so rows under different parents never clash.
    seen.resize(row.level + 1);
    // insert reports false in second when the pair was already present, meaning a repeated
    // sibling.
    EXPECT_TRUE(seen[row.level].insert({row.type, row.code}).second)
        << "row " << i << ": " << zd::dict::IodText(row.name) << " repeats a sibling";
    // A fresh, empty set at the next level starts the child list of this row. Example: a class, a
    // module and a module at levels 0, 1, 1 leave the second module checked against the first in
    // the same level-1 set, and a later level-0 class trims that set away.
    seen.emplace_back();
  }
}

}  // namespace
