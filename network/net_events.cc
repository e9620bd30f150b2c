// ZDicomNet: the window procedure, incoming PDU reassembly and the outgoing
// queue. Every notification may close or delete the endpoint, so after each
// one the window is looked up again before anything else is touched.
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dataset/byte_order.h"
#include "network/net_state.h"
#include "platform/event_loop.h"
#include "platform/sockets.h"

namespace zp = zd::platform;
using zd::net::QueueNode;

namespace {

// Drops everything queued to go out.
void FreeQueue(uint32_t window) {
  auto* node = reinterpret_cast<QueueNode*>(zp::GetSlot(window, zd::net::kSlotQueueHead));
  while (node != nullptr) {
    QueueNode* next = node->next;
    zd::net::FreeNode(node);
    node = next;
  }
  zp::SetSlot(window, zd::net::kSlotQueueHead, 0);
  zp::SetSlot(window, zd::net::kSlotQueueTail, 0);
  zp::SetSlot(window, zd::net::kSlotQueuedBytes, 0);
}

// Frees what the window holds: the PDU being received and the queue.
void FreeWindowState(uint32_t window) {
  std::free(reinterpret_cast<uint8_t*>(zp::GetSlot(window, zd::net::kSlotBuffer)));
  zp::SetSlot(window, zd::net::kSlotBuffer, 0);
  zp::SetSlot(window, zd::net::kSlotReceived, 0);
  zp::SetSlot(window, zd::net::kSlotTotal, 0);
  FreeQueue(window);
}

// Ends the connection of a window from inside the loop.
void CloseWindowSocket(uint32_t window) {
  const intptr_t fd = zp::GetSlot(window, zd::net::kSlotSocket);
  if (fd != -1) zp::CloseSocket(zp::SocketFromSlot(fd));
  zp::SetSlot(window, zd::net::kSlotSocket, -1);
  zp::DestroyWindow(window);
}

}  // namespace

void ZDicomNet::WindowProcedure(uint32_t window, uint32_t message, intptr_t socket, uint32_t event) {
  auto* net = reinterpret_cast<ZDicomNet*>(zp::GetSlot(window, zd::net::kSlotObject));
  if (message == zp::kDestroyMessage) {
    const intptr_t fd = zp::GetSlot(window, zd::net::kSlotSocket);
    if (fd != -1) zp::CloseSocket(zp::SocketFromSlot(fd));
    zp::SetSlot(window, zd::net::kSlotSocket, -1);
    FreeWindowState(window);
    if (net != nullptr && net->window_ == window) net->Destroyed();
    return;
  }
  if (message == zp::kSocketMessage && net != nullptr) net->OnSocketEvent(socket, event);
}

void ZDicomNet::Destroyed() {
  // The session belonged to the socket just closed.
  state_->SecureLinkDown();
  state_->session.reset();
  if (state_->iscl) state_->iscl->Stop();
  window_ = 0;
  connected_ = false;
  associated_ = false;
}

void ZDicomNet::OnSocketEvent(intptr_t socket, uint32_t event) {
  const uint32_t window = window_;
  const int32_t error = static_cast<int32_t>(event >> 16);
  const intptr_t fd = socket;
  switch (event & 0xFFFF) {
    case zp::kEventConnect:
      if (error == 0) connected_ = true;
      OnConnect(error);
      // A connection that failed leaves nothing to use: the endpoint is free
      // for the next Connect.
      if (error != 0 && zp::WindowExists(window)) CloseWindowSocket(window);
      // A secure link's connecting side answers the line check it waits for.
      if (error == 0 && IsclMode() && zp::WindowExists(window) && StartIscl(false) != DICOM_SUCCESS &&
          zp::WindowExists(window)) {
        CloseNow();
      }
      // The client handshake starts once the application has seen the connection.
      if (error == 0 && TlsMode() && zp::WindowExists(window) && !state_->session) {
        const int32_t rc = StartTls(fd, false);
        if (rc != DICOM_SUCCESS) {
          FailTls(fd, rc);
        } else {
          StepTls(fd);
        }
      }
      break;
    case zp::kEventAccept:
      OnAccept(error);
      break;
    case zp::kEventRead:
    case zp::kEventWrite:
      if ((event & 0xFFFF) == zp::kEventRead && error != 0) {
        OnReceive(error, 0, nullptr, 0);
        break;
      }
      if (!TlsMode()) {
        if ((event & 0xFFFF) == zp::kEventRead) {
          ReadAvailable(fd);
        } else {
          WriteQueued(fd);
        }
        break;
      }
      // TLS reads and writes each may need the other direction: both are tried.
      if (!state_->session) break;
      if (!state_->secure) {
        StepTls(fd);
        break;
      }
      ReadTls(fd);
      if (zp::WindowExists(window) && state_->session) WriteQueued(fd);
      break;
    case zp::kEventClose:
      if (fd != zp::GetSlot(window, zd::net::kSlotSocket)) break;
      PeerClosed(fd, error);
      break;
    case 0xDC00:  // the secure link has something to send
      if (state_->iscl) state_->iscl->Pump();
      break;
    default:
      break;
  }
}

