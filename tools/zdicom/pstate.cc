// zdicom pstate: Grayscale Softcopy Presentation States.
//   zdicom pstate new ct.dcm ps.dcm --polyline 10,10,60,40 --text "LESION@12,50" --window 40,400
//   zdicom pstate list ps.dcm
// `new` writes a presentation state of images of one study with one graphic
// layer and annotation item; `list` shows what a presentation state holds,
// both through the data set's presentation state members.
#include <zdicom/zdicom.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/file_meta.h"
#include "tools/zdicom/pstate_common.h"
#include "tools/zdicom/system.h"

namespace zdtool {
namespace {

// SOP Class UID of a Grayscale Softcopy Presentation State. `new` resolves it to the library's
// class through GetClass, and `list` compares a loaded file's SOP Class UID (0008,0016) against
// it.
constexpr const char* kGspsClassUid = "1.2.840.10008.5.1.4.1.1.11.1";
// All-ones position argument, passed wherever a loop adds one more item to a sequence, to
// InsertElement and CreateGraphicAnnSQItem.
constexpr uint32_t kAppend = 0xFFFFFFFFu;
// Graphic Data holds at most 65535 points: Number of Graphic Points is US.
constexpr size_t kMaxPoints = 65535;
// Unformatted Text Value is ST.
constexpr size_t kMaxText = 1024;

// One --text option as ParseNew accepted it: the text before the last '@', and the top-left corner
// of its box in pixels.
struct TextOption {
  std::string text;
  float col = 0, row = 0;
};

// Everything `pstate new` takes. Layer and label start as code strings that IsCodeString accepts,
// and description and creator stay empty unless given. Center and width mean something only when
// window is true.
struct NewOptions {
  std::vector<const char*> images;
  const char* out = nullptr;
  std::string layer = "ANNOTATION";
  std::string label = "ZDICOM";
  std::string description;
  std::string creator;
  // Each entry holds flat column,row pairs, at least two points and at most kMaxPoints.
  std::vector<std::vector<float>> polylines;
  std::vector<TextOption> texts;
  bool window = false;
  double center = 0, width = 0;
};

// "A,B,C,…" into finite numbers; false on anything else.
bool ParseNumbers(const char* text, std::vector<double>* out) {
  // strtod skips leading white space, so "10, 20" parses. An empty part fails because end == p, so
  // "10,,5" and "10," are refused. strtod reads "inf" and "nan", and isfinite refuses them.
  // Example: "10,10,60,40" gives four values. On failure `out` keeps the values read so far.
  out->clear();
  const char* p = text;
  for (;;) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    out->push_back(v);
    if (*end == '\0') return true;
    if (*end != ',') return false;
    p = end + 1;
  }
}

// A Code String: 1 to 16 of A-Z, 0-9, space and underscore.
bool IsCodeString(const std::string& text) {
  // Example: "ANNOTATION" passes; "Annotation" fails on the lower-case letters, and a 17-character
  // name fails on length.
  if (text.empty() || text.size() > 16) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_')) return false;
  }
  return true;
}

