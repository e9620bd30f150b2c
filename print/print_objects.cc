// ZDicomPrintSCU: film session, film box, image box and annotation box.
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/kernel.h>
#include <zdicom/print.h>
#include <zdicom/transfer_syntax.h>

#include <cstdio>

#include "print/print_tables.h"
#include "print/request_set.h"
#include "print/uid_list.h"

namespace zp = zd::print;

namespace {

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// Shared by create and update of the film session; update refuses the call when these add nothing.
void AddFilmSession(zp::RequestSet& r, const FILMSESSIONPARAMETERS& p) {
  r.Number(nullptr, 0x20000010, p.numberOfCopies);
  r.Text(nullptr, 0x20000020, p.printPriority);
  r.Text(nullptr, 0x20000030, p.mediumType);
  r.Text(nullptr, 0x20000040, p.filmDestination);
  r.Text(nullptr, 0x20000050, p.filmSessionLabel);
  r.Number(nullptr, 0x20000060, p.memoryAllocation);
  r.Text(nullptr, 0x21000160, p.ownerID);
}

// `create`: every attribute of the record; else only those N-SET may change.
void AddFilmBox(zp::RequestSet& r, const FILMBOXPARAMETERS& p, bool create) {
  if (create) {
    r.Text(nullptr, 0x20100010, p.imageDisplayFormat);
    r.Text(nullptr, 0x20100040, p.filmOrientation);
    r.Text(nullptr, 0x20100050, p.filmSizeID);
    r.Text(nullptr, 0x20100030, p.annotationDisplayFormatID);
    r.Text(nullptr, 0x20200050, p.requestedResolutionID);
  }
  // These ten attributes go into both create and update requests.
  r.Text(nullptr, 0x20100060, p.magnificationType);
  r.Number(nullptr, 0x20100130, p.maxDensity);
  r.Text(nullptr, 0x20100150, p.configurationInformation);
  r.Text(nullptr, 0x20100080, p.smoothingType);
  r.Text(nullptr, 0x20100100, p.borderDensity);
  r.Text(nullptr, 0x20100110, p.emptyImageDensity);
  r.Number(nullptr, 0x20100120, p.minDensity);
  r.Text(nullptr, 0x20100140, p.trim);
  r.Number(nullptr, 0x2010015E, p.illumination);
  r.Number(nullptr, 0x20100160, p.reflectedAmbientLight);
}

void AddImageBox(zp::RequestSet& r, const IMAGEBOXPARAMETERS& p) {
  // Position is sent as given; UpdateImageBox has already refused values below 1.
  r.Number(nullptr, 0x20200010, p.imagePosition);
  r.Text(nullptr, 0x20200020, p.polarity);
  r.Text(nullptr, 0x20100060, p.magnificationType);
  r.Text(nullptr, 0x20100080, p.smoothingType);
  r.Number(nullptr, 0x20100120, p.minDensity);
  r.Number(nullptr, 0x20100130, p.maxDensity);
  r.Text(nullptr, 0x20100150, p.configurationInformation);
  // A negative size leaves the attribute out; otherwise %.10g gives 150.0 as "150" and 0.1 as
  // "0.1".
  if (p.requestedImageSize >= 0.0) {
    // 32 bytes hold any %.10g output of a double, which runs to at most 17 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", p.requestedImageSize);
    r.Text(nullptr, 0x20200030, text);
  }
  r.Text(nullptr, 0x20200040, p.requestedDecimateCropBehavior);
}

// What an image box's image item keeps: the Image Pixel description and the pixels.
constexpr uint32_t kImageItemTags[] = {0x00280002, 0x00280004, 0x00280006, 0x00280010, 0x00280011, 0x00280034,
                                       0x00280100, 0x00280101, 0x00280102, 0x00280103, 0x7FE00010};

// Frame 0 of `image` into a new item of `sequence`, as 8-bit MONOCHROME2 or 24-bit RGB.
int32_t AddImage(zp::RequestSet& r, DICOMELEMENT* sequence, ZDicomDS* image, bool gray) {
  // The bitmap is zeroed and given its size before GetImage fills it.
  struct_ZARN_Bitmap bitmap{};
  bitmap.structSize = sizeof bitmap;
  const uint32_t flags = IMAGE_LOAD_MODALITY_LUT | IMAGE_LOAD_VOI_LUT | IMAGE_LOAD_EXTENDED_MODALITY;
  // Loads the first frame with the modality and VOI LUT flags set; a failure returns before the
  // request is touched.
  int32_t rc = image->GetImage(nullptr, &bitmap, sizeof bitmap, 0, 0, 4, flags, nullptr, nullptr);
  if (rc != DICOM_SUCCESS) return rc;
  DICOMELEMENT* item = r.Item(sequence);
  ZDicomDS* ds = r.Get();
  // A missing item and a refused insert both end as DICOM_ERROR_MEMORY.
  DICOMELEMENT* pixels = item == nullptr ? nullptr : ds->InsertElement(item, true, 0x7FE00010, VR_OW, false, 0);
  if (pixels == nullptr) {
    rc = DICOM_ERROR_MEMORY;
  } else {
    // Grayscale sessions get 8-bit MONOCHROME2 pixels, color ones 24-bit RGB.
    rc = ds->InsertImage(pixels, &bitmap, 0, COMPRESSION_NONE, gray ? PHOTOMETRIC_MONOCHROME2 : PHOTOMETRIC_RGB,
                         gray ? 8 : 24, 0, 0, nullptr, nullptr);
  }
  // The bitmap is freed on success and failure alike, after InsertImage has used it.
  Z_KernelFreeBitmap(&bitmap);
  if (rc != DICOM_SUCCESS) return rc;
  // Trimming to the list drops any other element the insert added to the item.
  zp::KeepOnly(ds, item, kImageItemTags, sizeof kImageItemTags / sizeof kImageItemTags[0]);
  return DICOM_SUCCESS;
}

}  // namespace

