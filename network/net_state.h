// network/net_state.h: the endpoint's I/O state kept in its window slots.
#ifndef ZDICOM_NETWORK_NET_STATE_H
#define ZDICOM_NETWORK_NET_STATE_H

#include <zdicom/file.h>

#include <cstdint>
#include <string>

namespace zd::net {

// Slots of an endpoint's window.
enum Slot : int {
  kSlotSocket = 0,       // -1 once closed
  kSlotServer = 1,       // the server window of an accepted connection, else 0
  kSlotObject = 2,       // the owning ZDicomNet; 0 once detached
  kSlotReceived = 3,     // bytes of the current incoming PDU so far
  kSlotTotal = 4,        // its total length, header included
  kSlotBuffer = 5,       // the buffer holding it
  kSlotQueueHead = 6,    // outgoing queue
  kSlotQueueTail = 7,
  kSlotQueuedBytes = 8,  // bytes waiting to be sent
};

// One queued PDU.
struct QueueNode {
  QueueNode* next = nullptr;
  uint32_t sent = 0;
  uint32_t total = 0;
  uint8_t* data = nullptr;  // owned copy of the PDU
};

// Whether ZDicomNet::StartUp has run (and ShutDown has not).
bool NetStarted();

inline constexpr uint32_t kPduHeaderSize = 6;
// Bodies beyond this are refused before anything is allocated for them.
inline constexpr uint32_t kMaxIncomingPdu = 1u << 20;
// A P-DATA-TF after we announced no limit (PS3.8 D.1) is still bounded.
inline constexpr uint32_t kMaxUnboundedPData = 64u << 20;

}  // namespace zd::net

namespace zd::detail {

// What an endpoint keeps besides its window: the streams its command and
// data sets travel through, opened when the first message needs them.
struct NetState {
  ZDicomFile sendStream;
  ZDicomFile commandStream;
  ZDicomFile dataStream;
  bool opened = false;
};

}  // namespace zd::detail

#endif
