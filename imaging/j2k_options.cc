// imaging/j2k_options.cc: the data set's JPEG 2000 options: defaults, rules,
// and the members that read and replace its copy.
#include "imaging/j2k_options.h"

#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <algorithm>
#include <cstring>

#include "dataset/dataset_aux.h"

namespace zd::imaging {
namespace {

constexpr int16_t kKernelBadArgument = -13;  // the imaging kernel's code for a bad argument

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// ISO 15444-1 A.5.1: the image offset lies in the first tile,
// XTOsiz <= XOsiz <= XTOsiz + XTsiz, and a tile holds every decomposition
// level with room to spare.
bool TileAxisFollowsRules(uint32_t imageOffset, uint32_t tileOffset, uint32_t tileSize, uint32_t levels) {
  if (tileOffset > imageOffset || uint64_t{imageOffset} > uint64_t{tileOffset} + tileSize) return false;
  return levels < 31 && tileSize >= (uint32_t{1} << (levels + 1));
}

// Copies `size` bytes of `from` (at most the record) with `size` in the
// first field; a record shorter than the whole never gets the last word of
// the first reserved block.
void CopyOut(FILEJ2KOPTIONS from, FILEJ2KOPTIONS* to, uint32_t size) {
  from.structSize = size;
  if (size < J2K_OPTIONS_SIZE) from.reserved2[3] = 0;
  std::memcpy(to, &from, std::min<uint32_t>(size, J2K_OPTIONS_SIZE));
}

}  // namespace

FILEJ2KOPTIONS DefaultJ2kOptions() {
  FILEJ2KOPTIONS o = {};
  o.structSize = J2K_OPTIONS_SIZE;
  o.flags[0] = 1;
  o.flags[1] = 1;
  o.compressionControl = J2K_CONTROL_QUALITY;
  o.ratio = 15.0f;
  o.targetSize = 10240;
  o.tileWidth = 640;
  o.tileHeight = 480;
  for (uint32_t& s : o.subsampling) s = 1;
  o.levels = 5;
  o.progression = J2K_PROGRESSION_LRCP;
  o.codeBlockWidth = 64;
  o.codeBlockHeight = 64;
  o.guardBits = 2;
  o.quantMantissa = 0;
  o.quantExponent = 8;
  o.rate = 0.5f;
  return o;
}

uint16_t CheckJ2kOptions(const FILEJ2KOPTIONS& o) {
  if (o.structSize != J2K_OPTIONS_SIZE) return DICOM_ERROR_STRUCT_SIZE;
  const bool ok =
      o.compressionControl < 4 &&
      TileAxisFollowsRules(o.imageOffsetX, o.tileOffsetX, o.tileWidth, o.levels) &&
      TileAxisFollowsRules(o.imageOffsetY, o.tileOffsetY, o.tileHeight, o.levels) &&
      o.progression <= J2K_PROGRESSION_CPRL &&
      // ISO 15444-1 A.6.1: code-blocks of 2^xcb x 2^ycb, 2 <= xcb, ycb and xcb + ycb <= 12.
      PowerOfTwo(o.codeBlockWidth) && PowerOfTwo(o.codeBlockHeight) && o.codeBlockWidth >= 4 &&
      o.codeBlockHeight >= 4 && uint64_t{o.codeBlockWidth} * o.codeBlockHeight <= 4096 &&
      o.guardBits <= 7 && o.quantMantissa <= 2047 && o.quantExponent <= 16;
  return ok ? DICOM_SUCCESS : DICOM_ERROR_PARAMETER;
}

}  // namespace zd::imaging

uint16_t ZDicomDS::GetJ2KOptions(FILEJ2KOPTIONS* options, uint32_t size) {
  if (options == nullptr || size < 1) return DICOM_ERROR_PARAMETER;
  if (aux_ == nullptr) return DICOM_ERROR_MEMORY;
  zd::imaging::CopyOut(aux_->j2kOptions, options, size);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GetDefaultJ2KOptions(FILEJ2KOPTIONS* options, uint32_t size) {
  if (options == nullptr || size < 1) return static_cast<uint16_t>(zd::imaging::kKernelBadArgument);
  zd::imaging::CopyOut(zd::imaging::DefaultJ2kOptions(), options, size);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::SetJ2KOptions(const FILEJ2KOPTIONS* options) {
  if (aux_ == nullptr) return DICOM_ERROR_MEMORY;
  if (options == nullptr) {
    aux_->j2kOptions = zd::imaging::DefaultJ2kOptions();
    return DICOM_SUCCESS;
  }
  const uint16_t code = zd::imaging::CheckJ2kOptions(*options);
  if (code != DICOM_SUCCESS) return code;
  std::memcpy(&aux_->j2kOptions, options, std::min<uint32_t>(options->structSize, J2K_OPTIONS_SIZE));
  aux_->j2kOptions.structSize = J2K_OPTIONS_SIZE;
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::ValidateJ2KOptions(const FILEJ2KOPTIONS* options) {
  if (options == nullptr) return DICOM_ERROR_PARAMETER;
  return zd::imaging::CheckJ2kOptions(*options);
}
