// imaging/entry_points.cc: binding the filter and image-processing functions.
#include "imaging/entry_points.h"

#include "kernel/filters/jpeg/jpeg_filter.h"
#include "kernel/filters/jpeg/jpeg_save.h"

namespace zd::imaging {

EntryPoints BoundEntryPoints() {
  EntryPoints e;
  e.fltLoadBuffer = &zd::filters::fltLoadBuffer;
  e.fltSaveBuffer = &zd::filters::fltSaveBuffer;
  e.j2kDecode = &codec::DecodeJ2k;
  e.j2kEncode = &codec::EncodeJ2k;
  e.jlsDecode = &codec::DecodeJls;
  e.jlsEncode = &codec::EncodeJls;
  e.applyModalityLUT = &Z_ApplyModalityLUT;
  e.applyLinearModalityLUT = &Z_ApplyLinearModalityLUT;
  e.applyVOILUT = &Z_ApplyVOILUT;
  e.applyLinearVOILUT = &Z_ApplyLinearVOILUT;
  e.getMinMaxVal = &Z_GetMinMaxVal;
  e.getLinearVOILUT = &Z_GetLinearVOILUT;
  e.countLUTColors = &Z_CountLUTColors;
  return e;
}

}  // namespace zd::imaging
