// ZDicomNet: the default notifications. Each calls its entry of the callback
// table when the application set one; applications that derive from the
// class override them instead.
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include "network/iscl_crypto.h"
#include "network/net_state.h"

// Calls the table entry with the endpoint first and the user data last, and does nothing when the
// application left the entry empty. The comma before userData needs at least one argument, so the
// two release notifications that take none are written out by hand.
#define ZD_FORWARD(entry, ...) \
  if (callbacks_.entry != nullptr) callbacks_.entry(this, __VA_ARGS__, callbacks_.userData)

// OnSocketEvent calls this on every connect result, before a failed socket is closed and before a
// secure link or TLS handshake starts.
void ZDicomNet::OnConnect(int32_t error) { ZD_FORWARD(OnConnect, error); }
void ZDicomNet::OnAccept(int32_t error) { ZD_FORWARD(OnAccept, error); }
void ZDicomNet::OnClose(int32_t error, ZDicomNet* connection) { ZD_FORWARD(OnClose, error, connection); }
// Besides whole PDUs, this reports receive failures with a null buffer and zero length: socket
// errors, memory failures and PDUs whose declared length is over the limit. The link's
// ReceiveFailed also lands here, with a nonzero length.
void ZDicomNet::OnReceive(int32_t error, uint8_t pduType, uint8_t* buffer, uint32_t length) {
  ZD_FORWARD(OnReceive, error, pduType, buffer, length);
}
// NotifySend uses this only while debugMode_ is zero; otherwise OnSendExt gets the report.
void ZDicomNet::OnSend(int32_t error, uint8_t pduType, uint32_t length) { ZD_FORWARD(OnSend, error, pduType, length); }
void ZDicomNet::OnReceiveAssociateRequest(ZDicomAssociate* request) { ZD_FORWARD(OnReceiveAssociateRequest, request); }
void ZDicomNet::OnReceiveAssociateAccept(ZDicomAssociate* accept) { ZD_FORWARD(OnReceiveAssociateAccept, accept); }
void ZDicomNet::OnReceiveAssociateReject(uint8_t result, uint8_t source, uint8_t reason) {
  ZD_FORWARD(OnReceiveAssociateReject, result, source, reason);
}
void ZDicomNet::OnReceiveData(uint8_t id, ZDicomDS* command, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveData, id, command, dataSet);
}
// Written out because ZD_FORWARD cannot take an empty argument list.
void ZDicomNet::OnReceiveReleaseRequest() {
  if (callbacks_.OnReceiveReleaseRequest != nullptr) callbacks_.OnReceiveReleaseRequest(this, callbacks_.userData);
}
void ZDicomNet::OnReceiveReleaseResponse() {
  if (callbacks_.OnReceiveReleaseResponse != nullptr) callbacks_.OnReceiveReleaseResponse(this, callbacks_.userData);
}
// The link's ReceiveAbort also arrives here, always with source 0 and reason 65.
void ZDicomNet::OnReceiveAbort(uint8_t source, uint8_t reason) { ZD_FORWARD(OnReceiveAbort, source, reason); }