// Only bytes 32 to 126 pass, so control characters and any non-ASCII byte are refused. An empty
// string passes.
bool IsPrintable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// Parses the options of `pstate new`; a usage message, or empty.
std::string ParseNew(std::span<char*> args, NewOptions* o) {
  // Everything that is not an option lands here in command-line order; the last one is the output
  // file.
  std::vector<const char*> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i];
    // The next argument, or null at the end. For an option that takes a value, the ++i at the
    // bottom steps over it so it is never taken as positional.
    const char* value = i + 1 < args.size() ? args[i + 1] : nullptr;
    const bool takesValue = a == "--layer" || a == "--label" || a == "--description" || a == "--creator" ||
                            a == "--polyline" || a == "--text" || a == "--window";
    // This must come before any use of `value`, since the branches below build std::string from
    // it.
    if (takesValue && value == nullptr) return a + " needs a value";
    std::vector<double> numbers;
    if (a == "--layer" || a == "--label") {
      if (!IsCodeString(value)) return a + " needs 1 to 16 of A-Z, 0-9, space and underscore";
      (a == "--layer" ? o->layer : o->label) = value;
    } else if (a == "--description" || a == "--creator") {
      if (std::strlen(value) > 64 || !IsPrintable(value)) return a + " takes at most 64 printable ASCII characters";
      (a == "--description" ? o->description : o->creator) = value;
    } else if (a == "--polyline") {
      // Coordinates come in pairs, so an odd count is refused. At least four numbers make the two
      // points a polyline needs.
      if (!ParseNumbers(value, &numbers) || numbers.size() % 2 != 0 || numbers.size() < 4) {
        return "--polyline needs column,row pairs of finite numbers, at least two points: C,R,C,R,...";
      }
      // This bound keeps the later uint16_t cast of the point count in PutAnnotations from
      // wrapping.
      if (numbers.size() / 2 > kMaxPoints) return "--polyline takes at most 65535 points";
      std::vector<float> points;
      for (double v : numbers) {
        // A value beyond float's range (about 3.4e38) cannot be cast to float, so it is refused
        // here instead.
        if (std::abs(v) > 3.4e38) return "--polyline: a coordinate is too large";
        points.push_back(static_cast<float>(v));
      }
      o->polylines.push_back(std::move(points));
    } else if (a == "--text") {
      const std::string v = value;
      // rfind lets the text itself hold '@': "A@B@1,2" gives the text "A@B" at corner 1,2. at == 0
      // refuses an empty text.
      const size_t at = v.rfind('@');
      if (at == std::string::npos || at == 0 || !ParseNumbers(v.c_str() + at + 1, &numbers) || numbers.size() != 2 ||
          std::abs(numbers[0]) > 1e7 || std::abs(numbers[1]) > 1e7) {
        return "--text needs TEXT@COL,ROW: the text, then the top-left corner of its box in pixels";
      }
      TextOption t;
      t.text = v.substr(0, at);
      if (t.text.size() > kMaxText || !IsPrintable(t.text)) return "--text takes at most 1024 printable ASCII characters";
      t.col = static_cast<float>(numbers[0]);
      t.row = static_cast<float>(numbers[1]);
      o->texts.push_back(std::move(t));
    } else if (a == "--window") {
      // Unlike --polyline and --text, which accumulate, a second --window is refused.
      if (o->window) return "--window is given once";
      // The center may be any finite number; only the width is bounded below.
      if (!ParseNumbers(value, &numbers) || numbers.size() != 2 || numbers[1] < 1) {
        return "--window needs CENTER,WIDTH with a width of at least 1";
      }
      o->window = true;
      o->center = numbers[0];
      o->width = numbers[1];
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else {
      positional.push_back(args[i]);
      // continue skips the ++i below, because a positional argument has no value to step over.
      continue;
    }
    ++i;
  }
  // Example: `new a.dcm b.dcm ps.dcm` gives images a.dcm and b.dcm and output ps.dcm; a single
  // argument is refused.
  if (positional.size() < 2) return "pstate new needs one or more images and an output file";
  o->out = positional.back();
  positional.pop_back();
  o->images = positional;
  return "";
}

// An element under `parent` (the top level for null), replaced when present.
DICOMELEMENT* Put(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint16_t vr) {
  // Only the first child with the tag that FindChild returns is deleted. The new element comes
  // back null if the insert fails.
  if (DICOMELEMENT* old = FindChild(ds, parent, tag)) ds.DeleteElement(old);
  return ds.InsertElement(parent, parent != nullptr, tag, vr, vr == VR_SQ, 0);
}

// A value from its text form (numbers, several values split by '\').
bool PutText(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint16_t vr, const std::string& text) {
  DICOMELEMENT* e = Put(ds, parent, tag, vr);
  if (e == nullptr) return false;
  // An empty text leaves a zero-length element, which is how RunNew writes elements it has no
  // value for.
  if (text.empty()) return true;
  // One value per backslash plus one: "1\\1" counts 2.
  uint32_t count = 1;
  for (char c : text) count += c == '\\';
  // Numeric VRs go to SetConvertValue as the whole backslash-separated text; the other VRs take
  // NUL-separated strings below.
  if (vr == VR_IS || vr == VR_DS || vr == VR_SL || vr == VR_US) {
    return ds.SetConvertValue(e, text.c_str(), count) != 0;
  }
  // Text values one after another, each ending in NUL.
  std::string values = text;
  // Example: "1.2\\3" becomes "1.2", NUL, "3", and c_str adds the final NUL.
  for (char& c : values) c = c == '\\' ? '\0' : c;
  return ds.SetStringValue(e, values.c_str(), count) != 0;
}