int ZDicomPrintSCU::CreateFilmSession(FILMSESSIONPARAMETERS* params, uint32_t color) {
  if (params != nullptr && params->structSize != sizeof(FILMSESSIONPARAMETERS)) return DICOM_ERROR_STRUCT_SIZE;
  // Stored before the context lookup, so it stays set even when this call then fails; any nonzero
  // color counts as 1.
  colorSession_ = color != 0 ? 1 : 0;
  const uint8_t context = GetPresentationContextID(MetaClassFlag());
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  if (params != nullptr) AddFilmSession(r, *params);
  if (!r.Ok()) return DICOM_ERROR_MEMORY;
  // With no attributes the create is sent with no dataset at all.
  return Request(zp::kCreateFilmSession, context, zp::kFilmSessionClass, nullptr, r.Empty() ? nullptr : r.Get());
}

int ZDicomPrintSCU::UpdateFilmSession(FILMSESSIONPARAMETERS* params) {
  if (Empty(filmSessionUID_) || params == nullptr) return DICOM_ERROR_PARAMETER;
  if (params->structSize != sizeof(FILMSESSIONPARAMETERS)) return DICOM_ERROR_STRUCT_SIZE;
  const uint8_t context = GetPresentationContextID(MetaClassFlag());
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  AddFilmSession(r, *params);
  if (!r.Ok()) return DICOM_ERROR_MEMORY;
  // An update with no attributes is refused.
  if (r.Empty()) return DICOM_ERROR_PARAMETER;
  return Request(zp::kUpdateFilmSession, context, zp::kFilmSessionClass, filmSessionUID_, r.Get());
}

int ZDicomPrintSCU::PrintFilmSession() {
  if (Empty(filmSessionUID_)) return DICOM_ERROR_PARAMETER;
  return Request(zp::kPrintFilmSession, GetPresentationContextID(MetaClassFlag()), zp::kFilmSessionClass,
                 filmSessionUID_, nullptr);
}

int ZDicomPrintSCU::DeleteFilmSession() {
  if (Empty(filmSessionUID_)) return DICOM_ERROR_PARAMETER;
  return Request(zp::kDeleteFilmSession, GetPresentationContextID(MetaClassFlag()), zp::kFilmSessionClass,
                 filmSessionUID_, nullptr);
}

int ZDicomPrintSCU::CreateFilmBox(FILMBOXPARAMETERS* params, const char* presentationLUTUID) {
  // A film box needs a created film session and parameters.
  if (Empty(filmSessionUID_) || params == nullptr) return DICOM_ERROR_PARAMETER;
  if (params->structSize != sizeof(FILMBOXPARAMETERS)) return DICOM_ERROR_STRUCT_SIZE;
  const uint8_t context = GetPresentationContextID(MetaClassFlag());
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  // The box references its film session by class and UID.
  r.Reference(nullptr, 0x20100500, zp::kFilmSessionClass, filmSessionUID_);
  if (!Empty(presentationLUTUID)) r.Reference(nullptr, 0x20500500, zp::kPresentationLUTClass, presentationLUTUID);
  AddFilmBox(r, *params, true);
  if (!r.Ok()) return DICOM_ERROR_MEMORY;
  return Request(zp::kCreateFilmBox, context, zp::kFilmBoxClass, nullptr, r.Get());
}

int ZDicomPrintSCU::UpdateFilmBox(FILMBOXPARAMETERS* params, const char* presentationLUTUID) {
  if (Empty(filmBoxUID_)) return DICOM_ERROR_PARAMETER;
  // Params are optional here, but with neither params nor a LUT UID the empty request is refused
  // below.
  if (params != nullptr && params->structSize != sizeof(FILMBOXPARAMETERS)) return DICOM_ERROR_STRUCT_SIZE;
  const uint8_t context = GetPresentationContextID(MetaClassFlag());
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  if (!Empty(presentationLUTUID)) r.Reference(nullptr, 0x20500500, zp::kPresentationLUTClass, presentationLUTUID);
  if (params != nullptr) AddFilmBox(r, *params, false);
  if (!r.Ok()) return DICOM_ERROR_MEMORY;
  if (r.Empty()) return DICOM_ERROR_PARAMETER;
  return Request(zp::kUpdateFilmBox, context, zp::kFilmBoxClass, filmBoxUID_, r.Get());
}

