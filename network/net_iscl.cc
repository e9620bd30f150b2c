// ZDicomNet in ISCL mode: the link engine between the socket and the PDU
// layer. Every ISCL packet goes out through the ordinary queue; PDUs queued
// by the endpoint wait in the link's queue and travel encrypted, one ISCL
// message each; messages the link delivers are received as whole PDUs.
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dataset/byte_order.h"
#include "network/iscl_crypto.h"
#include "network/net_state.h"
#include "platform/event_loop.h"
#include "platform/sockets.h"

namespace zp = zd::platform;
namespace iscl = zd::net::iscl;
using zd::detail::IsclBridge;
using zd::net::QueueNode;

namespace {

// Posted to an endpoint's own window: send what the link has queued.
constexpr uint32_t kIsclSendEvent = 0xDC00;

}  // namespace

// --- the engine's hooks

void IsclBridge::WritePacket(const uint8_t* packet, uint32_t length) {
  // Called by the link for each packet it wants on the wire. An earlier notification may already
  // have closed the endpoint, so the packet is dropped once the window is gone. The copy goes into
  // a queue node marked as a link packet. Enqueue then appends it to the ordinary socket queue
  // instead of routing it back into the link. WriteQueued reports it through PacketWritten rather
  // than a send notification.
  if (!zp::WindowExists(net->window_)) return;
  auto* node = new (std::nothrow) QueueNode;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
  // Either allocation can fail alone. Deleting or freeing the null one is a no-op, so both are
  // released, the packet is lost and the failure reaches the application as a send error.
  if (node == nullptr || copy == nullptr) {
    delete node;
    std::free(copy);
    net->NotifySend(DICOM_ERROR_MEMORY, 0, 0, nullptr);
    return;
  }
  std::memcpy(copy, packet, length);
  node->data = copy;
  node->total = length;
  node->iscl = true;
  net->Enqueue(node, length);
}

// OnReceivedISCLPacket shows the packet to the application first and only then hands it to the
// link's HandlePacket.
void IsclBridge::ReceivedPacket(int32_t error, uint8_t* packet, uint32_t length) {
  net->OnReceivedISCLPacket(error, packet, length);
}

int32_t IsclBridge::GetChallenge(uint64_t* challenge, uint64_t key) { return net->GetChallengeISCL(challenge, key); }

int32_t IsclBridge::InternalAuthenticate(uint64_t challenge, uint64_t* answer, uint64_t key) {
  return net->InternalAuthenticateISCL(challenge, answer, key);
}

int32_t IsclBridge::ExternalAuthenticate(uint64_t challenge, uint64_t answer, uint64_t key) {
  return net->ExternalAuthenticateISCL(challenge, answer, key);
}

// The secure flag is set before the notification, so a callback already sees the link as usable;
// any nonzero error leaves it false.
void IsclBridge::SecureLinkReady(int32_t error) {
  net->state_->secure = error == 0;
  net->OnSecureLinkReady(error);
}

void IsclBridge::ReceivedPdu(uint8_t* pdu, uint32_t length) {
  // A message too short to hold a PDU header is reported as a length error but, unlike the check
  // below, does not abort the association.
  if (length < zd::net::kPduHeaderSize) {
    net->OnReceive(DICOM_ERROR_PDU_LENGTH, 0, nullptr, 0);
    return;
  }
  // The PDU's own length must agree with the message, and stay within what
  // a plain connection would take of its type.
  const uint32_t body = zd::Load32BE(pdu + 2);
  // Bytes 2 to 5 hold the body length, big-endian. A 74-byte message must declare exactly 74 less
  // kPduHeaderSize; any other value, or one above the limit for its type, is refused.
  if (body != length - zd::net::kPduHeaderSize || body > net->IncomingLimit(pdu[0])) {
    // The window is captured first because the OnReceive notification may close the endpoint; the
    // abort goes out only while it is still open.
    const uint32_t window = net->window_;
    net->OnReceive(DICOM_ERROR_PDU_LENGTH, pdu[0], nullptr, 0);
    if (zp::WindowExists(window)) net->AbortAndClose(6);
    return;
  }
  net->Receive(0, pdu[0], pdu, length);
}

