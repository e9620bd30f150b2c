// network/pdata_source.h: a data set cut into P-DATA-TF PDUs as the socket
// drains, so that only one send buffer of it is in memory at a time.
#ifndef ZDICOM_NETWORK_PDATA_SOURCE_H
#define ZDICOM_NETWORK_PDATA_SOURCE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "dataset/encoded_set.h"

namespace zd::net {

// One PDU that ends inside the current buffer.
struct PduEnd {
  uint32_t end;     // buffer offset just past its last byte
  uint32_t start;   // buffer offset of its first byte, or kNoStart
  uint32_t length;  // the whole PDU, header included
};
inline constexpr uint32_t kNoStart = 0xFFFFFFFFu;

class PDataSource {
 public:
  // `fragment`: most bytes of the set per PDU (the peer's maximum less 6).
  // `capacity`: the send buffer's size; PDUs are packed into it whole,
  // and a PDU larger than it is produced in parts.
  PDataSource(std::unique_ptr<zd::detail::EncodedSet> set, uint8_t id, bool command, uint32_t fragment,
              uint32_t capacity);

  // Bytes of all the PDUs together.
  uint64_t TotalBytes() const;
  bool Done() const { return pduLeft_ == 0 && set_->Remaining() == 0; }
  // No PDU is half produced.
  bool AtPduBoundary() const { return pduLeft_ == 0; }
  uint32_t Capacity() const { return capacity_; }
  // Refills `buffer` (Capacity() bytes) with the next bytes, `*used` of
  // them; `ends` gets the PDUs completed in it. False when the set cannot
  // be read.
  bool Fill(uint8_t* buffer, uint32_t* used, std::vector<PduEnd>* ends);

 private:
  std::unique_ptr<zd::detail::EncodedSet> set_;
  uint8_t id_;
  bool command_;
  uint32_t fragment_;
  uint32_t capacity_;
  uint32_t pduLeft_ = 0;    // data bytes of the current PDU still to produce
  uint32_t pduLength_ = 0;  // the current PDU's whole length
};

}  // namespace zd::net

#endif