// Each message notification passes its arguments to the table entry in the order of its own
// parameters, so the entry's signature must follow that order.
void ZDicomNet::OnReceiveCStoreRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                       const char* affectedInstance, uint16_t priority, const char* moveOriginator,
                                       uint16_t moveOriginatorId, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveCStoreRequest, id, messageId, affectedClass, affectedInstance, priority, moveOriginator,
             moveOriginatorId, dataSet);
}
void ZDicomNet::OnReceiveCStoreResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, uint16_t status) {
  ZD_FORWARD(OnReceiveCStoreResponse, id, messageId, affectedClass, affectedInstance, status);
}
void ZDicomNet::OnReceiveCFindRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                      ZDicomDS* identifier) {
  ZD_FORWARD(OnReceiveCFindRequest, id, messageId, affectedClass, priority, identifier);
}
void ZDicomNet::OnReceiveCFindResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                       ZDicomDS* identifier) {
  ZD_FORWARD(OnReceiveCFindResponse, id, messageId, affectedClass, status, identifier);
}
void ZDicomNet::OnReceiveCGetRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                     ZDicomDS* identifier) {
  ZD_FORWARD(OnReceiveCGetRequest, id, messageId, affectedClass, priority, identifier);
}
// The four counters go out in the order remaining, completed, failed, warning, followed by the
// identifier.
void ZDicomNet::OnReceiveCGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                      uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning,
                                      ZDicomDS* identifier) {
  ZD_FORWARD(OnReceiveCGetResponse, id, messageId, affectedClass, status, remaining, completed, failed, warning,
             identifier);
}
void ZDicomNet::OnReceiveCMoveRequest(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t priority,
                                      const char* destination, ZDicomDS* identifier) {
  ZD_FORWARD(OnReceiveCMoveRequest, id, messageId, affectedClass, priority, destination, identifier);
}
void ZDicomNet::OnReceiveCMoveResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status,
                                       uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning,
                                       ZDicomDS* identifier) {
  ZD_FORWARD(OnReceiveCMoveResponse, id, messageId, affectedClass, status, remaining, completed, failed, warning,
             identifier);
}
void ZDicomNet::OnReceiveCCancelRequest(uint8_t id, uint16_t messageIdBeingRespondedTo) {
  ZD_FORWARD(OnReceiveCCancelRequest, id, messageIdBeingRespondedTo);
}
void ZDicomNet::OnReceiveCEchoRequest(uint8_t id, uint16_t messageId, const char* affectedClass) {
  ZD_FORWARD(OnReceiveCEchoRequest, id, messageId, affectedClass);
}
void ZDicomNet::OnReceiveCEchoResponse(uint8_t id, uint16_t messageId, const char* affectedClass, uint16_t status) {
  ZD_FORWARD(OnReceiveCEchoResponse, id, messageId, affectedClass, status);
}
void ZDicomNet::OnReceiveNReportRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, uint16_t eventType, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNReportRequest, id, messageId, affectedClass, affectedInstance, eventType, dataSet);
}
void ZDicomNet::OnReceiveNReportResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                         const char* affectedInstance, uint16_t status, uint16_t eventType,
                                         ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNReportResponse, id, messageId, affectedClass, affectedInstance, status, eventType, dataSet);
}
// The attribute list goes out as a pointer together with its count.
void ZDicomNet::OnReceiveNGetRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                     const char* requestedInstance, const uint32_t* attributes, uint32_t count) {
  ZD_FORWARD(OnReceiveNGetRequest, id, messageId, requestedClass, requestedInstance, attributes, count);
}
void ZDicomNet::OnReceiveNGetResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                      const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNGetResponse, id, messageId, affectedClass, affectedInstance, status, dataSet);
}
void ZDicomNet::OnReceiveNSetRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                     const char* requestedInstance, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNSetRequest, id, messageId, requestedClass, requestedInstance, dataSet);
}
void ZDicomNet::OnReceiveNSetResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                      const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNSetResponse, id, messageId, affectedClass, affectedInstance, status, dataSet);
}
void ZDicomNet::OnReceiveNActionRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                        const char* requestedInstance, uint16_t actionType, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNActionRequest, id, messageId, requestedClass, requestedInstance, actionType, dataSet);
}
void ZDicomNet::OnReceiveNActionResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                         const char* affectedInstance, uint16_t status, uint16_t actionType,
                                         ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNActionResponse, id, messageId, affectedClass, affectedInstance, status, actionType, dataSet);
}
void ZDicomNet::OnReceiveNCreateRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                        const char* affectedInstance, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNCreateRequest, id, messageId, affectedClass, affectedInstance, dataSet);
}
void ZDicomNet::OnReceiveNCreateResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                         const char* affectedInstance, uint16_t status, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveNCreateResponse, id, messageId, affectedClass, affectedInstance, status, dataSet);
}
void ZDicomNet::OnReceiveNDeleteRequest(uint8_t id, uint16_t messageId, const char* requestedClass,
                                        const char* requestedInstance) {
  ZD_FORWARD(OnReceiveNDeleteRequest, id, messageId, requestedClass, requestedInstance);
}
void ZDicomNet::OnReceiveNDeleteResponse(uint8_t id, uint16_t messageId, const char* affectedClass,
                                         const char* affectedInstance, uint16_t status) {
  ZD_FORWARD(OnReceiveNDeleteResponse, id, messageId, affectedClass, affectedInstance, status);
}
void ZDicomNet::OnReceiveUnknown(uint8_t id, ZDicomDS* command, ZDicomDS* dataSet) {
  ZD_FORWARD(OnReceiveUnknown, id, command, dataSet);
}

