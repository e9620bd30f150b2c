/*
 * Turns transfer syntax UID text into the encoding flags and compression the reader uses, and a
 * syntax number back into UID text. LookupTransferSyntax compares a UID exactly against a fixed
 * table and, for a UID it does not find, reports explicit VR little endian with unknown
 * compression. GetTS either looks up a UID the caller gives or reads the data set's own
 * (0002,0010), trimming NUL and space padding first. For an unknown syntax in its own element it
 * trusts the encoding the reading pass settled on, which sits in flags_.
 */
#include "dataset/transfer_syntax.h"

#include <zdicom/dataset.h>
#include <zdicom/transfer_syntax.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace zd {
namespace {

// The same flag pairs the reader tries as candidates and stores in flags_, so a row's encoding
// compares directly with context.candidate.
constexpr uint16_t kImplicitLittle = DS_IMPLICIT_VR | DS_LITTLE_ENDIAN;
constexpr uint16_t kExplicitLittle = DS_EXPLICIT_VR | DS_LITTLE_ENDIAN;
constexpr uint16_t kExplicitBig = DS_EXPLICIT_VR | DS_BIG_ENDIAN;

// The table's encoding is the VR and byte-order pair, compression what the pixel data holds.
struct Row {
  const char* uid;
  uint16_t encoding;
  int32_t compression;
};

// Every row is an exact UID.
constexpr Row kRows[] = {
    {"1.2.840.10008.1.2", kImplicitLittle, COMPRESSION_NONE},
    {"1.2.840.10008.1.20", kImplicitLittle, COMPRESSION_NONE},
    {"1.2.840.10008.1.2.1", kExplicitLittle, COMPRESSION_NONE},
    // The reader inflates the data set; what is left is explicit VR little endian.
    {"1.2.840.10008.1.2.1.99", kExplicitLittle, COMPRESSION_NONE},
    {"1.2.840.10008.1.2.2", kExplicitBig, COMPRESSION_NONE},
    {"1.2.840.10008.1.2.5", kExplicitLittle, COMPRESSION_RLE},
    {"1.2.840.10008.1.2.4.57", kExplicitLittle, COMPRESSION_JPEG_LOSSLESS},
    {"1.2.840.10008.1.2.4.58", kExplicitLittle, COMPRESSION_JPEG_LOSSLESS},
    {"1.2.840.10008.1.2.4.65", kExplicitLittle, COMPRESSION_JPEG_LOSSLESS},
    {"1.2.840.10008.1.2.4.66", kExplicitLittle, COMPRESSION_JPEG_LOSSLESS},
    {"1.2.840.10008.1.2.4.70", kExplicitLittle, COMPRESSION_JPEG_LOSSLESS},
    {"1.2.840.10008.1.2.4.50", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.51", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.52", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.53", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.54", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.55", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.56", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.59", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.60", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.61", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.62", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.63", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.64", kExplicitLittle, COMPRESSION_JPEG_LOSSY},
    {"1.2.840.10008.1.2.4.80", kExplicitLittle, COMPRESSION_JPEGLS_LOSSLESS},
    {"1.2.840.10008.1.2.4.81", kExplicitLittle, COMPRESSION_JPEGLS_NEAR_LOSSLESS},
    {"1.2.840.10008.1.2.4.90", kExplicitLittle, COMPRESSION_J2K_LOSSLESS},
    {"1.2.840.10008.1.2.4.91", kExplicitLittle, COMPRESSION_J2K},
    {"1.2.840.10008.1.2.4.100", kExplicitLittle, COMPRESSION_MPEG2},
    {"1.2.840.10008.1.2.4.201", kExplicitLittle, COMPRESSION_HTJ2K_LOSSLESS},
    {"1.2.840.10008.1.2.4.202", kExplicitLittle, COMPRESSION_HTJ2K_LOSSLESS_RPCL},
    {"1.2.840.10008.1.2.4.203", kExplicitLittle, COMPRESSION_HTJ2K},
};

// Indexed by syntax number in TransferSyntaxUid; its order is independent of kRows, so adding a
// row there neither adds nor shifts an entry here.
constexpr const char* kNumbered[] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",
    "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51",
    "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90",
    "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
};

}  // namespace

