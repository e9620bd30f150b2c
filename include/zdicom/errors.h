// zdicom/errors.h: the library's error codes and their names and messages.
//
// Every operation that can fail returns one of these 16-bit codes, 0 for success.
// The codes come from zdicom/error_codes.def, so names, numbers and texts cannot drift.
//
//   uint16_t rc = ...;
//   if (rc != DICOM_SUCCESS)
//     fprintf(stderr, "%s: %s\n", Z_DicomGetErrorName(rc), Z_DicomGetErrorText(rc));
#ifndef ZDICOM_ERRORS_H
#define ZDICOM_ERRORS_H

#include <zdicom/types.h>

enum ZDicomError {
#define ZDICOM_ERROR(code, name, message) name = code,
#include <zdicom/error_codes.def>
#undef ZDICOM_ERROR
};
typedef enum ZDicomError ZDicomError;

// The code's symbolic name ("DICOM_ERROR_MEMORY"); null for a code the library never returns.
ZDICOM_EXTERN_C ZDICOM_EXPORT const char* ZAPI Z_DicomGetErrorName(uint16_t code);

// A short English message for the code; "unknown error code" for one the library never returns.
ZDICOM_EXTERN_C ZDICOM_EXPORT const char* ZAPI Z_DicomGetErrorText(uint16_t code);

#endif
