// imaging/entry_points.cc: binding the filter, image-processing and annotation functions.
#include "imaging/entry_points.h"

#include "kernel/filters/jpeg/jpeg_filter.h"
#include "kernel/filters/jpeg/jpeg_save.h"

namespace zd::imaging {

// Fills each table member with the address of the linked-in function; the JPEG-LS pair is bound
// only when ZDICOM_HAVE_CHARLS is set, so otherwise EncodeJLS returns DICOM_ERROR_JPEG_FILTER.
EntryPoints BoundEntryPoints() {
  EntryPoints e;
  e.fltLoadBuffer = &zd::filters::fltLoadBuffer;
  e.fltSaveBuffer = &zd::filters::fltSaveBuffer;
  // The JPEG 2000 members are declared with spelled-out signatures rather than decltype, so these
  // codec functions must match them exactly to compile.
  e.j2kDecode = &codec::DecodeJ2k;
  e.j2kEncode = &codec::EncodeJ2k;
#if ZDICOM_HAVE_CHARLS
  e.jlsDecode = &codec::DecodeJls;
  e.jlsEncode = &codec::EncodeJls;
#endif
  // These members take their types through decltype, so a changed signature in the library follows
  // here without edits.
  e.applyModalityLUT = &Z_ApplyModalityLUT;
  e.applyLinearModalityLUT = &Z_ApplyLinearModalityLUT;
  e.applyVOILUT = &Z_ApplyVOILUT;
  e.applyLinearVOILUT = &Z_ApplyLinearVOILUT;
  e.getMinMaxVal = &Z_GetMinMaxVal;
  e.getLinearVOILUT = &Z_GetLinearVOILUT;
  e.countLUTColors = &Z_CountLUTColors;
  e.annLoadMemory = &Z_AnnLoadMemory;
  e.annSaveMemory = &Z_AnnSaveMemory;
  e.annDeletePageMemory = &Z_AnnDeletePageMemory;
  e.annGetPoints = &Z_AnnGetPoints;
  e.annGetPointCount = &Z_AnnGetPointCount;
  e.annGetFillMode = &Z_AnnGetFillMode;
  e.annGetTextLen = &Z_AnnGetTextLen;
  e.annGetText = &Z_AnnGetText;
  e.annGetRect = &Z_AnnGetRect;
  e.annGetType = &Z_AnnGetType;
  e.annCreate = &Z_AnnCreate;
  e.annSetPoints = &Z_AnnSetPoints;
  e.annDefine = &Z_AnnDefine;
  e.annSetRect = &Z_AnnSetRect;
  e.annSetFillMode = &Z_AnnSetFillMode;
  e.annSetText = &Z_AnnSetText;
  return e;
}

}  // namespace zd::imaging