// The image's element copied as it is, or an empty one of `vr`.
bool CopyOrEmpty(ZDicomDS& ps, ZDicomDS& image, uint32_t tag, uint16_t vr) {
  // Only the image's top level is searched.
  DICOMELEMENT* from = FindChild(image, nullptr, tag);
  // The image's own VR wins when the element exists; `vr` is used only for the empty element
  // written when it is absent.
  DICOMELEMENT* to = Put(ps, nullptr, tag, from != nullptr ? from->vr : vr);
  if (to == nullptr) return false;
  // An absent, empty or undefined-length element in the image leaves the new element empty and
  // still counts as success.
  if (from == nullptr || from->length == 0 || from->length == UNDEFINED_LENGTH) return true;
  // The value is copied byte for byte, with no conversion.
  std::vector<uint8_t> bytes(from->length);
  if (image.GetBinaryValue(from, bytes.data(), from->length) == 0) return false;
  return ps.SetBinaryValue(to, bytes.data(), from->length) != 0;
}

// %.10g gives 40 as "40" and 0.1 as "0.1", with up to ten significant digits. It is used for the
// written window and for the listed coordinates.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// One loaded image. `ds` owns its data set, and the three UIDs are read from the top-level SOP
// Class, SOP Instance and Study Instance UID elements.
struct Image {
  std::unique_ptr<ZDicomDS> ds;
  const char* path;
  std::string classUid, instanceUid, studyUid;
  DICOMIMAGE info;
};

// The path is stored before loading so a later error can name it. A load or image error is
// returned before the missing-UID check. An empty Study UID is allowed here.
uint16_t LoadImage(const char* path, Image* image) {
  image->ds = std::make_unique<ZDicomDS>(nullptr);
  image->path = path;
  uint16_t rc = image->ds->LoadDS(path, 0);
  if (rc != DICOM_SUCCESS) return rc;
  image->classUid = TextOf(*image->ds, FindChild(*image->ds, nullptr, 0x00080016));
  image->instanceUid = TextOf(*image->ds, FindChild(*image->ds, nullptr, 0x00080018));
  image->studyUid = TextOf(*image->ds, FindChild(*image->ds, nullptr, 0x0020000D));
  DICOMELEMENT* pixels = image->ds->FindFirstElement(nullptr, TAG_PIXEL_DATA, true);
  if (pixels == nullptr) return DICOM_ERROR_IMAGE;
  // The image info is taken for frame 0.
  rc = image->ds->GetInfoImage(pixels, &image->info, 0);
  if (rc != DICOM_SUCCESS) return rc;
  if (image->instanceUid.empty() || image->classUid.empty()) return DICOM_ERROR_PRESENTATION;
  return DICOM_SUCCESS;
}

// Displayed Area Selection: each image whole, with its pixel spacing or
// aspect ratio, scaled to fit.
bool PutDisplayedAreas(ZDicomDS& ps, std::vector<Image>& images) {
  // The Displayed Area Selection Sequence, replacing any earlier one.
  DICOMELEMENT* sequence = Put(ps, nullptr, 0x0070005A, VR_SQ);
  if (sequence == nullptr) return false;
  for (Image& image : images) {
    // One item per image, in command-line order.
    DICOMELEMENT* item = ps.InsertElement(sequence, true, TAG_ITEM, 0, true, kAppend);
    if (item == nullptr) return false;
    // Each item names its image in a Referenced Image Sequence, the list that `extract --pstate`
    // matches by SOP Instance UID.
    DICOMELEMENT* refs = Put(ps, item, 0x00081140, VR_SQ);
    DICOMELEMENT* ref = refs != nullptr ? ps.InsertElement(refs, true, TAG_ITEM, 0, true, kAppend) : nullptr;
    // The top-left corner is 1\\1 and the bottom-right corner is columns\\rows, for example
    // 512\\512 for a 512 by 512 image, so the whole image is selected.
    if (ref == nullptr || !PutText(ps, ref, 0x00081150, VR_UI, image.classUid) ||
        !PutText(ps, ref, 0x00081155, VR_UI, image.instanceUid) ||
        !PutText(ps, item, 0x00700052, VR_SL, "1\\1") ||
        !PutText(ps, item, 0x00700053, VR_SL,
                 std::to_string(image.info.columns) + "\\" + std::to_string(image.info.rows)) ||
        !PutText(ps, item, 0x00700100, VR_CS, "SCALE TO FIT")) {
      return false;
    }
    // Pixel Spacing (0028,0030) is preferred, then Pixel Aspect Ratio (0028,0034), then an aspect
    // ratio of 1\\1. Exactly one of the two is written.
    const std::string spacing = TextOf(*image.ds, FindChild(*image.ds, nullptr, 0x00280030));
    const std::string aspect = TextOf(*image.ds, FindChild(*image.ds, nullptr, 0x00280034));
    const bool ok = !spacing.empty() ? PutText(ps, item, 0x00700101, VR_DS, spacing)
                                     : PutText(ps, item, 0x00700102, VR_IS, aspect.empty() ? "1\\1" : aspect);
    if (!ok) return false;
  }
  return true;
}

