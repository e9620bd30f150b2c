// network/net_state.h: the endpoint's I/O state kept in its window slots.
#ifndef ZDICOM_NETWORK_NET_STATE_H
#define ZDICOM_NETWORK_NET_STATE_H

#include <zdicom/file.h>
#include <zdicom/net.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "network/iscl_link.h"
#include "network/pdata_source.h"
#include "network/tls_context.h"
#include "network/tls_session.h"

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

// One queued PDU, or a command or data set whose PDUs are produced a
// buffer at a time as the socket takes them.
struct QueueNode {
  QueueNode* next = nullptr;
  uint32_t sent = 0;
  uint32_t total = 0;
  bool iscl = false;        // a secure-link packet: the link hears when it is out
  uint8_t* data = nullptr;  // owned copy of the PDU (malloc), or buffer
  std::unique_ptr<PDataSource> source;
  std::unique_ptr<uint8_t[]> buffer;  // the source's PDUs, Capacity() bytes
  std::vector<PduEnd> ends;  // PDUs completed in the buffer
  size_t reported = 0;       // of those, already reported as sent
};

inline void FreeNode(QueueNode* node) {
  if (node->source == nullptr) std::free(node->data);
  delete node;
}

// Whether ZDicomNet::StartUp has run (and ShutDown has not).
bool NetStarted();

inline constexpr uint32_t kPduHeaderSize = 6;
// Outgoing P-DATA-TF PDUs are produced into a buffer of this size at most.
inline constexpr uint32_t kSendBuffer = 1u << 20;
// Bodies beyond this are refused before anything is allocated for them.
inline constexpr uint32_t kMaxIncomingPdu = 1u << 20;
// A P-DATA-TF after we announced no limit (PS3.8 D.1) is still bounded.
inline constexpr uint32_t kMaxUnboundedPData = 64u << 20;

}  // namespace zd::net

namespace zd::detail {

// The endpoint side of an ISCL link: what the engine asks of its socket and
// which of the endpoint's notifications its events raise.
struct IsclBridge final : zd::net::iscl::IsclHooks {
  explicit IsclBridge(ZDicomNet* net) : net(net) {}
  void WritePacket(const uint8_t* packet, uint32_t length) override;
  void ReceivedPacket(int32_t error, uint8_t* packet, uint32_t length) override;
  int32_t GetChallenge(uint64_t* challenge, uint64_t key) override;
  int32_t InternalAuthenticate(uint64_t challenge, uint64_t* answer, uint64_t key) override;
  int32_t ExternalAuthenticate(uint64_t challenge, uint64_t answer, uint64_t key) override;
  void SecureLinkReady(int32_t error) override;
  void ReceivedPdu(uint8_t* pdu, uint32_t length) override;
  void ReceivedThrough(uint8_t* data, uint32_t length) override;
  void Sent(int32_t error, uint8_t firstByte, uint32_t length, const uint8_t* pdu) override;
  void SentThrough(int32_t error, uint8_t firstByte, uint32_t length) override;
  void ReceiveFailed(int32_t error, uint32_t length) override;
  void ReceiveAbort() override;
  void CloseConnection(bool afterQueued) override;
  ZDicomNet* net;
};

// What an endpoint keeps besides its window: the streams received command
// and data sets are reassembled in, opened when the first message needs
// them. Outgoing sets are encoded as they are sent (PDataSource).
struct NetState {
  ZDicomFile commandStream;
  ZDicomFile dataStream;
  bool opened = false;
  bool dataSpent = false;  // dataStream holds a set already delivered

  // TLS mode: the context lives as long as the endpoint, a session as long
  // as one connection.
  std::unique_ptr<zd::net::TlsContext> tls;
  std::unique_ptr<zd::net::TlsSession> session;
  uint32_t tlsStatus = 0;  // TLS_STATUS_..., settable by the application
  bool secure = false;     // the handshake completed on this connection
  uint32_t methodType = TLS_METHOD_DEFAULT;
  uint32_t defaultOptions = TLS_OPTIONS_DEFAULT;
  unsigned long lastLibraryError = 0;  // for GetErrorSecure

  // The TLS link is down; the library's reason for a failure is kept for GetErrorSecure.
  void SecureLinkDown() {
    if (session && session->LibraryError() != 0) lastLibraryError = session->LibraryError();
    secure = false;
    tlsStatus = TLS_STATUS_NONE;
  }

  // ISCL mode: the link engine and the hooks it calls back through.
  std::unique_ptr<IsclBridge> bridge;
  std::unique_ptr<zd::net::iscl::IsclLink> iscl;
};

}  // namespace zd::detail

#endif
