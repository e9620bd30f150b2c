#include "network/pdata_source.h"

#include <algorithm>

#include "dataset/byte_order.h"

namespace zd::net {

namespace {

// PDU header (6) and PDV item header (4 + context ID + control header).
constexpr uint32_t kHeaders = 12;

}  // namespace

PDataSource::PDataSource(std::unique_ptr<zd::detail::EncodedSet> set, uint8_t id, bool command, uint32_t fragment,
                         uint32_t capacity)
    : set_(std::move(set)), id_(id), command_(command), fragment_(std::max<uint32_t>(fragment, 1)) {
  // No more than the set needs, and room for a header and a byte.
  capacity_ = static_cast<uint32_t>(std::max<uint64_t>(std::min<uint64_t>(capacity, TotalBytes()), kHeaders + 1));
}

uint64_t PDataSource::TotalBytes() const {
  const uint64_t size = set_->Size();
  const uint64_t pdus = (size + fragment_ - 1) / fragment_;
  return size + pdus * kHeaders;
}

bool PDataSource::Fill(uint8_t* out, uint32_t* filled, std::vector<PduEnd>* ends) {
  ends->clear();
  uint32_t used = 0;
  uint32_t start = kNoStart;
  while (used < capacity_ && !Done()) {
    if (pduLeft_ == 0) {
      const uint32_t n = std::min(fragment_, set_->Remaining());
      // Whole PDUs only, unless one alone is larger than the buffer.
      if (used > 0 && used + kHeaders + n > capacity_) break;
      uint8_t* h = out + used;
      h[0] = 0x04;  // P-DATA-TF
      h[1] = 0;
      zd::Store32BE(h + 2, n + 6);
      zd::Store32BE(h + 6, n + 2);
      h[10] = id_;
      // Bit 0: command; bit 1: the last fragment of the set.
      h[11] = static_cast<uint8_t>((command_ ? 0x01 : 0x00) | (n == set_->Remaining() ? 0x02 : 0x00));
      start = used;
      used += kHeaders;
      pduLeft_ = n;
      pduLength_ = n + kHeaders;
    }
    const uint32_t take = std::min(pduLeft_, capacity_ - used);
    if (!set_->ReadNext(out + used, take)) return false;
    used += take;
    pduLeft_ -= take;
    if (pduLeft_ == 0) {
      ends->push_back({used, start, pduLength_});
      start = kNoStart;
    }
  }
  *filled = used;
  return true;
}

}  // namespace zd::net