void IsclBridge::ReceivedThrough(uint8_t* data, uint32_t length) { net->OnNonSecureReceivedISCL(0, data, length); }

void IsclBridge::Sent(int32_t error, uint8_t firstByte, uint32_t length, const uint8_t* pdu) {
  net->NotifySend(error, firstByte, length, const_cast<uint8_t*>(pdu));
}

void IsclBridge::SentThrough(int32_t error, uint8_t firstByte, uint32_t length) {
  net->OnNonSecureSendISCL(error, firstByte, length);
}

void IsclBridge::ReceiveFailed(int32_t error, uint32_t length) { net->OnReceive(error, 0, nullptr, length); }

void IsclBridge::ReceiveAbort() { net->OnReceiveAbort(0, 65); }

// With afterQueued set and bytes still in the socket queue, only closeAfterSend_ is set, and
// WriteQueued closes the endpoint once the queue head is empty. Otherwise the connection closes at
// once.
void IsclBridge::CloseConnection(bool afterQueued) {
  if (afterQueued && net->GetQueueSend() != 0) {
    net->closeAfterSend_ = true;
    return;
  }
  net->CloseNow();
}

// --- the endpoint's side

int32_t ZDicomNet::StartIscl(bool initiator) {
  // Without a link object the secure link cannot start. The secure flag stays false until the link
  // reports success through SecureLinkReady. The connect handler in OnSocketEvent starts the link
  // as responder.
  if (!state_->iscl) return DICOM_ERROR_NET_SECURE_LINK;
  state_->secure = false;
  return state_->iscl->Start(initiator ? iscl::IsclLink::Role::kInitiator : iscl::IsclLink::Role::kResponder);
}

// Enqueue sends every non-packet node here in ISCL mode, and a single PDU goes to the link as is.
// A node fed by a set is drained completely into one stream, then cut by the declared lengths. For
// example, PDUs with bodies of 10 and 20 bytes are queued as header plus 10 and header plus 20
// bytes. Cutting stops at the first PDU whose length runs past the stream.
int32_t ZDicomNet::QueueIscl(QueueNode* node) {
  // The link encrypts whole PDUs: a set's PDUs are produced here at once.
  int32_t rc = DICOM_SUCCESS;
  if (node->source == nullptr) {
    rc = state_->iscl->QueuePdu(node->data, node->total);
  } else {
    std::vector<uint8_t> stream;
    while (rc == DICOM_SUCCESS && !node->source->Done()) {
      uint32_t filled = 0;
      node->ends.clear();
      if (!node->source->Fill(node->buffer.get(), &filled, &node->ends)) {
        rc = DICOM_ERROR_READ;
        break;
      }
      stream.insert(stream.end(), node->buffer.get(), node->buffer.get() + filled);
    }
    for (size_t at = 0; rc == DICOM_SUCCESS && at + zd::net::kPduHeaderSize <= stream.size();) {
      const uint32_t total = zd::net::kPduHeaderSize + zd::Load32BE(stream.data() + at + 2);
      if (total > stream.size() - at) break;
      rc = state_->iscl->QueuePdu(stream.data() + at, total);
      at += total;
    }
  }
  // The node is freed on every path, so the caller must not use it after Enqueue returns. On
  // success the posted event reaches OnSocketEvent, whose link case calls Pump; on failure nothing
  // is posted.
  zd::net::FreeNode(node);
  if (rc == DICOM_SUCCESS) zp::PostMessage(window_, zp::kSocketMessage, zp::GetSlot(window_, zd::net::kSlotSocket),
                                           kIsclSendEvent);
  return rc;
}

// The object slot is cleared before the window is destroyed, so WindowProcedure's destroy branch
// finds no endpoint and skips Destroyed, though it still frees the receive buffer and queue. The
// endpoint's own state is reset here instead, and window_ becomes 0 even when the window was
// already gone.
void ZDicomNet::CloseNow() {
  if (state_->iscl) state_->iscl->Stop();
  state_->secure = false;
  if (zp::WindowExists(window_)) {
    const intptr_t fd = zp::GetSlot(window_, zd::net::kSlotSocket);
    if (fd != -1) zp::CloseSocket(zp::SocketFromSlot(fd));
    zp::SetSlot(window_, zd::net::kSlotSocket, -1);
    zp::SetSlot(window_, zd::net::kSlotObject, 0);
    zp::DestroyWindow(window_);
  }
  window_ = 0;
  connected_ = false;
  associated_ = false;
}

