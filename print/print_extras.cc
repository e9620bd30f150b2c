// ZDicomPrintSCU: presentation LUT, image overlay box and pull print request.
#include <zdicom/errors.h>
#include <zdicom/print.h>

#include "print/print_tables.h"
#include "print/request_set.h"

namespace zp = zd::print;

namespace {

// Null and the empty string both count as empty.
bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// Only the item's children are searched, so an item with no children has no tag.
bool Has(ZDicomDS* ds, DICOMELEMENT* item, uint32_t tag) {
  DICOMELEMENT* first = ds->GetChildElement(item, true);
  return first != nullptr && ds->FindFirstElement(first, tag, true) != nullptr;
}

// Copies the items of `tag` of `source` into a new sequence of the request
// and keeps only `keep` in the first item, which must hold `required`.
// Returns that item, or null with *rc set.
DICOMELEMENT* CopySequence(zp::RequestSet& r, ZDicomDS* source, uint32_t tag, const uint32_t* keep,
                           uint32_t keepCount, const uint32_t* required, uint32_t requiredCount, int32_t* rc) {
  // The source sequence is looked up from the top of `source`; an element there that is not VR_SQ
  // is refused.
  DICOMELEMENT* from = source->FindFirstElement(nullptr, tag, true);
  if (from == nullptr || from->vr != VR_SQ) {
    *rc = DICOM_ERROR_PARAMETER;
    return nullptr;
  }
  DICOMELEMENT* to = r.Sequence(nullptr, tag);
  if (to == nullptr) {
    *rc = DICOM_ERROR_MEMORY;
    return nullptr;
  }
  // A copy failure hands CopyDS's own code back through *rc.
  if (const uint16_t copied = r.Get()->CopyDS(to, source, from); copied != DICOM_SUCCESS) {
    *rc = copied;
    return nullptr;
  }
  // The first child of the copied sequence is the item that is trimmed and checked.
  DICOMELEMENT* item = r.Get()->GetChildElement(to, true);
  if (item == nullptr) {
    *rc = DICOM_ERROR_PARAMETER;
    return nullptr;
  }
  // Trimming comes before the required check, so each required tag must also be in `keep`: the LUT
  // keeps three tags and requires two of them.
  zp::KeepOnly(r.Get(), item, keep, keepCount);
  for (uint32_t i = 0; i < requiredCount; ++i) {
    if (!Has(r.Get(), item, required[i])) {
      *rc = DICOM_ERROR_PARAMETER;
      return nullptr;
    }
  }
  *rc = DICOM_SUCCESS;
  return item;
}

void AddOrigin(zp::RequestSet& r, DICOMELEMENT* item, const OVERLAYBOXPARAMETERS& p) {
  // Row comes before column in the two signed short values.
  const int16_t values[2] = {p.originRow, p.originColumn};
  r.Shorts(item, 0x60000050, VR_SS, values, 2);
}

void AddOverlayAttributes(zp::RequestSet& r, const OVERLAYBOXPARAMETERS& p) {
  // Magnification text and column count go together: both are written only when the text is
  // non-null and the count is at least 0, so a count of -1 drops both.
  if (p.overlayOrImageMagnification != nullptr && p.magnifyToNumberOfColumns >= 0) {
    r.Text(nullptr, 0x20400072, p.overlayOrImageMagnification);
    r.Number(nullptr, 0x20400074, p.magnifyToNumberOfColumns);
  }
  r.Text(nullptr, 0x20400060, p.overlayMagnificationType);
  r.Text(nullptr, 0x20400080, p.overlayForegroundDensity);
  r.Text(nullptr, 0x20400082, p.overlayBackgroundDensity);
  r.Text(nullptr, 0x20400070, p.overlaySmoothingType);
}

// Serves as both the keep list and the required list, so the overlay item must carry all five tags
// and keeps nothing else.
constexpr uint32_t kOverlayTags[] = {0x60000010, 0x60000011, 0x60000100, 0x60000102, 0x60003000};

// The overlay request of create and update: the overlay's plane (when
// given) with the origin, and the overlay attributes (when given).
int32_t BuildOverlay(zp::RequestSet& r, ZDicomDS* overlay, const OVERLAYBOXPARAMETERS* p, bool originOnly) {
  if (overlay != nullptr) {
    int32_t rc = DICOM_SUCCESS;
    // Any failure code from copying the plane ends the request here.
    DICOMELEMENT* item = CopySequence(r, overlay, 0x20400020, kOverlayTags, 5, kOverlayTags, 5, &rc);
    if (item == nullptr) return rc;
    if (p != nullptr) AddOrigin(r, item, *p);
  } else if (originOnly) {
    DICOMELEMENT* item = r.Item(r.Sequence(nullptr, 0x20400020));
    if (item != nullptr) AddOrigin(r, item, *p);
  }
  if (p != nullptr) AddOverlayAttributes(r, *p);
  // r.Ok() decides between success and a memory error for everything added above.
  return r.Ok() ? DICOM_SUCCESS : DICOM_ERROR_MEMORY;
}

}  // namespace

