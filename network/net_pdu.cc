// ZDicomNet: association, release, abort and P-DATA-TF PDUs, and the
// handling of each complete PDU received.
#include <zdicom/associate.h>
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/byte_order.h"
#include "dataset/transfer_syntax.h"
#include "network/net_state.h"
#include "dataset/encoded_set.h"
#include "platform/event_loop.h"

namespace zp = zd::platform;

namespace {

constexpr uint8_t kAssociateRq = 0x01, kAssociateAc = 0x02, kAssociateRj = 0x03, kPData = 0x04,
                  kReleaseRq = 0x05, kReleaseRp = 0x06, kAbort = 0x07;
constexpr uint32_t kDataSetTypeTag = 0x00000800;
constexpr uint16_t kNoDataSet = 0x0101;

// A 10-byte PDU: reject, release or abort.
int32_t SendShort(ZDicomNet* net, uint8_t type, uint8_t b7, uint8_t b8, uint8_t b9) {
  // The bytes are the type, a reserved byte, a big-endian body length of 4 in bytes 2 to 5, a
  // reserved byte, and the caller's three bytes at 7, 8 and 9. For example, AbortAndClose(r) sends
  // {kAbort,0,0,0,0,4,0,0,2,r}.
  const uint8_t pdu[10] = {type, 0, 0, 0, 0, 4, 0, b7, b8, b9};
  return net->Send(pdu, sizeof pdu);
}

// Opens both reassembly streams once and caches the result in s.opened. If dataStream opens but
// commandStream fails, opened stays false and the next call tries again.
bool OpenStreams(zd::detail::NetState& s, const char* folder) {
  if (s.opened) return true;
  const uint16_t temporary = FILE_CREATE | FILE_READ | FILE_WRITE | FILE_TEMPORARY | FILE_DELETE_ON_CLOSE;
  s.opened = s.dataStream.Open(folder, temporary) &&
             s.commandStream.Open(folder, temporary | FILE_MEMORY);
  return s.opened;
}

// Discards a stream's reassembled bytes before the next message is collected. It acts only if the
// seek to offset 0 succeeds.
void Empty(ZDicomFile& stream) {
  if (stream.Seek(0, 0)) stream.Write(nullptr, 0);
}

// Trimmed text of a UID element, or empty.
std::string UidOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

// Bounds a received PDU body by its type. Every type but P-DATA-TF gets kMaxIncomingPdu. A
// P-DATA-TF gets the maximum length we announced, so announcing 16384 allows bodies up to 16384
// bytes.
uint32_t ZDicomNet::IncomingLimit(uint8_t pduType) const {
  if (pduType != kPData) return zd::net::kMaxIncomingPdu;
  // A P-DATA-TF may be as long as we said we accept, and no longer: that is
  // in the request when we asked, in the accept when we answered.
  const ZDicomAssociate* ours = weRequested_ ? requested_ : accepted_;
  // A missing max-length item and an announced 0 both count as no limit announced, which gives
  // kMaxUnboundedPData.
  const uint32_t announced = ours->IsMaxLength() ? ours->GetMaxLength() : 0;
  return announced == 0 ? zd::net::kMaxUnboundedPData : announced;
}

// Sends an A-ABORT with source 2 and the given reason. On success the close is left to
// closeAfterSend_ instead of closing while the abort may still be queued. If the send fails, the
// connection closes at once.
void ZDicomNet::AbortAndClose(uint8_t reason) {
  associated_ = false;
  // Source 2: the service provider, i.e. this upper layer.
  if (SendShort(this, kAbort, 0, 2, reason) == DICOM_SUCCESS) {
    closeAfterSend_ = true;
  } else {
    Close();
  }
}

// Returns the previous mode so a caller can restore it. A nonzero mode also makes SendSet size its
// buffer for one whole PDU.
uint32_t ZDicomNet::SetDebugMode(uint32_t value) {
  const uint32_t previous = debugMode_;
  debugMode_ = value;
  return previous;
}

// GetBinary runs twice: first with a null buffer to learn the length, then into a buffer of that
// size. The encoded bytes, not the caller's object, are parsed back into requested_, so the stored
// request matches the bytes sent.
int32_t ZDicomNet::SendAssociateRequest(ZDicomAssociate* request) {
  if (request == nullptr) return DICOM_ERROR_PARAMETER;
  request->SetRequest(true);
  uint32_t length = 0;
  int rc = request->GetBinary(nullptr, &length);
  if (rc != DICOM_SUCCESS) return rc;
  std::vector<uint8_t> pdu(length);
  rc = request->GetBinary(pdu.data(), &length);
  if (rc != DICOM_SUCCESS) return rc;
  requested_->Reset(true);
  rc = requested_->SetBinary(pdu.data(), length);
  if (rc != DICOM_SUCCESS) return rc;
  // A new request voids any earlier accept. associated_ stays false until an A-ASSOCIATE-AC
  // arrives in Receive, and weRequested_ makes IncomingLimit read our maximum length from
  // requested_.
  accepted_->Reset(false);
  associated_ = false;
  weRequested_ = true;
  return Send(pdu.data(), length);
}

// Encodes the accept in the same two GetBinary passes, then parses those bytes into accepted_
// against the caller's accept.
int32_t ZDicomNet::SendAssociateAccept(ZDicomAssociate* accept) {
  if (accept == nullptr) return DICOM_ERROR_PARAMETER;
  accept->SetRequest(false);
  uint32_t length = 0;
  int rc = accept->GetBinary(nullptr, &length);
  if (rc != DICOM_SUCCESS) return rc;
  std::vector<uint8_t> pdu(length);
  rc = accept->GetBinary(pdu.data(), &length);
  if (rc != DICOM_SUCCESS) return rc;
  accepted_->Reset(false);
  rc = accepted_->SetBinary(pdu.data(), length, accept);
  if (rc != DICOM_SUCCESS) return rc;
  // The accept names no SOP classes: they come from the request, by ID.
  for (uint32_t i = 0; i < accepted_->GetPresentationCount(); ++i) {
    const uint8_t id = accepted_->GetPresentation(i);
    if (const char* abstract = requested_->GetAbstract(id)) accepted_->SetAbstract(id, abstract);
  }
  // Gives accepted_ the called and calling titles of the request it answers.
  accepted_->SetCalled(requested_->GetCalled());
  accepted_->SetCalling(requested_->GetCalling());
  rc = Send(pdu.data(), length);
  // associated_ is set only when Send succeeds. On a failed send, accepted_ still holds the parsed
  // accept.
  if (rc == DICOM_SUCCESS) associated_ = true;
  return rc;
}

// Result, source and reason go into bytes 7 to 9. The association flag drops whether or not the
// send succeeds.
int32_t ZDicomNet::SendAssociateReject(uint8_t result, uint8_t source, uint8_t reason) {
  associated_ = false;
  return SendShort(this, kAssociateRj, result, source, reason);
}

// Release and abort clear associated_ and accepted_ before sending, so the association state is
// dropped even when the send fails.
int32_t ZDicomNet::SendReleaseRequest() {
  associated_ = false;
  accepted_->Reset(false);
  return SendShort(this, kReleaseRq, 0, 0, 0);
}

int32_t ZDicomNet::SendReleaseResponse() {
  associated_ = false;
  accepted_->Reset(false);
  return SendShort(this, kReleaseRp, 0, 0, 0);
}

int32_t ZDicomNet::SendAbort(uint8_t source, uint8_t reason) {
  associated_ = false;
  accepted_->Reset(false);
  return SendShort(this, kAbort, 0, source, reason);
}

// A null syntax falls back to the command encoding. Commands always use implicit VR little endian
// with no meta header.
uint16_t ZDicomNet::GetTS(bool isCommand, const char* transferSyntax) {
  constexpr uint16_t kImplicit = DS_METAHEADER_ABSENT | DS_LITTLE_ENDIAN | DS_IMPLICIT_VR;
  if (isCommand || transferSyntax == nullptr) return kImplicit;
  // The reader's table: every syntax but the two implicit ones and big endian
  // is explicit VR little endian, syntaxes newer than the table included.
  return DS_METAHEADER_ABSENT | zd::LookupTransferSyntax(transferSyntax).encoding;
}

// Writes the data set type element into the command before sending: 0x0000 when a data set
// follows, kNoDataSet when not. ReceivePData uses this element to decide whether to wait for a
// data set. The data set is sent only if the command was queued successfully.
int32_t ZDicomNet::SendData(uint8_t id, ZDicomDS* command, ZDicomDS* dataSet) {
  if (command == nullptr) return DICOM_ERROR_PARAMETER;
  uint16_t type = dataSet != nullptr ? 0x0000 : kNoDataSet;
  command->FindSetValue(nullptr, kDataSetTypeTag, &type, 1, 1);
  int32_t rc = SendSet(true, id, command);
  if (rc == DICOM_SUCCESS && dataSet != nullptr) rc = SendSet(false, id, dataSet);
  return rc;
}

// id must name an accepted presentation context whose result is 0. A data set also needs a
// non-empty transfer syntax, while a command does not, because GetTS ignores the syntax for
// commands.
int32_t ZDicomNet::SendSet(bool isCommand, uint8_t id, ZDicomDS* set) {
  if (set == nullptr || accepted_->GetPresentation(0) == 0) return DICOM_ERROR_PARAMETER;
  bool found = false;
  // found is OR-ed over every context, so one matching entry is enough even if ids repeat.
  for (uint32_t i = 0; i < accepted_->GetPresentationCount(); ++i) found = found || accepted_->GetPresentation(i) == id;
  if (!found || accepted_->GetResult(id) != 0) return DICOM_ERROR_PARAMETER;
  const char* syntax = accepted_->GetTransfer(id, 0);
  if (!isCommand && (syntax == nullptr || *syntax == '\0')) return DICOM_ERROR_PARAMETER;
  if (!zd::net::NetStarted()) return DICOM_ERROR_NET_NOT_INITIALISED;
  if (!IsActivated()) return DICOM_ERROR_NET_NOT_CONNECTED;
  // The set is laid out now (its values referred to, not copied, where they
  // lie in files) and its PDUs are made as the socket drains.
  auto encoded = std::make_unique<zd::detail::EncodedSet>(folder_[0] != '\0' ? folder_ : nullptr);
  // Group lengths are written, and the meta header group is left out of the P-DATA stream.
  const uint16_t flags = GetTS(isCommand, syntax) | DS_GROUP_LENGTHS | DS_EXCLUDE_METAHEADER_GROUP;
  const uint16_t rc = set->SaveDS(encoded.get(), flags);
  if (rc != DICOM_SUCCESS) return rc;
  const uint32_t size = encoded->Size();
  // An empty encoding queues nothing and still reports success.
  if (size == 0) return DICOM_SUCCESS;
  // The peer's maximum bounds the whole PDU: at most L - 6 bytes of the set each.
  const uint32_t peerMax = accepted_->IsMaxLength() ? accepted_->GetMaxLength() : 0;
  // Each PDU body holds a 4-byte item length, the id, the control byte and the data. With a peer
  // maximum of 16384, each fragment carries at most 16378 bytes. A maximum of 6 or less, or none
  // at all, puts the whole set in one fragment.
  const uint32_t fragment = peerMax > 6 ? peerMax - 6 : size;
  // Debug notifications carry whole PDUs, so the buffer holds one at least.
  uint32_t capacity = zd::net::kSendBuffer;
  // Example: in debug mode with a fragment of 2 MiB and a set of 3 MiB, capacity becomes 2 MiB
  // plus 12 for the 6-byte PDU header and the 6 bytes before the data. Otherwise capacity stays
  // kSendBuffer.
  if (debugMode_ != 0) capacity = std::max(capacity, std::min(fragment, size) + 12);
  auto* node = new (std::nothrow) zd::net::QueueNode;
  if (node == nullptr) return DICOM_ERROR_MEMORY;
  node->source = std::make_unique<zd::net::PDataSource>(std::move(encoded), id, isCommand, fragment, capacity);
  node->buffer.reset(new (std::nothrow) uint8_t[node->source->Capacity()]);
  // FreeNode skips free(data) here because source is already set.
  if (node->buffer == nullptr) {
    zd::net::FreeNode(node);
    return DICOM_ERROR_MEMORY;
  }
  // Enqueue is given the total bytes of every PDU the source will produce, though the PDUs are
  // built into buffer only as the socket drains.
  return Enqueue(node, node->source->TotalBytes());
}

// Dispatches one complete PDU, whose buffer includes its 6-byte header. window_ is captured first
// because any notification may destroy the endpoint. After each callback, WindowExists(window) is
// checked before members are touched again. An error is passed to OnReceive alone.
void ZDicomNet::Receive(int32_t error, uint8_t pduType, uint8_t* buffer, uint32_t length) {
  const uint32_t window = window_;
  if (error != 0) {
    OnReceive(error, pduType, buffer, length);
    return;
  }
  switch (pduType) {
    case kAssociateRq: {
      // An incoming request makes us the acceptor. weRequested_ becomes false, so IncomingLimit
      // later reads our limit from accepted_.
      associated_ = false;
      weRequested_ = false;
      requested_->Reset(true);
      const int rc = requested_->SetBinary(buffer, length);
      OnReceive(rc, kAssociateRq, buffer, 0);
      if (rc == DICOM_SUCCESS && zp::WindowExists(window)) OnReceiveAssociateRequest(requested_);
      break;
    }
    case kAssociateAc: {
      associated_ = true;
      accepted_->Reset(false);
      // The accept is parsed against requested_. Abstract syntaxes are then filled in from the
      // request by presentation ID, as in SendAssociateAccept.
      const int rc = accepted_->SetBinary(buffer, length, requested_);
      if (rc != DICOM_SUCCESS) {
        OnReceive(rc, kAssociateAc, buffer, 0);
        break;
      }
      for (uint32_t i = 0; i < accepted_->GetPresentationCount(); ++i) {
        const uint8_t id = accepted_->GetPresentation(i);
        if (const char* abstract = requested_->GetAbstract(id)) accepted_->SetAbstract(id, abstract);
      }
      OnReceive(0, kAssociateAc, buffer, 0);
      if (!zp::WindowExists(window)) return;
      OnReceiveAssociateAccept(accepted_);
      if (!zp::WindowExists(window)) return;
      // The titles are copied only after OnReceiveAssociateAccept returns, and only if the
      // endpoint still exists.
      accepted_->SetCalled(requested_->GetCalled());
      accepted_->SetCalling(requested_->GetCalling());
      break;
    }
    case kAssociateRj:
      associated_ = false;
      accepted_->Reset(false);
      OnReceive(0, kAssociateRj, buffer, length);
      // Result, source and reason are bytes 7, 8 and 9 of the whole PDU, laid out as SendShort
      // writes them. A PDU shorter than 10 bytes gets OnReceive but no reject notification.
      if (zp::WindowExists(window) && length >= 10) OnReceiveAssociateReject(buffer[7], buffer[8], buffer[9]);
      break;
    case kPData:
      OnReceive(0, kPData, buffer, length);
      if (zp::WindowExists(window)) ReceivePData(buffer, length);
      break;
    case kReleaseRq:
    case kReleaseRp:
    // Release request, release response and abort all end the association and clear accepted_
    // before notifying. Only the abort reads source and reason, from bytes 8 and 9.
    case kAbort:
      associated_ = false;
      accepted_->Reset(false);
      OnReceive(0, pduType, buffer, length);
      if (!zp::WindowExists(window)) return;
      if (pduType == kReleaseRq) {
        OnReceiveReleaseRequest();
      } else if (pduType == kReleaseRp) {
        OnReceiveReleaseResponse();
      } else if (length >= 10) {
        OnReceiveAbort(buffer[8], buffer[9]);
      }
      break;
    default:
      break;  // unknown PDU types are ignored
  }
}

// Walks the PDV items of one P-DATA-TF, starting after the PDU header. Each fragment is appended
// to the command or data stream, chosen by its control byte. When a fragment is the last one, the
// stream is parsed and delivered. A command without a following data set is delivered alone.
// Otherwise the command waits in receiveCommand_ until its data set's last fragment arrives, and
// both are delivered together.
void ZDicomNet::ReceivePData(uint8_t* buffer, uint32_t length) {
  const uint32_t window = window_;
  if (!OpenStreams(*state_, folder_)) {
    OnReceive(DICOM_ERROR_OPEN, kPData, buffer, length);
    return;
  }
  uint32_t at = zd::net::kPduHeaderSize;
  // Example: at = 6 with item = 10 needs length of at least 20. Its 8 data bytes at offsets 12 to
  // 19 are appended, and at moves to 20. The loop guard also keeps length - at - 4 from wrapping
  // below zero.
  while (at + 6 <= length) {
    const uint32_t item = zd::Load32BE(buffer + at);
    // An item too short for its header, or running past the PDU, ends it.
    if (item < 2 || item > length - at - 4) break;
    const uint8_t id = buffer[at + 4];
    const uint8_t control = buffer[at + 5];
    // Bit 0 of the control byte selects command or data set, and bit 1 marks the last fragment.
    const bool isCommand = (control & 0x01) != 0;
    ZDicomFile& stream = isCommand ? state_->commandStream : state_->dataStream;
    if (!isCommand && state_->dataSpent) {
      Empty(state_->dataStream);
      state_->dataSpent = false;
    }
    // A seek or write failure reports DICOM_ERROR_FILE and drops the rest of this PDU.
    if (!stream.Seek(0, 2) || !stream.Write(buffer + at + 6, item - 2)) {
      OnReceive(DICOM_ERROR_FILE, kPData, buffer, length);
      return;
    }
    at += 4 + item;
    if ((control & 0x02) == 0) continue;
    if (isCommand) {
      // A failed parse reports the error, discards the command and its stream, and goes on with
      // the next item.
      const uint16_t rc = receiveCommand_->LoadDS(&state_->commandStream, GetTS(true, nullptr), false);
      if (rc != DICOM_SUCCESS) {
        OnReceive(rc, kPData, buffer, length);
        receiveCommand_->ResetDS();
        Empty(state_->commandStream);
        if (!zp::WindowExists(window)) return;
        continue;
      }
      uint16_t type = kNoDataSet;
      // The value is read only if the element exists. An absent element is treated like
      // kNoDataSet.
      DICOMELEMENT* e = receiveCommand_->FindFirstElement(nullptr, kDataSetTypeTag, true);
      if (e != nullptr) receiveCommand_->FindGetValue(nullptr, kDataSetTypeTag, &type, 0, 1, 1);
      if (e == nullptr || type == kNoDataSet) {
        ReceiveData(id, receiveCommand_, nullptr);
        if (!zp::WindowExists(window)) return;
        receiveCommand_->ResetDS();
        Empty(state_->commandStream);
      }
      // A command that announces a data set keeps receiveCommand_ and its stream for the data set
      // that follows.
      continue;
    }
    // The last fragment of a data set.
    const char* syntax = accepted_->GetTransfer(id, 0);
    // Without a negotiated syntax the data cannot be parsed. The error is reported, and the stream
    // is marked spent so the next data set starts empty.
    if (syntax == nullptr || *syntax == '\0') {
      OnReceive(DICOM_ERROR_NET_NO_TRANSFER_SYNTAX, kPData, buffer, length);
      state_->dataSpent = true;
      if (!zp::WindowExists(window)) return;
      continue;
    }
    const uint16_t rc = receiveData_->LoadDS(&state_->dataStream, GetTS(false, syntax), false);
    if (rc != DICOM_SUCCESS) {
      OnReceive(rc, kPData, buffer, length);
    } else {
      const std::string ts = UidOf(syntax);
      const std::string sopClass = UidOf(accepted_->GetAbstract(id));
      // The negotiated transfer syntax and the context's abstract syntax are written into the set
      // before delivery. UidOf turns a null abstract into an empty string.
      receiveData_->FindSetValue(nullptr, 0x00020010, ts.c_str(), static_cast<uint32_t>(ts.size()), 0);
      receiveData_->FindSetValue(nullptr, 0x00020002, sopClass.c_str(), static_cast<uint32_t>(sopClass.size()), 0);
      ReceiveData(id, receiveCommand_, receiveData_);
    }
    if (!zp::WindowExists(window)) return;
    // Both sets are reset whether the data set parsed or not.
    receiveData_->ResetDS();
    receiveCommand_->ResetDS();
    // Emptied when the next data set starts: freeing a large file's pages
    // would otherwise hold up the response just queued.
    state_->dataSpent = true;
    Empty(state_->commandStream);
  }
}