// Each ISCL accessor returns the fallback unless the endpoint is in ISCL mode and has a link. The
// getters return the error code as an unsigned value, and IsISCLQueueEmpty reports an empty queue.
#define ZD_ISCL_ONLY(fallback) \
  if (!IsclMode() || !state_->iscl) return fallback

int32_t ZDicomNet::SetMaxCommBlockLengthISCL(uint32_t length) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetMaxCommBlockLength(length);
}
uint32_t ZDicomNet::GetCommBlockLengthISCL() const {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->GetCommBlockLength();
}
int32_t ZDicomNet::SetMaxMessageLengthISCL(uint32_t length) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetMaxMessageLength(length);
}
int32_t ZDicomNet::SetMutualAuthAlgISCL(uint32_t algorithm) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetMutualAuthAlg(algorithm);
}
int32_t ZDicomNet::SetDefaultEncryptionISCL(uint32_t algorithm) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetDefaultEncryption(algorithm);
}
int32_t ZDicomNet::SetDefaultSigningISCL(uint32_t algorithm) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetDefaultSigning(algorithm);
}
uint32_t ZDicomNet::GetPeerEncryptionISCL() const {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->GetPeerEncryption();
}
uint32_t ZDicomNet::GetPeerMACISCL() const {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->GetPeerMAC();
}
uint32_t ZDicomNet::GetPeerRequestedMessageLengthISCL() const {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->GetPeerRequestedMessageLength();
}
int32_t ZDicomNet::SetAuthDataISCL(const uint8_t* data, uint32_t length) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetAuthData(data, length);
}
int32_t ZDicomNet::GetPeerAuthDataISCL(uint8_t* buffer, uint32_t* length) const {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->GetPeerAuthData(buffer, length);
}
int32_t ZDicomNet::SetMutualAuthKeyISCL(uint32_t index, uint64_t key) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetMutualAuthKey(index, key);
}
int32_t ZDicomNet::SetIndexForMutualAuthISCL(uint32_t index) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetIndexForMutualAuth(index);
}
int32_t ZDicomNet::SetEncryptKeyISCL(uint32_t index, uint64_t key) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetEncryptKey(index, key);
}
int32_t ZDicomNet::SetIndexForEncryptISCL(uint32_t index) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->SetIndexForEncrypt(index);
}
uint32_t ZDicomNet::GetIndexForEncryptISCL() const {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->GetIndexForEncrypt();
}
uint32_t ZDicomNet::GetIndexForMutualAuthISCL() const {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->GetIndexForMutualAuth();
}
uint32_t ZDicomNet::GetStatusISCL() const {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  return state_->iscl->GetStatus();
}
bool ZDicomNet::IsISCLQueueEmpty() const {
  ZD_ISCL_ONLY(true);
  return state_->iscl->IsQueueEmpty();
}

// Checks run in order: mode, arguments, then activation. On success the same send event as in
// QueueIscl is posted, so the data leaves on a later turn of the loop.
int32_t ZDicomNet::SendNonSecureISCL(const uint8_t* data, uint32_t length) {
  ZD_ISCL_ONLY(DICOM_ERROR_NET_SECURITY_MODE);
  if (data == nullptr || length == 0) return DICOM_ERROR_PARAMETER;
  if (!IsActivated()) return DICOM_ERROR_NET_NOT_CONNECTED;
  const int32_t rc = state_->iscl->QueueThrough(data, length);
  if (rc == DICOM_SUCCESS) {
    zp::PostMessage(window_, zp::kSocketMessage, zp::GetSlot(window_, zd::net::kSlotSocket), kIsclSendEvent);
  }
  return rc;
}

#undef ZD_ISCL_ONLY
