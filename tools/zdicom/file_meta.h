// tools/zdicom/file_meta.h: what the tool writes into the meta group of
// files it makes: the meta version and its implementation identity.
#ifndef ZDICOM_TOOLS_ZDICOM_FILE_META_H
#define ZDICOM_TOOLS_ZDICOM_FILE_META_H

#include <zdicom/zdicom.h>

#include <cstdint>
#include <string>

namespace zdtool {

// Replaces (or inserts) a top-level text value.
void SetText(ZDicomDS* ds, uint32_t tag, const char* text);
// (0002,0001) version 1, (0002,0012) and (0002,0013) our implementation.
void PutFileMetaIdentity(ZDicomDS* ds);
// A new UID of the 2.25 root: a random 128-bit number in decimal.
std::string RandomUid();

}  // namespace zdtool

#endif