// Does nothing by default, so an endpoint with debugMode_ set and no override gets no send report
// at all, since NotifySend then skips OnSend.
void ZDicomNet::OnSendExt(DICOMNETDEBUGINFOONSEND* /*info*/) {}
void ZDicomNet::OnCreateCTX(void* /*context*/) {}

// Reads the extended table, not callbacks_; with no entry it returns 0 and leaves the buffer
// untouched.
int32_t ZDicomNet::OnPrivateKeyPassword(char* buffer, int32_t size, int32_t flag) {
  if (callbacksExt_.OnPrivateKeyPassword == nullptr) return 0;
  return callbacksExt_.OnPrivateKeyPassword(this, buffer, size, flag, callbacksExt_.userData);
}

// IsclBridge::SecureLinkReady calls this after the secure flag is set. A callback alone decides
// what follows a failure. Without one, a failed link is closed with CloseForced and a successful
// one needs nothing more. The return value is always 0.
int32_t ZDicomNet::OnSecureLinkReady(int32_t error) {
  if (callbacks_.OnSecureLinkReady != nullptr) {
    callbacks_.OnSecureLinkReady(this, error, callbacks_.userData);
  } else if (error != 0) {
    CloseForced(1);
  }
  return 0;
}
// Without callbacks the challenges are DES ones, so that two endpoints
// sharing their keys authenticate each other.
int32_t ZDicomNet::GetChallengeISCL(uint64_t* challenge, uint64_t key) {
  // Each of the three authentication steps returns the callback's result unchanged when one is
  // set, and the matching default routine's result otherwise.
  if (callbacks_.GetChallengeISCL == nullptr) return zd::net::iscl::DefaultChallenge(challenge, key);
  return callbacks_.GetChallengeISCL(this, challenge, key, callbacks_.userData);
}
int32_t ZDicomNet::InternalAuthenticateISCL(uint64_t challenge, uint64_t* answer, uint64_t key) {
  if (callbacks_.InternalAuthenticateISCL == nullptr) return zd::net::iscl::DefaultAnswer(challenge, answer, key);
  return callbacks_.InternalAuthenticateISCL(this, challenge, answer, key, callbacks_.userData);
}
int32_t ZDicomNet::ExternalAuthenticateISCL(uint64_t challenge, uint64_t answer, uint64_t key) {
  if (callbacks_.ExternalAuthenticateISCL == nullptr) return zd::net::iscl::DefaultCheck(challenge, answer, key);
  return callbacks_.ExternalAuthenticateISCL(this, challenge, answer, key, callbacks_.userData);
}
// Reached from IsclBridge::SentThrough.
void ZDicomNet::OnNonSecureSendISCL(int32_t error, uint8_t firstByte, uint32_t length) {
  ZD_FORWARD(OnNonSecureSendISCL, error, firstByte, length);
}
// Reached from IsclBridge::ReceivedThrough, always with error 0.
void ZDicomNet::OnNonSecureReceivedISCL(int32_t error, uint8_t* data, uint32_t length) {
  ZD_FORWARD(OnNonSecureReceivedISCL, error, data, length);
}
void ZDicomNet::OnReceivedISCLPacket(int32_t error, uint8_t* packet, uint32_t length) {
  // The application sees each packet first; the link then runs on it.
  const uint32_t window = window_;
  // The window is captured before the callback because the callback may close the endpoint; if it
  // did, the link never sees the packet.
  if (callbacks_.OnReceivedISCLPacket != nullptr) {
    callbacks_.OnReceivedISCLPacket(this, error, packet, length, callbacks_.userData);
    if (!IsWindowAlive(window)) return;
  }
  // Packets that came with an error or without data are shown to the application only; the link
  // runs on good ones alone.
  if (error == 0 && packet != nullptr && state_->iscl) state_->iscl->HandlePacket(packet, length);
}