int ZDicomPrintSCU::PrintFilmBox() {
  if (Empty(filmBoxUID_)) return DICOM_ERROR_PARAMETER;
  return Request(zp::kPrintFilmBox, GetPresentationContextID(MetaClassFlag()), zp::kFilmBoxClass, filmBoxUID_,
                 nullptr);
}

int ZDicomPrintSCU::DeleteFilmBox() {
  if (Empty(filmBoxUID_)) return DICOM_ERROR_PARAMETER;
  return Request(zp::kDeleteFilmBox, GetPresentationContextID(MetaClassFlag()), zp::kFilmBoxClass, filmBoxUID_,
                 nullptr);
}

int ZDicomPrintSCU::UpdateImageBox(const char* imageBoxUID, ZDicomDS* image, IMAGEBOXPARAMETERS* params,
                                   const char* overlayBoxUID, const char* presentationLUTUID) {
  if (Empty(imageBoxUID) || params == nullptr) return DICOM_ERROR_PARAMETER;
  if (params->structSize != sizeof(IMAGEBOXPARAMETERS)) return DICOM_ERROR_STRUCT_SIZE;
  // Image positions start at 1.
  if (params->imagePosition < 1) return DICOM_ERROR_PARAMETER;
  const uint16_t meta = MetaClassFlag();
  const uint8_t context = GetPresentationContextID(meta);
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  // The grayscale meta class picks the grayscale sequence tag, image box class and pixel format;
  // any other meta class picks color.
  const bool gray = meta == zp::kGrayscaleMeta;
  zp::RequestSet r(folder_);
  // The image sequence is added before the image check, so it goes into the request even when
  // `image` is null.
  DICOMELEMENT* sequence = r.Sequence(nullptr, gray ? 0x20200110 : 0x20200111);
  if (sequence != nullptr && image != nullptr) {
    if (const int32_t rc = AddImage(r, sequence, image, gray); rc != DICOM_SUCCESS) return rc;
  }
  // Overlay and LUT references are added only for non-empty UIDs.
  if (!Empty(overlayBoxUID)) r.Reference(nullptr, 0x20200130, zp::kOverlayBoxClass, overlayBoxUID);
  if (!Empty(presentationLUTUID)) r.Reference(nullptr, 0x20500500, zp::kPresentationLUTClass, presentationLUTUID);
  AddImageBox(r, *params);
  if (!r.Ok()) return DICOM_ERROR_MEMORY;
  return Request(zp::kUpdateImageBox, context, gray ? zp::kGrayscaleImageBoxClass : zp::kColorImageBoxClass,
                 imageBoxUID, r.Get());
}

int ZDicomPrintSCU::UpdateAnnotationBox(const char* annotationBoxUID, uint16_t position, const char* text) {
  if (Empty(annotationBoxUID) || text == nullptr) return DICOM_ERROR_PARAMETER;
  const uint8_t context = GetPresentationContextID(PRINT_CLASS_ANNOTATION);
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  zp::RequestSet r(folder_);
  // Position is sent as given, with no range check.
  r.Number(nullptr, 0x20300010, position);
  r.Text(nullptr, 0x20300020, text);  // an empty text clears the box
  if (!r.Ok()) return DICOM_ERROR_MEMORY;
  return Request(zp::kUpdateAnnotationBox, context, zp::kAnnotationBoxClass, annotationBoxUID, r.Get());
}

uint32_t ZDicomPrintSCU::GetImageBoxesCount() const { return static_cast<uint32_t>(imageBoxUIDs_->uids.size()); }

const char* ZDicomPrintSCU::GetImageBoxInstanceUID(uint32_t index) const {
  // An index past the end gives null; the pointer stays usable only until
  // FreeImageBoxesInstanceUIDs clears the list.
  return index < imageBoxUIDs_->uids.size() ? imageBoxUIDs_->uids[index].c_str() : nullptr;
}

uint32_t ZDicomPrintSCU::GetAnnotationBoxesCount() const {
  return static_cast<uint32_t>(annotationBoxUIDs_->uids.size());
}

const char* ZDicomPrintSCU::GetAnnotationBoxInstanceUID(uint32_t index) const {
  // An index past the end gives null; the pointer stays usable only until
  // FreeAnnotationBoxesInstanceUIDs clears the list.
  return index < annotationBoxUIDs_->uids.size() ? annotationBoxUIDs_->uids[index].c_str() : nullptr;
}

// Clearing ends the strings behind pointers returned by GetImageBoxInstanceUID.
void ZDicomPrintSCU::FreeImageBoxesInstanceUIDs() { imageBoxUIDs_->uids.clear(); }
void ZDicomPrintSCU::FreeAnnotationBoxesInstanceUIDs() { annotationBoxUIDs_->uids.clear(); }