void ZDicomNet::PeerClosed(intptr_t fd, int32_t error) {
  const uint32_t window = window_;
  if (fd != zp::GetSlot(window, zd::net::kSlotSocket)) return;
  const auto server = static_cast<uint32_t>(zp::GetSlot(window, zd::net::kSlotServer));
  connected_ = false;
  if (server == 0) {
    OnClose(error, this);
  } else if (auto* owner = reinterpret_cast<ZDicomNet*>(zp::GetSlot(server, zd::net::kSlotObject))) {
    owner->OnClose(error, this);
  }
  if (zp::WindowExists(window)) CloseWindowSocket(window);
}

void ZDicomNet::ReadAvailable(intptr_t fd) {
  const uint32_t window = window_;
  uint8_t chunk[64 * 1024];
  while (zp::WindowExists(window)) {
    uint16_t error = 0;
    const int available = zp::BytesAvailable(fd, &error);
    if (available < 0) {
      OnReceive(error, 0, nullptr, 0);
      return;
    }
    bool wouldBlock = false;
    // The body of a PDU whose header is in goes straight into its buffer.
    const auto total = static_cast<uint32_t>(zp::GetSlot(window, zd::net::kSlotTotal));
    if (available > 0 && total != 0) {
      auto* body = reinterpret_cast<uint8_t*>(zp::GetSlot(window, zd::net::kSlotBuffer));
      const auto received = static_cast<uint32_t>(zp::GetSlot(window, zd::net::kSlotReceived));
      const ptrdiff_t n =
          zp::ReceiveSome(fd, body + received, std::min<size_t>(total - received, available), &wouldBlock, &error);
      if (n < 0) {
        OnReceive(error, 0, nullptr, 0);
        return;
      }
      if (n == 0) return;
      zp::SetSlot(window, zd::net::kSlotReceived, received + n);
      if (received + n == total && !DeliverPdu(window, body, total)) return;
      continue;
    }
    if (available == 0) {
      // Nothing waiting: a zero-length receive re-arms the read event.
      zp::ReceiveSome(fd, chunk, 0, &wouldBlock, &error);
      return;
    }
    const ptrdiff_t n = zp::ReceiveSome(fd, chunk, std::min<size_t>(sizeof chunk, available), &wouldBlock, &error);
    if (n < 0) {
      OnReceive(error, 0, nullptr, 0);
      return;
    }
    if (n == 0) return;  // would block, or the peer closed: the close event follows
    if (!TakeBytes(window, chunk, static_cast<uint32_t>(n))) return;
  }
}

void ZDicomNet::ConsumeReceived(const uint8_t* data, uint32_t length) {
  if (data != nullptr && zp::WindowExists(window_)) TakeBytes(window_, data, length);
}