// The layer, one annotation item on it for every image, its polylines and texts.
uint16_t PutAnnotations(ZDicomDS& ps, const NewOptions& o, std::vector<Image>& images) {
  // Without polylines or texts, no layer and no annotation item are written at all.
  if (o.polylines.empty() && o.texts.empty()) return DICOM_SUCCESS;
  DICOMGRAPHICLAYER layer = {};
  layer.structSize = sizeof layer;
  // The struct takes a char*, so a local copy is used. It lives until the last library call below
  // that uses layerName.data().
  std::string layerName = o.layer;
  layer.name = layerName.data();
  layer.order = 1;
  uint32_t index = 0;
  uint16_t rc = ps.CreateLayer(&layer, &index);
  if (rc != DICOM_SUCCESS) return rc;
  // The single annotation item on the layer, which then refers to every image given.
  DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, layerName.c_str());
  if (item == nullptr) return DICOM_ERROR_PRESENTATION;
  for (const Image& image : images) {
    rc = ps.AddLayerImageRef(item, image.instanceUid.c_str());
    if (rc != DICOM_SUCCESS) return rc;
  }
  for (const std::vector<float>& line : o.polylines) {
    // Copied because object.points is a non-const float* and `o` is const.
    std::vector<float> points = line;
    DICOMGRAPHICOBJECT object = {};
    object.structSize = sizeof object;
    object.layerName = layerName.data();
    object.type = GRAPHIC_TYPE_POLYLINE;
    object.units = GRAPHIC_UNITS_PIXEL;
    object.filled = 0;
    // This fits in uint16_t because ParseNew caps a polyline at 65535 points; four numbers give 2
    // points.
    object.pointCount = static_cast<uint16_t>(points.size() / 2);
    object.points = points.data();
    rc = ps.CreateGraphicObject(item, &object, 1);
    if (rc != DICOM_SUCCESS) return rc;
  }
  for (const TextOption& t : o.texts) {
    std::string text = t.text;
    // The box holds the text in the font `extract --pstate` draws with.
    float topLeft[2] = {t.col, t.row};
    // Example: text at 12,50 gets a box up to 12 + TextBoxWidth(text), 50 + TextBoxHeight().
    float bottomRight[2] = {t.col + static_cast<float>(TextBoxWidth(text)), t.row + static_cast<float>(TextBoxHeight())};
    DICOMTEXTOBJECT object = {};
    object.structSize = sizeof object;
    object.layerName = layerName.data();
    object.text = text.data();
    object.boundingBoxTopLeft = topLeft;
    object.boundingBoxBottomRight = bottomRight;
    object.boundingBoxUnits = GRAPHIC_UNITS_PIXEL;
    object.justification = TEXT_JUSTIFY_LEFT;
    rc = ps.CreateTextObject(item, &object, 1);
    if (rc != DICOM_SUCCESS) return rc;
  }
  // An item holds text objects, graphic objects or both: an empty sequence
  // of either is left out.
  for (uint32_t tag : {0x00700008u, 0x00700009u}) {
    DICOMELEMENT* sequence = FindChild(ps, item, tag);
    // A sequence with no first child has no items.
    if (sequence != nullptr && ps.GetChildElement(sequence, true) == nullptr) ps.DeleteElement(sequence);
  }
  return DICOM_SUCCESS;
}

