// imaging/j2k_options.h: the defaults and rules of FILEJ2KOPTIONS, shared by
// the data set's members and the code that encodes with them.
#ifndef ZDICOM_IMAGING_J2K_OPTIONS_H
#define ZDICOM_IMAGING_J2K_OPTIONS_H

#include <zdicom/j2k_options.h>

#include <cstdint>

namespace zd::imaging {

// The record a data set starts with.
FILEJ2KOPTIONS DefaultJ2kOptions();

// DICOM_SUCCESS, DICOM_ERROR_STRUCT_SIZE for a size field other than 140, or
// DICOM_ERROR_PARAMETER for the first field outside its rule.
uint16_t CheckJ2kOptions(const FILEJ2KOPTIONS& options);

}  // namespace zd::imaging

#endif