// The reassembly state lives in the window's slots: bytes so far, total and
// buffer of the PDU being received.
bool ZDicomNet::TakeBytes(uint32_t window, const uint8_t* data, uint32_t length) {
  if (state_->iscl) {
    // Packets, not PDUs: the link reassembles them and hands PDUs back.
    state_->iscl->Feed(data, length);
    return zp::WindowExists(window);
  }
  while (length > 0) {
    if (!zp::WindowExists(window)) return false;
    auto received = static_cast<uint32_t>(zp::GetSlot(window, zd::net::kSlotReceived));
    auto total = static_cast<uint32_t>(zp::GetSlot(window, zd::net::kSlotTotal));
    auto* buffer = reinterpret_cast<uint8_t*>(zp::GetSlot(window, zd::net::kSlotBuffer));
    if (buffer == nullptr) {
      buffer = static_cast<uint8_t*>(std::malloc(zd::net::kPduHeaderSize));
      if (buffer == nullptr) {
        OnReceive(DICOM_ERROR_MEMORY, 0, nullptr, 0);
        return false;
      }
      zp::SetSlot(window, zd::net::kSlotBuffer, reinterpret_cast<intptr_t>(buffer));
      received = total = 0;
    }
    const uint32_t want = total == 0 ? zd::net::kPduHeaderSize - received : total - received;
    const uint32_t n = std::min(want, length);
    std::memcpy(buffer + received, data, n);
    data += n;
    length -= n;
    received += n;
    zp::SetSlot(window, zd::net::kSlotReceived, received);
    if (total == 0 && received == zd::net::kPduHeaderSize) {
      const uint32_t body = zd::Load32BE(buffer + 2);
      const uint8_t type = buffer[0];
      if (body > IncomingLimit(type)) {
        // Never allocate what a peer merely claims: report, abort, close.
        FreeWindowState(window);
        OnReceive(DICOM_ERROR_PDU_LENGTH, type, nullptr, 0);
        if (zp::WindowExists(window)) AbortAndClose(6);  // invalid PDU parameter value
        return false;
      }
      total = zd::net::kPduHeaderSize + body;
      auto* grown = static_cast<uint8_t*>(std::realloc(buffer, total));
      if (grown == nullptr) {
        FreeWindowState(window);
        OnReceive(DICOM_ERROR_MEMORY, type, nullptr, 0);
        return false;
      }
      buffer = grown;
      zp::SetSlot(window, zd::net::kSlotBuffer, reinterpret_cast<intptr_t>(buffer));
      zp::SetSlot(window, zd::net::kSlotTotal, total);
    }
    if (total != 0 && received == total && !DeliverPdu(window, buffer, total)) return false;
  }
  return zp::WindowExists(window);
}

bool ZDicomNet::DeliverPdu(uint32_t window, uint8_t* buffer, uint32_t total) {
  zp::SetSlot(window, zd::net::kSlotBuffer, 0);
  zp::SetSlot(window, zd::net::kSlotReceived, 0);
  zp::SetSlot(window, zd::net::kSlotTotal, 0);
  Receive(0, buffer[0], buffer, total);
  std::free(buffer);
  return zp::WindowExists(window);
}

void ZDicomNet::WriteQueued(intptr_t fd) {
  const uint32_t window = window_;
  // In TLS mode nothing goes out before the handshake has completed.
  if (TlsMode() && (!state_->session || !state_->secure)) return;
  while (zp::WindowExists(window)) {
    auto* node = reinterpret_cast<QueueNode*>(zp::GetSlot(window, zd::net::kSlotQueueHead));
    if (node == nullptr) return;
    if (node->source != nullptr && node->sent == node->total && !node->source->Done()) {
      // The next buffer of PDUs, read from the set now that the socket
      // has taken the last one.
      const bool boundary = node->source->AtPduBoundary();
      uint32_t filled = 0;
      if (!node->source->Fill(node->buffer.get(), &filled, &node->ends)) {
        FailQueuedSet(boundary);
        return;
      }
      node->data = node->buffer.get();
      node->total = filled;
      node->sent = 0;
      node->reported = 0;
    }
    if (node->sent < node->total) {
      bool wouldBlock = false;
      uint16_t error = 0;
      const bool tls = state_->session != nullptr;
      const ptrdiff_t n = tls ? WriteTls(fd, node->data + node->sent, node->total - node->sent, &wouldBlock)
                              : zp::SendSome(fd, node->data + node->sent, node->total - node->sent, &wouldBlock, &error);
      if (tls && n < 0) return;  // the session failed: reported, and the connection closed
      if (wouldBlock) return;    // the next write event continues
      if (n < 0) {
        NotifySend(error, 0, 0, nullptr);
        return;
      }
      node->sent += static_cast<uint32_t>(n);
    }
    if (node->source != nullptr) {
      // Report each PDU once its last byte is out.
      while (node->reported < node->ends.size() && node->ends[node->reported].end <= node->sent) {
        const zd::net::PduEnd& pdu = node->ends[node->reported++];
        zp::SetSlot(window, zd::net::kSlotQueuedBytes,
                    zp::GetSlot(window, zd::net::kSlotQueuedBytes) - static_cast<intptr_t>(pdu.length));
        NotifySend(0, 0x04, pdu.length, pdu.start != zd::net::kNoStart ? node->data + pdu.start : nullptr);
        if (!zp::WindowExists(window)) return;  // the notification closed us; the node is gone
      }
      if (node->sent < node->total || !node->source->Done()) continue;
      zp::SetSlot(window, zd::net::kSlotQueueHead, reinterpret_cast<intptr_t>(node->next));
      if (node->next == nullptr) zp::SetSlot(window, zd::net::kSlotQueueTail, 0);
      zd::net::FreeNode(node);
    } else {
      if (node->sent < node->total) continue;
      zp::SetSlot(window, zd::net::kSlotQueueHead, reinterpret_cast<intptr_t>(node->next));
      if (node->next == nullptr) zp::SetSlot(window, zd::net::kSlotQueueTail, 0);
      zp::SetSlot(window, zd::net::kSlotQueuedBytes,
                  zp::GetSlot(window, zd::net::kSlotQueuedBytes) - static_cast<intptr_t>(node->total));
      if (node->iscl && state_->iscl) {
        state_->iscl->PacketWritten(node->data, node->total);
      } else {
        NotifySend(0, node->data[0], node->total, node->data);
      }
      zd::net::FreeNode(node);
    }
    if (closeAfterSend_ && zp::WindowExists(window) && zp::GetSlot(window, zd::net::kSlotQueueHead) == 0) {
      closeAfterSend_ = false;
      CloseNow();
      return;
    }
  }
}