int ZDicomPrintSCU::CreatePresentationLUT(ZDicomDS* lut, const char* shape) {
  // Either a LUT dataset or a non-empty shape is needed; when both are given the LUT is copied and
  // the shape is ignored.
  if (lut == nullptr && Empty(shape)) return DICOM_ERROR_PARAMETER;
  const uint8_t context = GetPresentationContextID(PRINT_CLASS_PRESENTATION_LUT);
  // A context id of 0 is reported as the class not being supported, before any request is built.
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  if (lut != nullptr) {
    static constexpr uint32_t kKeep[] = {0x00283002, 0x00283003, 0x00283006};
    static constexpr uint32_t kRequired[] = {0x00283002, 0x00283006};
    int32_t rc = DICOM_SUCCESS;
    // The first item of the LUT's top-level sequence must hold the two required tags; rc carries
    // CopySequence's failure code.
    if (CopySequence(r, lut, 0x20500010, kKeep, 3, kRequired, 2, &rc) == nullptr) return rc;
  } else {
    r.Text(nullptr, 0x20500020, shape);
  }
  if (!r.Ok()) return DICOM_ERROR_MEMORY;
  // Create passes no instance UID; update and delete pass the existing one.
  return Request(zp::kCreatePresentationLUT, context, zp::kPresentationLUTClass, nullptr, r.Get());
}

int ZDicomPrintSCU::DeletePresentationLUT(const char* uid) {
  if (Empty(uid)) return DICOM_ERROR_PARAMETER;
  return Request(zp::kDeletePresentationLUT, GetPresentationContextID(PRINT_CLASS_PRESENTATION_LUT),
                 zp::kPresentationLUTClass, uid, nullptr);
}

int ZDicomPrintSCU::CreateOverlayBox(ZDicomDS* overlay, OVERLAYBOXPARAMETERS* params) {
  if (overlay == nullptr || params == nullptr) return DICOM_ERROR_PARAMETER;
  if (params->structSize != sizeof(OVERLAYBOXPARAMETERS)) return DICOM_ERROR_STRUCT_SIZE;
  const uint8_t context = GetPresentationContextID(PRINT_CLASS_OVERLAY);
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  // Create never takes the origin-only path, since an overlay is always given here.
  if (const int32_t rc = BuildOverlay(r, overlay, params, false); rc != DICOM_SUCCESS) return rc;
  return Request(zp::kCreateOverlayBox, context, zp::kOverlayBoxClass, nullptr, r.Get());
}

int ZDicomPrintSCU::UpdateOverlayBox(const char* uid, ZDicomDS* overlay, OVERLAYBOXPARAMETERS* params,
                                     uint32_t originOnly) {
  if (Empty(uid)) return DICOM_ERROR_PARAMETER;
  // An update needs a plane, parameters or both.
  if (overlay == nullptr && params == nullptr) return DICOM_ERROR_PARAMETER;
  if (params != nullptr && params->structSize != sizeof(OVERLAYBOXPARAMETERS)) return DICOM_ERROR_STRUCT_SIZE;
  const uint8_t context = GetPresentationContextID(PRINT_CLASS_OVERLAY);
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  if (const int32_t rc = BuildOverlay(r, overlay, params, originOnly != 0); rc != DICOM_SUCCESS) return rc;
  // A request that gained no attributes is refused instead of being sent empty.
  if (r.Empty()) return DICOM_ERROR_PARAMETER;
  return Request(zp::kUpdateOverlayBox, context, zp::kOverlayBoxClass, uid, r.Get());
}

int ZDicomPrintSCU::DeleteOverlayBox(const char* uid) {
  if (Empty(uid)) return DICOM_ERROR_PARAMETER;
  return Request(zp::kDeleteOverlayBox, GetPresentationContextID(PRINT_CLASS_OVERLAY), zp::kOverlayBoxClass, uid,
                 nullptr);
}