// Steps: parse the options, load and check the images, start the data set, copy patient and study,
// write the identity, then presentation info, image references, displayed areas, annotations, the
// VOI window and the LUT shape, then save. It returns 0 on success, otherwise the code from
// ReportUsage or ReportError.
int RunNew(std::span<char*> args) {
  NewOptions o;
  const std::string usage = ParseNew(args, &o);
  if (!usage.empty()) return ReportUsage(usage);

  // Sized up front and filled in place. The owned data sets stay alive until
  // AddPresStateImageRefByDS reads them below.
  std::vector<Image> images(o.images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const uint16_t rc = LoadImage(o.images[i], &images[i]);
    if (rc != DICOM_SUCCESS) return ReportError(o.images[i], rc);
    if (images[i].info.grayscale == 0) {
      return ReportError(std::string(o.images[i]) + ": a grayscale presentation state shows gray images only",
                         DICOM_ERROR_PRESENTATION);
    }
  }
  // Each image is compared with the first; an image without a Study UID passes.
  for (size_t i = 1; i < images.size(); ++i) {
    // Checked here too, to name both studies.
    if (!images[0].studyUid.empty() && !images[i].studyUid.empty() && images[0].studyUid != images[i].studyUid) {
      return ReportError(std::string(o.images[i]) + ": study " + images[i].studyUid + " is not the study " +
                             images[0].studyUid + " of " + o.images[0],
                         DICOM_ERROR_PRESENTATION);
    }
  }
  Image& first = images[0];
  ZDicomDS ps(nullptr);
  // GetClass turns the UID into the library's class. A false result, or IOD_CLASS_NONE, or a
  // failing SetClass, ends with DICOM_ERROR_PRESENTATION.
  uint32_t gsps = IOD_CLASS_NONE;
  uint16_t rc = ps.InitDS(IOD_CLASS_NONE, 0);
  if (rc == DICOM_SUCCESS && (!ps.GetClass(&gsps, kGspsClassUid) || gsps == IOD_CLASS_NONE || !ps.SetClass(gsps))) {
    rc = DICOM_ERROR_PRESENTATION;
  }
  if (rc != DICOM_SUCCESS) return ReportError(o.out, rc);

  // Patient and study of the first image; the character set of its names.
  struct Copied {
    uint32_t tag;
    uint16_t vr;
  };
  // Patient's Name, Patient ID, Birth Date and Sex, then Study Instance UID, Study Date and Time,
  // Referring Physician, Study ID and Accession Number. Each is copied or written empty.
  static constexpr Copied kCopied[] = {
      {0x00100010, VR_PN}, {0x00100020, VR_LO}, {0x00100030, VR_DA}, {0x00100040, VR_CS},
      {0x0020000D, VR_UI}, {0x00080020, VR_DA}, {0x00080030, VR_TM}, {0x00080090, VR_PN},
      {0x00200010, VR_SH}, {0x00080050, VR_SH},
  };
  bool ok = true;
  for (const Copied& c : kCopied) ok = ok && CopyOrEmpty(ps, *first.ds, c.tag, c.vr);
  // Specific Character Set is copied only when the image has it, so no empty one is written.
  if (FindChild(*first.ds, nullptr, 0x00080005) != nullptr) ok = ok && CopyOrEmpty(ps, *first.ds, 0x00080005, VR_CS);
  // The modality LUT the presentation applies: the image's rescale.
  if (FindChild(*first.ds, nullptr, 0x00281052) != nullptr && FindChild(*first.ds, nullptr, 0x00281053) != nullptr) {
    ok = ok && CopyOrEmpty(ps, *first.ds, 0x00281052, VR_DS) && CopyOrEmpty(ps, *first.ds, 0x00281053, VR_DS);
    const std::string type = TextOf(*first.ds, FindChild(*first.ds, nullptr, 0x00281054));
    ok = ok && PutText(ps, nullptr, 0x00281054, VR_LO, type.empty() ? "US" : type);
  }

  // A new instance of a new presentation series, made now.
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTime(now);
  VALUEDATE created = {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                       static_cast<uint16_t>(local.tm_mday)};
  VALUETIME createdAt = {static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                         static_cast<uint16_t>(local.tm_sec), 0};
  // The same UID goes into SOP Instance UID and Media Storage SOP Instance UID (0002,0003), so the
  // file meta matches the data set. The series gets a fresh UID and number 1.
  const std::string instance = RandomUid();
  // The && chain stops at the first failure. Instance Creation Date and Time are written from the
  // same clock reading that SetPresStateInfo gets below.
  ok = ok && PutText(ps, nullptr, 0x00080018, VR_UI, instance) && PutText(ps, nullptr, 0x00020003, VR_UI, instance) &&
       ps.SetDateValue(Put(ps, nullptr, 0x00080012, VR_DA), &created, 1) != 0 &&
       ps.SetTimeValue(Put(ps, nullptr, 0x00080013, VR_TM), &createdAt, 1) != 0 &&
       PutText(ps, nullptr, 0x0020000E, VR_UI, RandomUid()) && PutText(ps, nullptr, 0x00200011, VR_IS, "1") &&
       PutText(ps, nullptr, 0x00080060, VR_CS, "PR") && PutText(ps, nullptr, 0x00200060, VR_CS, "") && PutText(ps, nullptr, 0x00080070, VR_LO, "zdicom") &&
       PutText(ps, nullptr, 0x00181020, VR_LO, ZDICOM_VERSION_STRING);
  if (!ok) return ReportError(o.out, DICOM_ERROR_PRESENTATION);

  // These pointers go into `o`'s strings and the local date and time, which are all alive for the
  // call. An unset description or creator is passed as an empty string, not null.
  DICOMPRESSTATEINFO info = {};
  info.structSize = sizeof info;
  info.instanceNumber = 1;
  info.label = o.label.data();
  info.description = o.description.data();
  info.creationDate = &created;
  info.creationTime = &createdAt;
  info.creatorName = o.creator.data();
  rc = ps.SetPresStateInfo(&info);
  if (rc != DICOM_SUCCESS) return ReportError(o.out, rc);

  for (Image& image : images) {
    rc = ps.AddPresStateImageRefByDS(image.ds.get(), nullptr, 0);
    // The error names the image whose reference failed, not the output.
    if (rc != DICOM_SUCCESS) return ReportError(image.path, rc);
  }
  if (!PutDisplayedAreas(ps, images)) return ReportError(o.out, DICOM_ERROR_PRESENTATION);
  rc = PutAnnotations(ps, o, images);
  if (rc != DICOM_SUCCESS) return ReportError(o.out, rc);
  // A VOI LUT Sequence (0028,3110) with one item and no Referenced Image Sequence. `extract
  // --pstate` applies such an item to any image.
  if (o.window) {
    DICOMELEMENT* voi = Put(ps, nullptr, 0x00283110, VR_SQ);
    DICOMELEMENT* item = voi != nullptr ? ps.InsertElement(voi, true, TAG_ITEM, 0, true, kAppend) : nullptr;
    if (item == nullptr || !PutText(ps, item, 0x00281050, VR_DS, Number(o.center)) ||
        !PutText(ps, item, 0x00281051, VR_DS, Number(o.width))) {
      return ReportError(o.out, DICOM_ERROR_PRESENTATION);
    }
  }
  // MONOCHROME1 images keep their look: white stays low values.
  const bool inverse = first.info.photometricCode == PHOTOMETRIC_MONOCHROME1;
  // Presentation LUT Shape (2050,0020).
  if (!PutText(ps, nullptr, 0x20500020, VR_CS, inverse ? "INVERSE" : "IDENTITY")) {
    return ReportError(o.out, DICOM_ERROR_PRESENTATION);
  }
  PutFileMetaIdentity(&ps);
  rc = ps.SaveDS(o.out, 0);
  if (rc != DICOM_SUCCESS) return ReportError(o.out, rc);
  return 0;
}

