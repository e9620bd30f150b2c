// dataset/transfer_syntax.h: what a transfer syntax UID means for encoding.
#ifndef ZDICOM_DATASET_TRANSFER_SYNTAX_H
#define ZDICOM_DATASET_TRANSFER_SYNTAX_H

#include <cstdint>

namespace zd {

struct TransferSyntaxInfo {
  uint16_t encoding;     // DS_…_VR | DS_…_ENDIAN
  int32_t compression;   // COMPRESSION_…
  bool known;            // a row of the table
};

// Exact match on the whole UID. An unknown UID is taken as the standard
// encodes every syntax but the implicit default and the retired big endian
// one: explicit VR little endian, with pixel data kept as it is
// (COMPRESSION_UNKNOWN).
TransferSyntaxInfo LookupTransferSyntax(const char* uid);

// The UID of a DICOM_TS_… number, or null.
const char* TransferSyntaxUid(int32_t syntax);

}  // namespace zd

#endif
