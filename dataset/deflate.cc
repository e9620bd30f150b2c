// ZDicomDS: Deflated Explicit VR Little Endian files (PS3.5 A.5).
//
// After the meta group the whole data set is one raw deflate stream. It is
// inflated into a temporary file beside the data set's own, and the reader
// then reads that as explicit VR little endian, with values left in it.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "dataset/byte_order.h"
#include "dataset/dataset_aux.h"
#include "dataset/element_rules.h"
#include "platform/file_io.h"

namespace {

constexpr char kDeflatedUid[] = "1.2.840.10008.1.2.1.99";

// Walks the explicit VR little endian meta group from `start`; returns the
// offset where it ends and whether it names the deflated transfer syntax.
bool ScanMetaGroup(ZDicomFile* s, uint32_t start, uint32_t* end, bool* deflated) {
  *deflated = false;
  if (!s->SeekTo(start)) return false;
  while (true) {
    const uint32_t at = s->Tell();
    uint8_t h[8];
    if (!s->Read(h, 8) || zd::Load16LE(h) != 0x0002) {
      *end = at;
      return true;
    }
    const uint16_t vr = ZDICOM_VR_CODE(h[4], h[5]);
    uint32_t length = zd::Load16LE(h + 6);
    if (zd::HasLongHeader(vr)) {
      uint8_t l[4];
      if (!s->Read(l, 4)) return false;
      length = zd::Load32LE(l);
    }
    if (length > s->GetSize() - s->Tell()) return false;
    if (zd::Load16LE(h + 2) == 0x0010 && length < 128) {
      char uid[129] = {};
      if (!s->Read(uid, length)) return false;
      std::string text(uid);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      *deflated = text == kDeflatedUid;
    } else if (!s->SeekTo(s->Tell() + length)) {
      return false;
    }
  }
}

}  // namespace


ZDicomFile* ZDicomDS::InflateIfDeflated(ZDicomFile* source) {
  uint32_t metaEnd = 0;
  bool deflated = false;
  if (aux_ == nullptr || !ScanMetaGroup(source, 132, &metaEnd, &deflated) || !deflated) return source;

  ZDicomFile& out = aux_->inflated;
  if (!out.Open(aux_->tempDirectory.c_str(), FILE_CREATE | FILE_READ | FILE_WRITE | FILE_TEMPORARY | FILE_OWNED |
                                           FILE_DELETE_ON_CLOSE)) {
    return source;
  }
  uint8_t in[16 * 1024];
  uint8_t inflated[64 * 1024];
  // The preamble and meta group as they are, then the inflated data set.
  for (uint32_t done = 0; done < metaEnd;) {
    const uint32_t n = std::min<uint32_t>(sizeof in, metaEnd - done);
    if (!source->SeekTo(done) || !source->Read(in, n) || !out.Write(in, n)) return source;
    done += n;
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return source;
  uint32_t at = metaEnd;
  int rc = Z_OK;
  // A corrupt or cut-off stream stops the inflation: the reader then sees
  // a data set that ends early and judges it as such.
  while (rc == Z_OK && at < source->GetSize()) {
    const uint32_t n = std::min<uint32_t>(sizeof in, source->GetSize() - at);
    if (!source->SeekTo(at) || !source->Read(in, n)) break;
    at += n;
    z.next_in = in;
    z.avail_in = n;
    do {
      z.next_out = inflated;
      z.avail_out = sizeof inflated;
      rc = inflate(&z, Z_NO_FLUSH);
      const uint32_t produced = static_cast<uint32_t>(sizeof inflated - z.avail_out);
      // The 4 GiB stream limit also bounds a decompression bomb.
      if ((rc != Z_OK && rc != Z_STREAM_END) || !out.Write(inflated, produced)) {
        rc = Z_DATA_ERROR;
        break;
      }
    } while (z.avail_out == 0 && rc == Z_OK);
  }
  inflateEnd(&z);
  if (!out.Flush()) return source;
  return &out;
}