// --- list

const char* TypeName(uint32_t type) {
  // Types 1 to 5 map in this order; any other number shows as "?".
  static const char* const kNames[] = {"POINT", "POLYLINE", "INTERPOLATED", "CIRCLE", "ELLIPSE"};
  return type >= 1 && type <= 5 ? kNames[type - 1] : "?";
}

// Any units other than DISPLAY show as PIXEL.
const char* UnitsName(uint32_t units) { return units == GRAPHIC_UNITS_DISPLAY ? "DISPLAY" : "PIXEL"; }

// Null shows as "-".
std::string Pair(const float* p) {
  return p == nullptr ? "-" : Number(p[0]) + "," + Number(p[1]);
}

// Null and empty both show as "-".
std::string OrDash(const char* text) { return text != nullptr && *text != '\0' ? text : "-"; }

void ListIdentification(ZDicomDS& ps) {
  DICOMPRESSTATEINFO info = {};
  info.structSize = sizeof info;
  // If the information cannot be read, nothing is printed and the listing goes on.
  if (ps.GetPresStateInfo(&info, sizeof info) != DICOM_SUCCESS) return;
  std::printf("label: %s\n", OrDash(info.label).c_str());
  std::printf("description: %s\n", OrDash(info.description).c_str());
  std::printf("creator: %s\n", OrDash(info.creatorName).c_str());
  std::printf("instance: %u\n", info.instanceNumber);
  // The time is printed only after a date.
  if (info.creationDate != nullptr) {
    std::printf("created: %04u-%02u-%02u", info.creationDate->year, info.creationDate->month, info.creationDate->day);
    if (info.creationTime != nullptr) {
      std::printf(" %02u:%02u:%02u", info.creationTime->hours, info.creationTime->minutes, info.creationTime->seconds);
    }
    std::printf("\n");
  }
}