// A linear strcmp scan, so a UID still carrying a trailing space or NUL pad never matches; both
// callers in this code trim first. A null uid is treated as unknown.
TransferSyntaxInfo LookupTransferSyntax(const char* uid) {
  if (uid != nullptr) {
    for (const Row& row : kRows) {
      if (std::strcmp(row.uid, uid) == 0) return {row.encoding, row.compression, true};
    }
  }
  // known=false is what lets ReadLevel set unknownSyntax and try implicit VR as the fallback.
  return {kExplicitLittle, COMPRESSION_UNKNOWN, false};
}

// Range-checked: with twelve entries, 11 gives the last UID, while 12 or -1 gives nullptr.
const char* TransferSyntaxUid(int32_t syntax) {
  if (syntax < 0 || static_cast<size_t>(syntax) >= std::size(kNumbered)) return nullptr;
  return kNumbered[syntax];
}

}  // namespace zd

namespace {

// The UID text of (0002,0010), trimmed of spaces; empty when unreadable.
std::string ReadTransferSyntaxUid(ZDicomDS& ds, DICOMELEMENT* e, ZDicomFile* input) {
  // A UID is at most 64 characters; a longer value cannot name a known syntax.
  std::string text(std::min<uint32_t>(e->length, 256), '\0');
  // The value may be read from the very stream a reader is positioned in, so its place is saved
  // first.
  const uint32_t at = input != nullptr ? input->Tell() : 0;
  // A failed read empties the text, so the caller sees the same result as a missing value.
  if (!ds.GetBinaryValue(e, text.data(), 0, static_cast<uint32_t>(text.size()))) text.clear();
  if (input != nullptr) input->SeekTo(at);  // reading a value must not move a reader
  // Cuts at the first NUL, which drops a UID's NUL padding.
  text.resize(std::strlen(text.c_str()));
  // All-space text gives npos and so an empty result rather than a bad substr.
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

// Returns false only for its own element when it is absent, empty or of undefined length;
// padding-only text still returns true, with the same defaults.
bool ZDicomDS::GetTS(uint16_t* encoding, int32_t* compression, const char* uid) {
  std::string text;
  const bool own = uid == nullptr;
  if (own) {
    DICOMELEMENT* e = FindFirstElement(nullptr, 0x00020010, true);
    const bool present = e != nullptr && e->length != 0 && e->length != UNDEFINED_LENGTH;
    if (present) text = ReadTransferSyntaxUid(*this, e, input_);
    if (text.empty()) {  // none, or only padding: nothing says the data is encoded otherwise
      if (encoding != nullptr) *encoding = DS_IMPLICIT_VR | DS_LITTLE_ENDIAN;
      if (compression != nullptr) *compression = COMPRESSION_NONE;
      return present;
    }
    uid = text.c_str();
  }
  zd::TransferSyntaxInfo info = zd::LookupTransferSyntax(uid);
  // For our own (0002,0010) the reader has found which of its two encodings
  // an unknown syntax uses.
  const uint16_t found = flags_ & (DS_IMPLICIT_VR | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN | DS_BIG_ENDIAN);
  // Example: an unknown UID read under the implicit little endian candidate leaves that pair in
  // flags_, so implicit is reported instead of the table's explicit default. A caller-given uid
  // had no reading pass, so it keeps the default.
  if (own && !info.known && found == (DS_IMPLICIT_VR | DS_LITTLE_ENDIAN)) info.encoding = found;
  if (encoding != nullptr) *encoding = info.encoding;
  if (compression != nullptr) *compression = info.compression;
  return true;
}
