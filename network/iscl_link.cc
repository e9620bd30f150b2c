// network/iscl_link.cc: the secure link's state machine.
#include "network/iscl_link.h"

#include <zdicom/errors.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "network/iscl_crypto.h"

namespace zd::net::iscl {
namespace {

// Key indices are 1-based, from 1 to kKeyCount; 0 is rejected, and StoreKey writes slot index-1.
bool ValidKeyIndex(uint32_t index) { return index >= 1 && index <= kKeyCount; }

int32_t StoreKey(uint64_t* keys, uint32_t index, uint64_t key) {
  if (!ValidKeyIndex(index)) return DICOM_ERROR_PARAMETER;
  keys[index - 1] = key;
  return DICOM_SUCCESS;
}

std::vector<uint8_t> U64Body(uint64_t value) {
  std::vector<uint8_t> body;
  AppendU64(&body, value);
  return body;
}

// The session key as DES key bytes, wiped when it goes out of scope.
struct KeyScope {
  uint8_t bytes[8];
  // Every exit from the scope wipes the bytes, including early returns after a failed DES or MD5
  // call.
  explicit KeyScope(uint64_t key) { KeyBytes(key, bytes); }
  ~KeyScope() { Wipe(bytes, sizeof bytes); }
};

}  // namespace

// alive_ is a shared flag that Guards copy, so code can still check it after a hook has destroyed
// the link.
IsclLink::IsclLink(IsclHooks& hooks) : hooks_(hooks), alive_(std::make_shared<bool>(true)) {}

IsclLink::~IsclLink() {
  *alive_ = false;
  Wipe(mutualKeys_, sizeof mutualKeys_);
  Wipe(encryptKeys_, sizeof encryptKeys_);
  Wipe(&sessionKey_, sizeof sessionKey_);
}

// --- settings

int32_t IsclLink::SetMaxCommBlockLength(uint32_t length) {
  // A value below the minimum falls back to the default and reports a parameter error, so the
  // block length never stays below kMinBlockLength.
  const bool ok = length >= kMinBlockLength;
  maxBlock_ = ok ? length : kDefaultBlockLength;
  // A running link keeps the block length agreed at line check; the new setting takes effect on
  // the next Reset.
  if (state_ == kStateIdle) agreedBlock_ = maxBlock_;
  return ok ? DICOM_SUCCESS : DICOM_ERROR_PARAMETER;
}

int32_t IsclLink::SetMaxMessageLength(uint32_t length) {
  // Values below the minimum are raised to it silently, so the call always succeeds.
  maxMessage_ = std::max(length, kMinMessageLength);
  return DICOM_SUCCESS;
}

int32_t IsclLink::SetMutualAuthAlg(uint32_t algorithm) {
  // Only algorithm 0 exists; mutualAlg_ stays 0 whatever is passed, and other values are only
  // reported as errors.
  mutualAlg_ = 0;
  return algorithm == 0 ? DICOM_SUCCESS : DICOM_ERROR_PARAMETER;
}

int32_t IsclLink::SetDefaultEncryption(uint32_t algorithm) {
  const bool ok = algorithm == kEncryptNone || algorithm == kEncryptDesCbc;
  // An unknown encryption value leaves encryption off; an unknown signing value below falls back
  // to MD5.
  encryption_ = ok ? algorithm : kEncryptNone;
  return ok ? DICOM_SUCCESS : DICOM_ERROR_PARAMETER;
}

int32_t IsclLink::SetDefaultSigning(uint32_t algorithm) {
  const bool ok = algorithm == kSignNone || algorithm == kSignMd5 || algorithm == kSignDesMac;
  signing_ = ok ? algorithm : kSignMd5;
  return ok ? DICOM_SUCCESS : DICOM_ERROR_PARAMETER;
}

int32_t IsclLink::SetAuthData(const uint8_t* data, uint32_t length) {
  // The length is checked before the pointer, so a null pointer with length 0 reports a parameter
  // error.
  if (length < 1 || length > kMaxAuthData) return DICOM_ERROR_PARAMETER;
  if (data == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  authData_.assign(data, data + length);
  return DICOM_SUCCESS;
}

int32_t IsclLink::GetPeerAuthData(uint8_t* buffer, uint32_t* length) const {
  if (length == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  const auto size = static_cast<uint32_t>(peerAuthData_.size());
  // A null buffer asks only for the size, so the caller can allocate and call again.
  if (buffer == nullptr) {
    *length = size;
    return DICOM_SUCCESS;
  }
  // The real size is reported even when the buffer is too small, so a retry can succeed.
  const bool fits = *length >= size;
  *length = size;
  if (!fits) return DICOM_ERROR_PARAMETER;
  if (size != 0) std::memcpy(buffer, peerAuthData_.data(), size);
  return DICOM_SUCCESS;
}

int32_t IsclLink::SetMutualAuthKey(uint32_t index, uint64_t key) { return StoreKey(mutualKeys_, index, key); }

int32_t IsclLink::SetIndexForMutualAuth(uint32_t index) {
  if (!ValidKeyIndex(index)) return DICOM_ERROR_PARAMETER;
  mutualIndex_ = index;
  return DICOM_SUCCESS;
}

int32_t IsclLink::SetEncryptKey(uint32_t index, uint64_t key) { return StoreKey(encryptKeys_, index, key); }

int32_t IsclLink::SetIndexForEncrypt(uint32_t index) {
  // Besides a stored key, the encryption index may ask for a fresh random session key for each
  // message.
  if (!ValidKeyIndex(index) && index != kRandomSessionKeyIndex) return DICOM_ERROR_PARAMETER;
  encryptIndex_ = index;
  return DICOM_SUCCESS;
}

// --- life of a connection

void IsclLink::Reset(bool keepQueue) {
  ++epoch_;
  state_ = kStateIdle;
  established_ = false;
  // Hooks of the old connection no longer count, so Pump is not blocked on the new one.
  hooksRunning_ = 0;
  agreedBlock_ = maxBlock_;
  linkMutualIndex_ = mutualIndex_;
  ownChallenge_ = 0;
  Wipe(&sessionKey_, sizeof sessionKey_);
  std::memset(chain_, 0, sizeof chain_);
  // Swapping with an empty vector frees the buffer's memory as well as its contents.
  std::vector<uint8_t>().swap(input_);
  inputStart_ = 0;
  if (!keepQueue) queue_.clear();
  std::vector<uint8_t>().swap(sending_);
  sendNotice_.reset();
  // Dropping the notices means bytes still written from an old connection no longer report sends.
  noticesQueued_.clear();
  noticeWritten_.reset();
  std::vector<uint8_t>().swap(receiving_);
  receivedPlain_ = 0;
  discardIncoming_ = false;
}

int32_t IsclLink::Start(Role role) {
  // What the application queued while the connection was being made waits
  // for the link.
  Reset(true);
  role_ = role;
  lastError_ = 0;
  peerAuthData_.clear();
  // Peer details from an earlier connection must not show through on this one.
  peerEncryption_ = peerSigning_ = peerLength_ = 0;
  // Without DES and MD5 the link fails at once, closing the connection and reporting through
  // SecureLinkReady.
  if (!CryptoAvailable()) {
    FailHandshake(DICOM_ERROR_NET_SECURE_LINK, false);
    return DICOM_ERROR_NET_SECURE_LINK;
  }
  if (role == Role::kResponder) {
    state_ = kWaitLineCheck;
    return DICOM_SUCCESS;
  }
  // While the write runs, kSendingLineCheck maps to no expected code in Handshake, so any packet
  // that arrives in that window fails the handshake.
  state_ = kSendingLineCheck;
  try {
    // The initiator proposes its own maximum block length; the responder may only lower it.
    Write(kLineCheckRequest, kStatusOk, LineCheckBody(maxBlock_));
  } catch (const std::bad_alloc&) {
    FailHandshake(DICOM_ERROR_MEMORY, false);
    return DICOM_ERROR_MEMORY;
  }
  state_ = kWaitLineCheckResponse;
  return DICOM_SUCCESS;
}

void IsclLink::Stop() { Reset(); }

void IsclLink::Write(uint32_t code, uint32_t status, const uint8_t* data, size_t length) {
  const std::vector<uint8_t> packet = BuildPacket(code, status, data, length);
  hooks_.WritePacket(packet.data(), static_cast<uint32_t>(packet.size()));
}

bool IsclLink::AfterHook(const Guard& guard, uint32_t expected) {
  // Returns true only when the link still exists and the hook left the state as it was; the
  // decrement balances the count held while the hook ran.
  if (!Valid(this, guard)) return false;
  --hooksRunning_;
  if (state_ == expected) return true;
  // A packet that came while the hook ran ended this step.
  if (state_ == kEstablished) Pump();
  return false;
}

void IsclLink::MemoryFailure() {
  lastError_ = DICOM_ERROR_MEMORY;
  // Read before Reset clears established_, because it decides which hook reports the failure.
  const bool wasEstablished = established_;
  const Guard guard = Hold();
  Reset();
  hooks_.CloseConnection(false);
  // CloseConnection may destroy the link, so nothing more is touched if it did.
  if (!*guard.alive) return;
  if (wasEstablished) {
    hooks_.ReceiveFailed(DICOM_ERROR_MEMORY, 0);
  } else {
    hooks_.SecureLinkReady(DICOM_ERROR_MEMORY);
  }
}

// --- receiving

void IsclLink::Feed(const uint8_t* data, size_t length) {
  // An idle link ignores bytes, and so does any call with no data.
  if (state_ == kStateIdle || data == nullptr || length == 0) return;
  const Guard guard = Hold();
  try {
    // New bytes go at the end; inputStart_ marks the first byte not yet taken.
    input_.insert(input_.end(), data, data + length);
    // Packets are copied out before they are handled: a hook may feed more
    // bytes (a nested message loop), which land behind these and are taken
    // in order by whichever loop gets to them.
    while (Valid(this, guard)) {
      const size_t available = input_.size() - inputStart_;
      if (available < kHeaderSize) break;
      const Packet header = ReadHeader(input_.data() + inputStart_);
      // The claimed length is checked as soon as the header is complete, before any payload is
      // waited for, so a huge claim never grows the buffer.
      if (header.length > MaxDataLength(header.code, agreedBlock_, maxMessage_)) {
        Oversized();
        return;
      }
      // The sum is formed in size_t, so a header length near 2^32 cannot wrap.
      const size_t total = kHeaderSize + size_t{header.length};
      if (available < total) break;
      // The packet gets its own copy because a nested Feed may grow input_ and move its storage.
      std::vector<uint8_t> packet(input_.begin() + inputStart_, input_.begin() + inputStart_ + total);
      inputStart_ += total;
      // A fully consumed buffer is emptied instead of erased from the front.
      if (inputStart_ == input_.size()) {
        input_.clear();
        inputStart_ = 0;
      }
      hooks_.ReceivedPacket(DICOM_SUCCESS, packet.data(), static_cast<uint32_t>(total));
    }
    // Compacts only once the consumed prefix is at least half the buffer: 60 of 100 bytes taken
    // erases those 60, which keeps the cost of erasing spread out.
    if (Valid(this, guard) && inputStart_ != 0 && inputStart_ >= input_.size() / 2) {
      input_.erase(input_.begin(), input_.begin() + inputStart_);
      inputStart_ = 0;
    }
  } catch (const std::bad_alloc&) {
    // The link may have been destroyed by a hook, so failure is handled only while it still
    // exists.
    if (Valid(this, guard)) MemoryFailure();
  }
}

void IsclLink::Oversized() {
  // A peer's length claim is never allocated: the stream cannot be followed
  // past this packet, so the connection ends here.
  lastError_ = DICOM_ERROR_ISCL_LENGTH;
  const bool wasEstablished = established_;
  const Guard guard = Hold();
  Reset();
  // The application first hears of the bad packet itself, then the connection closes.
  hooks_.ReceivedPacket(DICOM_ERROR_ISCL_LENGTH, nullptr, 0);
  if (!*guard.alive) return;
  hooks_.CloseConnection(false);
  if (!*guard.alive) return;
  if (!wasEstablished) {
    hooks_.SecureLinkReady(DICOM_ERROR_ISCL_LENGTH);
    return;
  }
  hooks_.ReceiveFailed(DICOM_ERROR_ISCL_LENGTH, 0);
  // Once established, a failed receive is followed by an abort notice, provided the link survived
  // ReceiveFailed.
  if (*guard.alive) hooks_.ReceiveAbort();
}

void IsclLink::HandlePacket(const uint8_t* bytes, uint32_t length) {
  // Packets left from a connection that has since been reset are ignored.
  if (state_ == kStateIdle) return;
  const Guard guard = Hold();
  try {
    Packet p;
    // A packet that does not parse is treated as a length error.
    if (!ParsePacket(bytes, length, &p)) {
      Unexpected(DICOM_ERROR_ISCL_LENGTH);
    } else if (hooksRunning_ > 0) {
      // Came in while this side was between two steps.
      Unexpected(DICOM_ERROR_ISCL_UNEXPECTED_PACKET);
    } else if (!established_) {
      Handshake(p);
    } else {
      DataPhase(p);
    }
  } catch (const std::bad_alloc&) {
    if (Valid(this, guard)) MemoryFailure();
  }
}

// --- handshake

void IsclLink::FailHandshake(int32_t error, bool afterQueued) {
  lastError_ = error;
  const Guard guard = Hold();
  Reset();
  hooks_.CloseConnection(afterQueued);
  if (*guard.alive) hooks_.SecureLinkReady(error);
}

void IsclLink::Handshake(const Packet& p) {
  // A disconnect request is accepted in any handshake state: it is answered, then the handshake
  // fails as refused by the peer.
  if (p.code == kDisconnectRequest) {
    Write(kDisconnectResponse, kStatusOk);
    FailHandshake(DICOM_ERROR_ISCL_PEER_REFUSED, true);
    return;
  }
  // Each waiting state expects one code; the sending and answering states expect none, so any
  // packet arriving in them fails the handshake.
  uint32_t expected = 0;
  switch (state_) {
    case kWaitLineCheck: expected = kLineCheckRequest; break;
    case kWaitAuthRequest: expected = kAuthRequest; break;
    case kWaitPass1: expected = kAuthPass1; break;
    case kWaitPass3: expected = kAuthPass3; break;
    case kWaitLineCheckResponse: expected = kLineCheckResponse; break;
    case kWaitAuthResponse: expected = kAuthResponse; break;
    case kWaitPass2: expected = kAuthPass2; break;
    case kWaitCompletion: expected = kAuthComplete; break;
    default: break;
  }
  if (expected == 0 || p.code != expected) {
    FailHandshake(DICOM_ERROR_ISCL_UNEXPECTED_PACKET, false);
    return;
  }
  switch (state_) {
    case kWaitLineCheck: ResponderLineCheck(p); break;
    case kWaitAuthRequest: ResponderAuthRequest(p); break;
    case kWaitPass1: ResponderPass1(p); break;
    case kWaitPass3: ResponderPass3(p); break;
    case kWaitLineCheckResponse: InitiatorLineCheck(p); break;
    case kWaitAuthResponse: InitiatorAuthResponse(p); break;
    case kWaitPass2: InitiatorPass2(p); break;
    case kWaitCompletion:
      // A refused completion ends the handshake as refused by the peer.
      if (p.status != kStatusOk) {
        FailHandshake(DICOM_ERROR_ISCL_PEER_REFUSED, false);
      } else {
        Establish();
      }
      break;
    default: break;
  }
}

void IsclLink::ResponderLineCheck(const Packet& p) {
  state_ = kAnsweringLineCheck;
  uint32_t block = 0;
  int32_t error = ReadLineCheck(p, &block);
  // A tiny block would cut messages into a flood of packets.
  if (error == DICOM_SUCCESS && block < kMinBlockLength) error = DICOM_ERROR_ISCL_LENGTH;
  if (error != DICOM_SUCCESS) {
    Write(kLineCheckResponse, kStatusRefused, LineCheckRefusalBody());
    FailHandshake(error, true);
    return;
  }
  // The smaller of the two wins: a proposal of 32768 against our 16384 gives 16384, which the
  // response returns for the initiator to adopt.
  agreedBlock_ = std::min(block, maxBlock_);
  Write(kLineCheckResponse, kStatusOk, LineCheckBody(agreedBlock_));
  state_ = kWaitAuthRequest;
}

void IsclLink::ResponderAuthRequest(const Packet& p) {
  state_ = kAnsweringAuthRequest;
  AuthRequest request;
  int32_t error = ReadAuthRequest(p, &request);
  if (error == DICOM_SUCCESS &&
      (p.status != kStatusOk || request.algorithm != mutualAlg_ || !ValidKeyIndex(request.keyIndex))) {
    error = DICOM_ERROR_ISCL_AUTH_REQUEST_REFUSED;
  }
  if (error != DICOM_SUCCESS) {
    Write(kAuthResponse, kStatusRefused);
    FailHandshake(error, true);
    return;
  }
  peerAuthData_ = std::move(request.authData);
  // The responder authenticates with the key index the initiator chose, not with its own
  // mutualIndex_.
  linkMutualIndex_ = request.keyIndex;
  Write(kAuthResponse, kStatusOk, authData_);
  state_ = kWaitPass1;
}

// On failure FailHandshake has already run, so a caller that gets false only returns.
bool IsclLink::PassValue(const Packet& p, int32_t refusedError, uint64_t* value) {
  if (p.status != kStatusOk) {
    FailHandshake(refusedError, false);
    return false;
  }
  // A pass value must be exactly 8 bytes.
  if (p.length != 8 || !ReadU64(p, 0, value)) {
    FailHandshake(DICOM_ERROR_ISCL_LENGTH, false);
    return false;
  }
  return true;
}

void IsclLink::ResponderPass1(const Packet& p) {
  uint64_t challenge = 0;
  if (!PassValue(p, DICOM_ERROR_ISCL_PEER_REFUSED, &challenge)) return;
  state_ = kAnsweringPass1;
  const Guard guard = Hold();
  // The key is taken once so both hooks work with the same value.
  const uint64_t key = MutualKey();
  uint64_t answer = 0, own = 0;
  // Starts nonzero, so only a hook that returns 0 counts as success.
  int32_t result = 1;
  const auto call = [&] { return hooks_.InternalAuthenticate(challenge, &answer, key); };
  // CallHook returns false when the link is gone or the state moved on during the hook; nothing
  // more is done then.
  if (!CallHook(guard, kAnsweringPass1, &result, call)) return;
  // Our own challenge is made only after the initiator's challenge has been answered.
  if (result == 0) {
    if (!CallHook(guard, kAnsweringPass1, &result, [&] { return hooks_.GetChallenge(&own, key); })) return;
  }
  if (result != 0) {
    Write(kAuthPass2, kStatusRefused);
    return FailHandshake(DICOM_ERROR_ISCL_CHALLENGE, true);
  }
  // Kept so the answer in pass 3 can be checked against it.
  ownChallenge_ = own;
  std::vector<uint8_t> body = U64Body(answer);
  AppendU64(&body, own);
  // Pass 2 body: our answer, then our challenge, 16 bytes in all.
  Write(kAuthPass2, kStatusOk, body);
  state_ = kWaitPass3;
}

void IsclLink::ResponderPass3(const Packet& p) {
  uint64_t answer = 0;
  if (!PassValue(p, DICOM_ERROR_ISCL_PASS_REFUSED, &answer)) return;
  state_ = kCompleting;
  const Guard guard = Hold();
  int32_t result = 1;
  // Checks the initiator's answer to the challenge sent in pass 2.
  const auto call = [&] { return hooks_.ExternalAuthenticate(ownChallenge_, answer, MutualKey()); };
  if (!CallHook(guard, kCompleting, &result, call)) return;
  if (result != 0) {
    // The initiator's answer is wrong: its pass 3 is refused.
    Write(kAuthComplete, kStatusRefused);
    return FailHandshake(DICOM_ERROR_ISCL_PASS_REFUSED, true);
  }
  Write(kAuthComplete, kStatusOk);
  Establish();
}

void IsclLink::InitiatorLineCheck(const Packet& p) {
  uint32_t block = 0;
  // The agreed block must lie between kMinBlockLength and our maximum, because the responder may
  // only lower the proposal.
  if (p.status != kStatusOk) return FailHandshake(DICOM_ERROR_ISCL_PEER_REFUSED, false);
  const int32_t error = ReadLineCheck(p, &block);
  if (error != DICOM_SUCCESS) return FailHandshake(error, false);
  if (block > maxBlock_) return FailHandshake(DICOM_ERROR_ISCL_BLOCK_LENGTH, false);
  if (block < kMinBlockLength) return FailHandshake(DICOM_ERROR_ISCL_LENGTH, false);
  agreedBlock_ = block;
  state_ = kSendingAuthRequest;
  // The initiator must have authentication data set before it can send the auth request.
  if (authData_.empty()) return FailHandshake(DICOM_ERROR_ISCL_LENGTH, false);
  linkMutualIndex_ = mutualIndex_;
  Write(kAuthRequest, kStatusOk, AuthRequestBody(mutualAlg_, mutualIndex_, authData_.data(), authData_.size()));
  state_ = kWaitAuthResponse;
}

void IsclLink::InitiatorAuthResponse(const Packet& p) {
  if (p.status != kStatusOk) return FailHandshake(DICOM_ERROR_ISCL_AUTH_RESPONSE_REFUSED, false);
  // The peer's authentication data is capped at kMaxAuthData.
  if (p.length > kMaxAuthData) return FailHandshake(DICOM_ERROR_ISCL_LENGTH, false);
  peerAuthData_.assign(p.data, p.data + p.length);
  state_ = kSendingPass1;
  const Guard guard = Hold();
  uint64_t challenge = 0;
  int32_t result = 1;
  if (!CallHook(guard, kSendingPass1, &result, [&] { return hooks_.GetChallenge(&challenge, MutualKey()); })) return;
  if (result != 0) {
    Write(kAuthPass1, kStatusRefused);
    return FailHandshake(DICOM_ERROR_ISCL_CHALLENGE, true);
  }
  ownChallenge_ = challenge;
  Write(kAuthPass1, kStatusOk, U64Body(challenge));
  state_ = kWaitPass2;
}

void IsclLink::InitiatorPass2(const Packet& p) {
  uint64_t answer = 0, challenge = 0;
  if (p.status != kStatusOk) return FailHandshake(DICOM_ERROR_ISCL_PASS_REFUSED, false);
  // Pass 2 carries the answer at offset 0 and the responder's challenge at offset 8.
  if (p.length != 16 || !ReadU64(p, 0, &answer) || !ReadU64(p, 8, &challenge)) {
    return FailHandshake(DICOM_ERROR_ISCL_LENGTH, false);
  }
  state_ = kSendingPass3;
  const Guard guard = Hold();
  const uint64_t key = MutualKey();
  int32_t result = 1;
  // The responder's answer is checked first; only then is the responder's challenge answered.
  const auto call = [&] { return hooks_.ExternalAuthenticate(ownChallenge_, answer, key); };
  if (!CallHook(guard, kSendingPass3, &result, call)) return;
  uint64_t ours = 0;
  if (result == 0) {
    const auto call = [&] { return hooks_.InternalAuthenticate(challenge, &ours, key); };
    if (!CallHook(guard, kSendingPass3, &result, call)) return;
  }
  if (result != 0) {
    Write(kAuthPass3, kStatusRefused);
    return FailHandshake(DICOM_ERROR_ISCL_CHALLENGE, true);
  }
  Write(kAuthPass3, kStatusOk, U64Body(ours));
  // The initiator is established only when the responder's completion packet arrives.
  state_ = kWaitCompletion;
}

void IsclLink::Establish() {
  state_ = kEstablished;
  established_ = true;
  const Guard guard = Hold();
  hooks_.SecureLinkReady(DICOM_SUCCESS);
  // Messages queued during the handshake go out now, provided the ready hook left the link alive.
  if (Valid(this, guard)) Pump();
}

// --- transfers

void IsclLink::DataPhase(const Packet& p) {
  switch (p.code) {
    case kThrough: {
      std::vector<uint8_t> data(p.data, p.data + p.length);
      hooks_.ReceivedThrough(data.data(), p.length);
      return;
    }
    // A disconnect request is answered in any data state; the link then resets and closes.
    case kDisconnectRequest:
      state_ = kAnsweringDisconnect;
      Write(kDisconnectResponse, kStatusOk);
      Reset();
      hooks_.CloseConnection(true);
      return;
    case kDisconnectResponse:
      // A disconnect response counts only after our own request; otherwise it falls through and is
      // unexpected.
      if (state_ != kDisconnecting) break;
      Reset();
      hooks_.CloseConnection(false);
      return;
    default: break;
  }
  // Leaving: what the peer still had in flight no longer matters.
  if (state_ == kDisconnecting) return;
  // After a line reset, a message we were sending is dropped as refused; otherwise the link
  // returns to established and sends from the queue.
  if (p.code == kLineReset) {
    // The peer abandoned the exchange in progress.
    DropIncoming();
    if (sendNotice_) return DropOutgoing(DICOM_ERROR_ISCL_PEER_REFUSED);
    state_ = kEstablished;
    return Pump();
  }
  switch (state_) {
    case kEstablished:
      if (p.code == kTransmitRequest) return AcceptTransmission(p);
      break;
    case kWaitTransmitResponse:
      if (p.code == kTransmitResponse) return TransmitResponse(p);
      if (p.code == kTransmitRequest) {
        // Both sides asked at once. The accepting side goes first: it waits
        // for its answer, and the connecting side puts its message back.
        if (role_ == Role::kInitiator) return;
        sendNotice_->dropped = true;
        queue_.push_front({Kind::kPdu, std::move(sending_)});
        sending_.clear();
        sendNotice_.reset();
        state_ = kEstablished;
        return AcceptTransmission(p);
      }
      break;
    case kWaitRandomResponse:
      if (p.code == kRandomResponse) return RandomResponse(p);
      break;
    case kWaitRandom:
      if (p.code == kRandomRequest) return ReceiveRandom(p);
      break;
    case kReceivingData:
      if (p.code == kMessageBlock) return ReceiveBlock(p);
      break;
    case kWaitCode:
      if (p.code == kMessageCode) return CheckCode(p);
      break;
    default: break;
  }
  // Any other code is out of sequence for the current state.
  Unexpected(DICOM_ERROR_ISCL_UNEXPECTED_PACKET);
}

void IsclLink::Unexpected(int32_t error) {
  // Before establishment, every error ends the handshake.
  if (!established_) return FailHandshake(error, false);
  // The message in progress is lost either way: the association cannot go
  // on in order.
  lastError_ = error;
  const Guard guard = Hold();
  DropIncoming();
  if (sendNotice_) {
    const std::shared_ptr<SendNotice> notice = std::move(sendNotice_);
    // Marked dropped so PacketWritten does not report the message as sent later.
    notice->dropped = true;
    const std::vector<uint8_t> message = std::move(sending_);
    sending_.clear();
    state_ = kEstablished;
    hooks_.Sent(error, notice->firstByte, notice->length, message.data());
    if (!Valid(this, guard)) return;
  }
  state_ = kEstablished;
  hooks_.ReceiveAbort();
  if (Valid(this, guard)) Pump();
}

void IsclLink::AcceptTransmission(const Packet& p) {
  TransmitRequest request;
  if (ReadTransmitRequest(p, &request) != DICOM_SUCCESS) return RefuseTransmission(DICOM_ERROR_ISCL_LENGTH);
  // The peer's values are recorded even when the request is refused.
  peerEncryption_ = request.encryption;
  peerSigning_ = request.signing;
  peerLength_ = request.length;
  // There is no negotiation: the peer's algorithms must equal our defaults.
  if (request.encryption != encryption_ || request.signing != signing_) {
    return RefuseTransmission(DICOM_ERROR_ISCL_TRANSMISSION_REFUSED);
  }
  const bool indexOk = ValidKeyIndex(request.keyIndex) || request.keyIndex == kRandomSessionKeyIndex;
  if (!indexOk || request.length == 0 || request.length > maxMessage_ ||
      (request.encryption == kEncryptDesCbc && request.length % kDesBlock != 0)) {
    return RefuseTransmission(DICOM_ERROR_ISCL_LENGTH);
  }
  recvRequest_ = request;
  DropIncoming();
  // Grown as blocks arrive: the announced length is only a claim.
  receiving_.reserve(std::min<size_t>(request.length, size_t{1} << 22));
  std::vector<uint8_t> body;
  // The response echoes the accepted length, which the sender compares with its request.
  AppendU32(&body, request.length);
  Write(kTransmitResponse, kStatusOk, body);
  if (request.keyIndex == kRandomSessionKeyIndex) {
    state_ = kWaitRandom;
  } else {
    // The index was checked above, so keyIndex - 1 is a valid slot.
    sessionKey_ = encryptKeys_[request.keyIndex - 1];
    state_ = kReceivingData;
  }
}

void IsclLink::RefuseTransmission(int32_t error) {
  lastError_ = error;
  // The state stays established, so the next request from the peer can still be accepted.
  Write(kTransmitResponse, kStatusRefused);
}

void IsclLink::ReceiveRandom(const Packet& p) {
  uint64_t random = 0;
  int32_t error = DICOM_SUCCESS;
  if (p.status != kStatusOk) {
    error = DICOM_ERROR_ISCL_PEER_REFUSED;
  } else if (p.length != 8 || !ReadU64(p, 0, &random)) {
    error = DICOM_ERROR_ISCL_LENGTH;
  } else {
    const Guard guard = Hold();
    uint64_t key = 0;
    int32_t result = 1;
    // The session key is the random number answered under the mutual key, the same derivation the
    // sender uses in TransmitResponse.
    const auto call = [&] { return hooks_.InternalAuthenticate(random, &key, MutualKey()); };
    if (!CallHook(guard, kWaitRandom, &result, call)) return;
    if (result == 0) {
      sessionKey_ = key;
      Wipe(&key, sizeof key);
      Write(kRandomResponse, kStatusOk);
      state_ = kReceivingData;
      return;
    }
    error = DICOM_ERROR_ISCL_CHALLENGE;
  }
  lastError_ = error;
  // No refusal is sent when the peer itself refused.
  if (error != DICOM_ERROR_ISCL_PEER_REFUSED) Write(kRandomResponse, kStatusRefused);
  DropIncoming();
  state_ = kEstablished;
  Pump();
}

void IsclLink::ReceiveBlock(const Packet& p) {
  // The block must fit in what is left of the announced length; a larger block is out of sequence.
  if (p.length > recvRequest_.length - receiving_.size()) return Unexpected(DICOM_ERROR_ISCL_LENGTH);
  receiving_.insert(receiving_.end(), p.data, p.data + p.length);
  // Only an exact fill completes the message.
  if (receiving_.size() == recvRequest_.length) FinishIncoming();
}

void IsclLink::FinishIncoming() {
  size_t plain = receiving_.size();
  bool ok = true;
  // chain_ carries over from earlier messages and serves both directions, so each side's DES
  // operations must run in the same order.
  if (recvRequest_.encryption == kEncryptDesCbc) {
    const KeyScope key(sessionKey_);
    ok = DesCbcDecrypt(key.bytes, chain_, receiving_.data(), receiving_.size(), receiving_.data()) &&
         Unpad(receiving_.data(), receiving_.size(), &plain) && plain != 0;
  }
  if (!ok) {
    lastError_ = DICOM_ERROR_ISCL_DECRYPT;
    const uint32_t length = recvRequest_.length;
    DropIncoming();
    // A signed message still has its code coming; waiting for it in discard mode keeps the
    // chaining value in step.
    if (recvRequest_.signing != kSignNone) {
      // Its code is still on the way: take it to keep in step, then drop it.
      discardIncoming_ = true;
      state_ = kWaitCode;
    } else {
      state_ = kEstablished;
    }
    const Guard guard = Hold();
    hooks_.ReceiveFailed(DICOM_ERROR_ISCL_DECRYPT, length);
    // Sends resume only if the link is back to established and not waiting for a code.
    if (Valid(this, guard) && state_ == kEstablished) Pump();
    return;
  }
  receivedPlain_ = plain;
  if (recvRequest_.signing == kSignNone) return Deliver();
  state_ = kWaitCode;
}

bool IsclLink::MakeCode(const TransmitRequest& algorithms, const uint8_t* plain, size_t length, uint8_t chain[8],
                        std::vector<uint8_t>* code) const {
  // The code is computed over the plaintext: MD5 needs no key, while the DES-MAC uses the session
  // key.
  const KeyScope key(sessionKey_);
  uint8_t signature[kMd5Size];
  size_t size = 0;
  if (algorithms.signing == kSignMd5) {
    if (!Md5(plain, length, signature)) return false;
    size = kMd5Size;
  } else if (algorithms.signing == kSignDesMac) {
    if (!DesMac(key.bytes, plain, length, signature)) return false;
    size = kDesBlock;
  } else {
    return false;
  }
  if (algorithms.encryption != kEncryptDesCbc) {
    code->assign(signature, signature + size);
    return true;
  }
  *code = Pad(signature, size);
  return DesCbcEncrypt(key.bytes, chain, code->data(), code->size(), code->data());
}

void IsclLink::CheckCode(const Packet& p) {
  uint8_t chain[kDesBlock];
  // MakeCode must start from the chaining value the sender used for the code, so it works on a
  // copy taken before chain_ moves on.
  std::memcpy(chain, chain_, sizeof chain);
  // The sender's chaining value now ends with the code's last block.
  if (recvRequest_.encryption == kEncryptDesCbc && p.length >= kDesBlock && p.length % kDesBlock == 0) {
    std::memcpy(chain_, p.data + p.length - kDesBlock, kDesBlock);
  }
  // A discarded message still advanced chain_ above, so the next message decrypts in step.
  if (discardIncoming_) {
    DropIncoming();
    state_ = kEstablished;
    return Pump();
  }
  std::vector<uint8_t> expected;
  const bool match = MakeCode(recvRequest_, receiving_.data(), receivedPlain_, chain, &expected) &&
                     expected.size() == p.length && SameBytes(expected.data(), p.data, p.length);
  if (match) return Deliver();
  lastError_ = DICOM_ERROR_ISCL_MAC_MISMATCH;
  // The length reported is the plaintext length.
  const auto length = static_cast<uint32_t>(receivedPlain_);
  DropIncoming();
  state_ = kEstablished;
  const Guard guard = Hold();
  hooks_.ReceiveFailed(DICOM_ERROR_ISCL_MAC_MISMATCH, length);
  if (!Valid(this, guard)) return;
  hooks_.ReceiveAbort();
  if (Valid(this, guard)) Pump();
}

void IsclLink::Deliver() {
  std::vector<uint8_t> pdu = std::move(receiving_);
  // Cuts the padding off: the buffer held the decrypted text including its padding.
  pdu.resize(receivedPlain_);
  DropIncoming();
  state_ = kEstablished;
  const Guard guard = Hold();
  hooks_.ReceivedPdu(pdu.data(), static_cast<uint32_t>(pdu.size()));
  if (Valid(this, guard)) Pump();
}

void IsclLink::DropIncoming() {
  std::vector<uint8_t>().swap(receiving_);
  receivedPlain_ = 0;
  discardIncoming_ = false;
}

// --- sending

int32_t IsclLink::QueuePdu(const uint8_t* pdu, uint32_t length) {
  // The padded message must still have a 32-bit length.
  if (pdu == nullptr || length == 0 || length > UINT32_MAX - kDesBlock) return DICOM_ERROR_PARAMETER;
  try {
    queue_.push_back({Kind::kPdu, std::vector<uint8_t>(pdu, pdu + length)});
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

int32_t IsclLink::QueueThrough(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return DICOM_ERROR_PARAMETER;
  try {
    queue_.push_back({Kind::kThrough, std::vector<uint8_t>(data, data + length)});
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

int32_t IsclLink::QueueDisconnect() {
  if (state_ == kStateIdle) return DICOM_ERROR_NET_NOT_CONNECTED;
  try {
    queue_.push_back({Kind::kDisconnect, {}});
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

void IsclLink::Pump() {
  const Guard guard = Hold();
  try {
    // Sends only while established and idle, with no hook running; one message exchange is in
    // progress at a time.
    while (Valid(this, guard) && established_ && state_ == kEstablished && hooksRunning_ == 0 && !queue_.empty()) {
      Outgoing item = std::move(queue_.front());
      queue_.pop_front();
      if (item.kind == Kind::kThrough) {
        // Through data needs no exchange, so the loop goes on to the next item.
        Write(kThrough, kStatusOk, item.data);
        continue;
      }
      if (item.kind == Kind::kDisconnect) {
        Write(kDisconnectRequest, kStatusOk);
        // Nothing more is sent after a disconnect request.
        state_ = kDisconnecting;
        return;
      }
      sending_ = std::move(item.data);
      auto notice = std::make_shared<SendNotice>();
      // QueuePdu rejects empty messages, so there is always a first byte to read.
      notice->firstByte = sending_[0];
      notice->length = static_cast<uint32_t>(sending_.size());
      // With DES the peer is told the padded length: 100 bytes become 104, and 104 become 112.
      notice->encryptedLength = encryption_ == kEncryptDesCbc ? PaddedLength(sending_.size()) : sending_.size();
      notice->signing = signing_ != kSignNone;
      sendRequest_ = {encryption_, encryptIndex_, signing_, static_cast<uint32_t>(notice->encryptedLength)};
      sendNotice_ = notice;
      // The same notice is queued for PacketWritten, which matches it to transmit requests in the
      // order they are written.
      noticesQueued_.push_back(std::move(notice));
      state_ = kWaitTransmitResponse;
      Write(kTransmitRequest, kStatusOk, TransmitRequestBody(sendRequest_));
      return;
    }
  } catch (const std::bad_alloc&) {
    if (Valid(this, guard)) MemoryFailure();
  }
}

void IsclLink::TransmitResponse(const Packet& p) {
  uint32_t accepted = 0;
  // Any refusal or mismatch drops the message and reports it through Sent.
  if (p.status != kStatusOk) return DropOutgoing(DICOM_ERROR_ISCL_PEER_REFUSED);
  if (p.length != 4 || !ReadU32(p, 0, &accepted)) return DropOutgoing(DICOM_ERROR_ISCL_LENGTH);
  if (accepted != sendRequest_.length) return DropOutgoing(DICOM_ERROR_ISCL_TRANSMISSION_LENGTH);
  if (sendRequest_.keyIndex != kRandomSessionKeyIndex) {
    sessionKey_ = encryptKeys_[sendRequest_.keyIndex - 1];
    return SendBody();
  }
  // A fresh session key: a random number, turned into the key under the
  // shared authentication key on both sides.
  state_ = kMakingSessionKey;
  const Guard guard = Hold();
  uint64_t random = 0, key = 0;
  int32_t result = 1;
  // A random number from GetChallenge is turned into the key under the mutual key; the receiver
  // repeats this with the random number sent below.
  if (!CallHook(guard, kMakingSessionKey, &result, [&] { return hooks_.GetChallenge(&random, MutualKey()); })) return;
  if (result == 0) {
    const auto call = [&] { return hooks_.InternalAuthenticate(random, &key, MutualKey()); };
    if (!CallHook(guard, kMakingSessionKey, &result, call)) return;
  }
  if (result != 0) {
    // The refusal lets a receiver waiting in kWaitRandom leave that state.
    Write(kRandomRequest, kStatusRefused);
    return DropOutgoing(DICOM_ERROR_ISCL_CHALLENGE);
  }
  sessionKey_ = key;
  Wipe(&key, sizeof key);
  Write(kRandomRequest, kStatusOk, U64Body(random));
  state_ = kWaitRandomResponse;
}

void IsclLink::RandomResponse(const Packet& p) {
  if (p.status != kStatusOk) return DropOutgoing(DICOM_ERROR_ISCL_PEER_REFUSED);
  SendBody();
}

void IsclLink::SendBody() {
  state_ = kSendingData;
  std::vector<uint8_t> cipher;
  const uint8_t* body = sending_.data();
  size_t size = sending_.size();
  std::vector<uint8_t> code;
  bool ok = true;
  if (sendRequest_.encryption == kEncryptDesCbc) {
    const KeyScope key(sessionKey_);
    cipher = Pad(sending_.data(), sending_.size());
    // A padded copy is encrypted, advancing chain_ so the code and the next message follow on.
    ok = DesCbcEncrypt(key.bytes, chain_, cipher.data(), cipher.size(), cipher.data());
    body = cipher.data();
    size = cipher.size();
  }
  if (ok && sendRequest_.signing != kSignNone) {
    // The code is made from the plaintext; when encrypted it continues chain_ from the body's last
    // block.
    ok = MakeCode(sendRequest_, sending_.data(), sending_.size(), chain_, &code);
  }
  if (!ok) {
    // Nothing of the message went out: tell the waiting peer to move on.
    Write(kLineReset, kStatusOk);
    return DropOutgoing(DICOM_ERROR_NET_SECURE_LINK);
  }
  // Cut into packets of the agreed size: 40000 bytes at 16384 go as 16384, 16384 and 7232.
  for (size_t offset = 0; offset < size; offset += agreedBlock_) {
    Write(kMessageBlock, kStatusOk, body + offset, std::min<size_t>(agreedBlock_, size - offset));
  }
  if (!code.empty()) {
    state_ = kSendingCode;
    Write(kMessageCode, kStatusOk, code);
  }
  // Kept for the send notification until the socket has taken the message.
  sendNotice_->message = std::move(sending_);
  sending_.clear();
  sendNotice_.reset();
  state_ = kEstablished;
  Pump();
}

void IsclLink::DropOutgoing(int32_t error) {
  lastError_ = error;
  SendNotice notice;
  if (sendNotice_) {
    notice = *sendNotice_;
    // The dropped flag reaches every shared copy, including one held by PacketWritten.
    sendNotice_->dropped = true;
    sendNotice_.reset();
  }
  const std::vector<uint8_t> message = std::move(sending_);
  sending_.clear();
  state_ = kEstablished;
  const Guard guard = Hold();
  // A null pointer is passed when there are no message bytes to show.
  hooks_.Sent(error, notice.firstByte, notice.length, message.empty() ? nullptr : message.data());
  if (Valid(this, guard)) Pump();
}

void IsclLink::PacketWritten(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length < kHeaderSize) return;
  const Packet header = ReadHeader(packet);
  switch (header.code) {
    case kTransmitRequest:
      // Cleared first so later block counts never go to an earlier message's notice.
      noticeWritten_.reset();
      if (!noticesQueued_.empty()) {
        noticeWritten_ = std::move(noticesQueued_.front());
        noticesQueued_.pop_front();
      }
      break;
    case kMessageBlock: {
      if (!noticeWritten_) break;
      noticeWritten_->counted += header.length;
      // Unsigned messages finish on the last block: with encryptedLength 104 and blocks of 64, the
      // count reaches 64 and then 104, and only then is Sent reported.
      if (noticeWritten_->signing || noticeWritten_->counted < noticeWritten_->encryptedLength) break;
      const std::shared_ptr<SendNotice> notice = std::move(noticeWritten_);
      // A dropped message was already reported with an error, so it is not reported again.
      if (!notice->dropped) hooks_.Sent(DICOM_SUCCESS, notice->firstByte, notice->length, notice->message.data());
      break;
    }
    case kMessageCode: {
      if (!noticeWritten_) break;
      const std::shared_ptr<SendNotice> notice = std::move(noticeWritten_);
      if (!notice->dropped) hooks_.Sent(DICOM_SUCCESS, notice->firstByte, notice->length, notice->message.data());
      break;
    }
    case kThrough:
      // The first data byte is reported, or 0 when the packet carries none.
      hooks_.SentThrough(DICOM_SUCCESS, length > kHeaderSize ? packet[kHeaderSize] : 0, header.length);
      break;
    default: break;
  }
}

}  // namespace zd::net::iscl
