// imaging/entry_points.h: the functions of the filter and image-processing
// libraries that a data set calls through its own table.
//
// The libraries are linked in, but each data set holds the pointers so that
// a missing function still gives its "library missing" code; tests clear
// one to see it.
#ifndef ZDICOM_IMAGING_ENTRY_POINTS_H
#define ZDICOM_IMAGING_ENTRY_POINTS_H

#include <zdicom/annot.h>
#include <zdicom/imgproc.h>
#include <zdicom/kernel.h>

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/filters/codec.h"
#include "kernel/filters/j2k/j2k_codec.h"
#include "kernel/filters/j2k/j2k_encode.h"
#include "kernel/filters/jls/jls_codec.h"
#include "kernel/filters/jpeg/jpeg_save.h"

namespace zd::imaging {

struct EntryPoints {
  // The compression filter.
  int32_t(ZAPI* fltLoadBuffer)(const void*, uint32_t, void*, uint32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t) = nullptr;
  decltype(&zd::filters::fltSaveBuffer) fltSaveBuffer = nullptr;
  // The JPEG 2000 filter.
  codec::CodecStatus (*j2kDecode)(std::span<const uint8_t>, const codec::FrameLayout&, std::span<uint8_t>,
                                  codec::J2kFrameInfo*) = nullptr;
  codec::CodecStatus (*j2kEncode)(std::span<const uint8_t>, const codec::FrameLayout&, const FILEJ2KOPTIONS&, bool,
                                  int, bool, std::vector<uint8_t>*, codec::J2kEncodeInfo*) = nullptr;
  // The JPEG-LS filter.
  decltype(&codec::DecodeJls) jlsDecode = nullptr;
  decltype(&codec::EncodeJls) jlsEncode = nullptr;
  // The image-processing library.
  decltype(&Z_ApplyModalityLUT) applyModalityLUT = nullptr;
  decltype(&Z_ApplyLinearModalityLUT) applyLinearModalityLUT = nullptr;
  decltype(&Z_ApplyVOILUT) applyVOILUT = nullptr;
  decltype(&Z_ApplyLinearVOILUT) applyLinearVOILUT = nullptr;
  decltype(&Z_GetMinMaxVal) getMinMaxVal = nullptr;
  decltype(&Z_GetLinearVOILUT) getLinearVOILUT = nullptr;
  decltype(&Z_CountLUTColors) countLUTColors = nullptr;
  // The annotation library.
  decltype(&Z_AnnLoadMemory) annLoadMemory = nullptr;
  decltype(&Z_AnnSaveMemory) annSaveMemory = nullptr;
  decltype(&Z_AnnDeletePageMemory) annDeletePageMemory = nullptr;
  decltype(&Z_AnnGetPoints) annGetPoints = nullptr;
  decltype(&Z_AnnGetPointCount) annGetPointCount = nullptr;
  decltype(&Z_AnnGetFillMode) annGetFillMode = nullptr;
  decltype(&Z_AnnGetTextLen) annGetTextLen = nullptr;
  decltype(&Z_AnnGetText) annGetText = nullptr;
  decltype(&Z_AnnGetRect) annGetRect = nullptr;
  decltype(&Z_AnnGetType) annGetType = nullptr;
  decltype(&Z_AnnCreate) annCreate = nullptr;
  decltype(&Z_AnnSetPoints) annSetPoints = nullptr;
  decltype(&Z_AnnDefine) annDefine = nullptr;
  decltype(&Z_AnnSetRect) annSetRect = nullptr;
  decltype(&Z_AnnSetFillMode) annSetFillMode = nullptr;
  decltype(&Z_AnnSetText) annSetText = nullptr;
};

// Every pointer bound, as a data set starts.
EntryPoints BoundEntryPoints();

}  // namespace zd::imaging

#endif  // ZDICOM_IMAGING_ENTRY_POINTS_H
