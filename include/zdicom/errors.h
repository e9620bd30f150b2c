// zdicom/errors.h: the library's error codes and their names and messages.
//
// Every operation that can fail returns one of these 16-bit codes, 0 for success.
// The codes come from zdicom/error_codes.def, so names, numbers and texts cannot drift.
//
//   uint16_t rc = ...;
//   if (rc != DICOM_SUCCESS)
//     fprintf(stderr, "%s: %s\n", ZDicomGetErrorName(rc), ZDicomGetErrorText(rc));
#ifndef ZDICOM_ERRORS_H
#define ZDICOM_ERRORS_H

#include <zdicom/types.h>

enum ZDicomError {
#define ZDICOM_ERROR(code, name, message) name = code,
#include <zdicom/error_codes.def>
#undef ZDICOM_ERROR
};
typedef enum ZDicomError ZDicomError;

// These helpers are not named Z_Dicom…: that prefix belongs to the flat
// functions alone (zdicom/flat.h).

// The code's symbolic name ("DICOM_ERROR_MEMORY"); null for a code the library never returns.
ZDICOM_EXTERN_C ZDICOM_EXPORT const char* ZAPI ZDicomGetErrorName(uint16_t code);

// A short English message for the code; "unknown error code" for one the library never returns.
ZDICOM_EXTERN_C ZDICOM_EXPORT const char* ZAPI ZDicomGetErrorText(uint16_t code);

#endif