uint16_t ListLayers(ZDicomDS& ps) {
  uint32_t count = 0;
  // If the count cannot be read it stays 0, and only "layers: 0" is printed.
  ps.GetLayerCount(&count);
  std::printf("layers: %u\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    DICOMGRAPHICLAYER layer = {};
    layer.structSize = sizeof layer;
    // A layer that cannot be read stops the listing: RunList reports the code and prints no
    // annotations or references.
    const uint16_t rc = ps.GetLayerInfo(i, &layer, sizeof layer);
    if (rc != DICOM_SUCCESS) return rc;
    std::printf("layer %u: name=%s order=%u", i + 1, OrDash(layer.name).c_str(), layer.order);
    // Only the first grayscale value is shown.
    if (layer.grayscaleValue != nullptr) std::printf(" gray=%u", layer.grayscaleValue[0]);
    if (layer.rgbValue != nullptr) std::printf(" rgb=%u,%u,%u", layer.rgbValue[0], layer.rgbValue[1], layer.rgbValue[2]);
    if (layer.description != nullptr && *layer.description != '\0') std::printf(" description=%s", layer.description);
    std::printf("\n");
  }
  return DICOM_SUCCESS;
}

// An object the library refuses (points that are no numbers, …) is listed
// as unreadable and named on standard error; the others are still listed.
uint16_t ListAnnotations(ZDicomDS& ps, const char* path) {
  static const char* const kJustification[] = {"LEFT", "RIGHT", "CENTER"};
  // Items are numbered from 1, and the lambda reports the current number. `status` keeps the first
  // failing code only.
  uint32_t number = 0;
  uint16_t status = DICOM_SUCCESS;
  auto unreadable = [&](const char* kind, uint32_t index, uint16_t rc) {
    std::printf("  %s %u: unreadable\n", kind, index + 1);
    ReportError(std::string(path) + ": annotation " + std::to_string(number) + " " + kind + " " + std::to_string(index + 1), rc);
    if (status == DICOM_SUCCESS) status = rc;
  };
  for (DICOMELEMENT* item = ps.FindFirstGraphicAnnSQItem(); item != nullptr; item = ps.FindNextGraphicAnnSQItem(item)) {
    std::printf("annotation %u: layer=%s", ++number, OrDash(ps.GetLayerName(item)).c_str());
    uint32_t refs = 0;
    ps.GetLayerImageRefCount(item, &refs);
    std::printf(" images=");
    // A count of 0 prints "all", since an item without image references applies to every image.
    for (uint32_t r = 0; r < refs; ++r) std::printf("%s%s", r == 0 ? "" : ",", OrDash(ps.GetLayerImageRefSOPInstance(item, r)).c_str());
    if (refs == 0) std::printf("all");
    std::printf("\n");
    uint32_t count = 0;
    ps.GetGraphicObjectCount(item, &count);
    for (uint32_t g = 0; g < count; ++g) {
      DICOMGRAPHICOBJECT object;
      std::vector<float> data;
      const uint16_t rc = ReadGraphicObject(ps, item, g, &object, &data);
      if (rc != DICOM_SUCCESS) {
        unreadable("graphic", g, rc);
        continue;
      }
      std::printf("  graphic %u: type=%s units=%s filled=%s points=", g + 1, TypeName(object.type),
                  UnitsName(object.units), object.filled != 0 ? "Y" : "N");
      // ReadGraphicObject sized `data` for pointCount pairs plus one spare pair, so these indexes
      // stay in range.
      for (uint32_t p = 0; p < object.pointCount; ++p) std::printf("%s%s", p == 0 ? "" : " ", Pair(&data[2 * p]).c_str());
      if (object.pointCount == 0) std::printf("-");
      std::printf("\n");
    }
    count = 0;
    ps.GetTextObjectCount(item, &count);
    for (uint32_t t = 0; t < count; ++t) {
      DICOMTEXTOBJECT object;
      std::string text;
      const uint16_t rc = ReadTextObject(ps, item, t, &object, &text);
      if (rc != DICOM_SUCCESS) {
        unreadable("text", t, rc);
        continue;
      }
      std::printf("  text %u: text=\"%s\"", t + 1, text.c_str());
      if (object.boundingBoxTopLeft != nullptr) {
        std::printf(" box=%s:%s:%s justify=%s", UnitsName(object.boundingBoxUnits),
                    Pair(object.boundingBoxTopLeft).c_str(), Pair(object.boundingBoxBottomRight).c_str(),
                    object.justification <= 2 ? kJustification[object.justification] : "?");
      }
      if (object.anchorPoint != nullptr) {
        std::printf(" anchor=%s:%s visible=%s", UnitsName(object.anchorPointUnits), Pair(object.anchorPoint).c_str(),
                    object.anchorPointVisible != 0 ? "Y" : "N");
      }
      std::printf("\n");
    }
  }
  std::printf("annotations: %u\n", number);
  return status;
}