void ZDicomNet::FailQueuedSet(bool atPduBoundary) {
  const uint32_t window = window_;
  // What is queued after the set would go out of order: drop it all.
  FreeQueue(window);
  NotifySend(DICOM_ERROR_READ, 0, 0, nullptr);
  if (!zp::WindowExists(window)) return;
  // Between PDUs the peer can still be told; inside one it cannot.
  if (atPduBoundary) {
    AbortAndClose(0);
  } else {
    Close();
  }
}

void ZDicomNet::NotifySend(int32_t error, uint8_t type, uint32_t length, uint8_t* pdu) {
  if (debugMode_ != 0) {
    DICOMNETDEBUGINFOONSEND info{sizeof(DICOMNETDEBUGINFOONSEND), error, type, length, pdu};
    OnSendExt(&info);
  } else {
    OnSend(error, type, length);
  }
}

int32_t ZDicomNet::Send(const uint8_t* pdu, uint32_t length) {
  if (!zd::net::NetStarted()) return DICOM_ERROR_NET_NOT_INITIALISED;
  if (pdu == nullptr || length == 0) return DICOM_ERROR_PARAMETER;
  if (!IsActivated()) return DICOM_ERROR_NET_NOT_CONNECTED;
  auto* node = new (std::nothrow) QueueNode;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
  if (node == nullptr || copy == nullptr) {
    delete node;
    std::free(copy);
    return DICOM_ERROR_MEMORY;
  }
  std::memcpy(copy, pdu, length);
  node->data = copy;
  node->total = length;
  return Enqueue(node, length);
}

int32_t ZDicomNet::Enqueue(QueueNode* node, uint64_t bytes) {
  if (IsclMode() && !node->iscl && state_->iscl) return QueueIscl(node);
  auto* tail = reinterpret_cast<QueueNode*>(zp::GetSlot(window_, zd::net::kSlotQueueTail));
  if (tail != nullptr) {
    tail->next = node;
  } else {
    zp::SetSlot(window_, zd::net::kSlotQueueHead, reinterpret_cast<intptr_t>(node));
  }
  zp::SetSlot(window_, zd::net::kSlotQueueTail, reinterpret_cast<intptr_t>(node));
  zp::SetSlot(window_, zd::net::kSlotQueuedBytes,
              zp::GetSlot(window_, zd::net::kSlotQueuedBytes) + static_cast<intptr_t>(bytes));
  // Sending happens in the window procedure, on the next turn of the loop.
  zp::PostMessage(window_, zp::kSocketMessage, zp::GetSlot(window_, zd::net::kSlotSocket), zp::kEventWrite);
  return DICOM_SUCCESS;
}
