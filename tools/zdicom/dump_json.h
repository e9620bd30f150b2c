// The DICOM JSON model (PS3.18 F.2) of a loaded data set, for `zdicom dump
// --json`:
//   {"00080060":{"vr":"CS","Value":["CT"]},"00100010":{"vr":"PN","Value":[{"Alphabetic":"DOE^JOHN"}]}}
//
// What goes in, and in which form:
// - Attributes in ascending tag order at every level; no group lengths
//   (F.2.2; the reader keeps none) and, as pydicom's Dataset.to_json, no
//   file meta group (0002,xxxx): the model describes the data set.
// - Text VRs as strings, multi-valued ones split at the backslash (F.2.4),
//   each value without its padding (trailing spaces and NULs; leading spaces
//   too for AE, AS, CS, DA, DS, DT, IS, TM, UI, where they carry no
//   meaning); an empty value among several is null (F.2.5), an element
//   without values has no "Value".
// - PN as objects of the non-empty component groups "Alphabetic",
//   "Ideographic", "Phonetic" (the value split at '=').
// - IS and DS as JSON numbers holding the stored digits (so no value changes
//   through a binary conversion): "+1" is written 1, ".5" 0.5, "1." 1,
//   "007" 7. A value that is no number at all stays a string, as F.2.3
//   allows for IS and DS.
// - US, SS, UL, SL, SV, UV, FL, FD as numbers (FL as the double it is
//   exactly, the form pydicom gives); NaN and infinities, which JSON numbers
//   cannot hold, as the strings "NaN", "Infinity", "-Infinity". AT as
//   "GGGGEEEE".
// - OB, OD, OF, OL, OV, OW, UN (and a VR the model does not know, written
//   as UN) as "InlineBinary": base64 of the value's little-endian bytes.
//   Encapsulated pixel data is its items with their headers (the closing
//   delimiter belongs to the encoding), as pydicom holds it.
// - SQ as an array of item objects, an empty item as {}.
// - Text is written as UTF-8: decoded as UTF-8 under Specific Character Set
//   ISO_IR 192; otherwise (ISO_IR 100, the default repertoire, and the sets
//   the library cannot convert) each byte above 0x7F is the character of the
//   same number (Latin-1), as is each byte of invalid UTF-8, so the output
//   is always valid JSON.
#ifndef ZDICOM_TOOL_DUMP_JSON_H
#define ZDICOM_TOOL_DUMP_JSON_H

#include <zdicom/zdicom.h>

#include <cstdint>
#include <string>

namespace zdtool {

struct JsonOptions {
  // Values of OB, OD, OF, OL, OV, OW, UN, and numeric values (US, SS, UL,
  // SL, FL, FD, SV, UV), longer than bulkMin bytes become a "BulkDataURI":
  // file://<absolute path of the input>?offset=<first byte>&length=<bytes>,
  // the bytes as stored in the file. A value that does not lie in the input
  // as the model wants it (a deflated or repaired value; units of more than
  // one byte in a big endian file) stays inline.
  bool bulkUri = false;
  uint32_t bulkMin = 1024;
  std::string path;  // the file the data set was loaded from
};

// The model of the data set as one line of JSON, without a newline; false
// when a value could not be read (the line is then incomplete).
bool DatasetJson(ZDicomDS& ds, const JsonOptions& options, std::string* json);

}  // namespace zdtool

#endif