void ListReferences(ZDicomDS& ps) {
  uint32_t number = 0;
  // Walks the siblings of the first referenced series item and skips anything that is not an item.
  for (DICOMELEMENT* series = ps.FindFirstPresStateRefSeriesItem(); series != nullptr;
       series = ps.GetNextElement(series, true, true)) {
    if (series->tag != TAG_ITEM) continue;
    uint32_t count = 0;
    ps.GetPresStateImageRefCount(series, &count);
    std::printf("series %u: uid=%s images=%u\n", ++number, OrDash(TextOf(ps, FindChild(ps, series, 0x0020000E)).c_str()).c_str(),
                count);
    DICOMELEMENT* images = FindChild(ps, series, 0x00081140);
    uint32_t n = 0;
    for (DICOMELEMENT* image = images != nullptr ? ps.GetChildElement(images, true) : nullptr; image != nullptr;
         image = ps.GetNextElement(image, true, true)) {
      // An empty Referenced Frame Number shows as "all" frames.
      const std::string frames = TextOf(ps, FindChild(ps, image, 0x00081160));
      std::printf("  image %u: class=%s instance=%s frames=%s\n", ++n,
                  OrDash(TextOf(ps, FindChild(ps, image, 0x00081150)).c_str()).c_str(),
                  OrDash(TextOf(ps, FindChild(ps, image, 0x00081155)).c_str()).c_str(),
                  frames.empty() ? "all" : frames.c_str());
    }
  }
  std::printf("series: %u\n", number);
}

int RunList(std::span<char*> args) {
  // Exactly one argument. A lone "-" is taken as a file name; any other leading '-' is a usage
  // error.
  if (args.size() != 1 || (args[0][0] == '-' && args[0][1] != '\0')) {
    return ReportUsage("pstate list needs one presentation state file");
  }
  ZDicomDS ps(nullptr);
  uint16_t rc = ps.LoadDS(args[0], 0);
  if (rc != DICOM_SUCCESS) return ReportError(args[0], rc);
  // Both the load and the class check come before any output.
  if (TextOf(ps, FindChild(ps, nullptr, 0x00080016)) != kGspsClassUid) {
    return ReportError(std::string(args[0]) + ": not a grayscale softcopy presentation state", DICOM_ERROR_PRESENTATION);
  }
  ListIdentification(ps);
  rc = ListLayers(ps);
  if (rc != DICOM_SUCCESS) return ReportError(args[0], rc);
  // A failing annotation does not stop the reference list. The exit status is 1 only after
  // everything has been printed.
  rc = ListAnnotations(ps, args[0]);
  ListReferences(ps);
  return rc == DICOM_SUCCESS ? 0 : 1;
}

}  // namespace

int RunPstate(std::span<char*> args) {
  // The first argument picks the subcommand; the rest go to it unchanged.
  if (args.empty()) return ReportUsage("pstate needs new or list");
  const std::string what = args[0];
  if (what == "new") return RunNew(args.subspan(1));
  if (what == "list") return RunList(args.subspan(1));
  return ReportUsage("unknown pstate command '" + what + "': new or list");
}

}  // namespace zdtool