int ZDicomPrintSCU::CreatePullPrintRequest(STOREDPRINTSTORAGEINSTANCEINFO* instances, uint32_t count,
                                           PULLPRINTREQUESTPARAMETERS* params) {
  // At least one stored print instance is required.
  if (instances == nullptr || count < 1) return DICOM_ERROR_PARAMETER;
  if (params != nullptr && params->structSize != sizeof(PULLPRINTREQUESTPARAMETERS)) return DICOM_ERROR_STRUCT_SIZE;
  // Every instance's struct size is checked before any part of the request is built.
  for (uint32_t i = 0; i < count; ++i) {
    if (instances[i].structSize != sizeof(STOREDPRINTSTORAGEINSTANCEINFO)) return DICOM_ERROR_STRUCT_SIZE;
  }
  const uint8_t context = GetPresentationContextID(PRINT_CLASS_REFERENCED_COLOR);
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  // Each instance becomes one item of this sequence.
  DICOMELEMENT* sequence = r.Sequence(nullptr, 0x20000510);
  // The loop stops once a step fails or no item can be added; r.Ok() below then decides the
  // result.
  for (uint32_t i = 0; i < count && r.Ok(); ++i) {
    const STOREDPRINTSTORAGEINSTANCEINFO& s = instances[i];
    DICOMELEMENT* item = r.Item(sequence);
    if (item == nullptr) break;
    r.Text(item, 0x00080054, s.retrieveAETitle);
    // The referenced class is always the stored print class, not a value taken from the instance.
    r.Text(item, 0x00081150, zp::kStoredPrintClass);
    r.Text(item, 0x00081155, s.sopInstanceUID);
    r.Text(item, 0x0020000D, s.studyInstanceUID);
    r.Text(item, 0x0020000E, s.seriesInstanceUID);
    r.Text(item, 0x00100020, s.patientID);
  }
  // Without params only the instance references are sent.
  if (params != nullptr) {
    const PULLPRINTREQUESTPARAMETERS& p = *params;
    r.Number(nullptr, 0x20000010, p.numberOfCopies);
    r.Text(nullptr, 0x20000020, p.printPriority);
    r.Text(nullptr, 0x20000030, p.mediumType);
    r.Text(nullptr, 0x20000040, p.filmDestination);
    r.Text(nullptr, 0x20000062, p.colorImagePrintingFlag);
    r.Text(nullptr, 0x20000065, p.annotationFlag);
    r.Text(nullptr, 0x20000067, p.imageOverlayFlag);
    r.Text(nullptr, 0x20000069, p.presentationLUTFlag);
    r.Text(nullptr, 0x2000006A, p.imageBoxPresentationLUTFlag);
    r.Text(nullptr, 0x20100150, p.configurationInformation);
    r.Text(nullptr, 0x20000050, p.filmSessionLabel);
    r.Number(nullptr, 0x20000060, p.memoryAllocation);
    r.Text(nullptr, 0x20000063, p.collationFlag);
    r.Number(nullptr, 0x2010015E, p.illumination);
    r.Number(nullptr, 0x20100160, p.reflectedAmbientLight);
    r.Text(nullptr, 0x21000160, p.ownerID);
  }
  if (!r.Ok()) return DICOM_ERROR_MEMORY;
  return Request(zp::kCreatePullPrintRequest, context, zp::kPullPrintRequestClass, nullptr, r.Get());
}

int ZDicomPrintSCU::PrintPullPrintRequestSession() {
  // Needs the pull print request UID held by the object; print and delete send no dataset.
  if (Empty(pullPrintRequestUID_)) return DICOM_ERROR_PARAMETER;
  return Request(zp::kPrintPullPrintRequest, GetPresentationContextID(PRINT_CLASS_REFERENCED_COLOR),
                 zp::kPullPrintRequestClass, pullPrintRequestUID_, nullptr);
}

int ZDicomPrintSCU::DeletePullPrintRequest() {
  if (Empty(pullPrintRequestUID_)) return DICOM_ERROR_PARAMETER;
  return Request(zp::kDeletePullPrintRequest, GetPresentationContextID(PRINT_CLASS_REFERENCED_COLOR),
                 zp::kPullPrintRequestClass, pullPrintRequestUID_, nullptr);
}
