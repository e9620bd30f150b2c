// network/iscl_link.h: the secure link's protocol engine, without I/O.
//
// The link checks the line, authenticates both sides with 64-bit challenges
// under shared DES keys, then carries each DICOM PDU as one message,
// DES-encrypted and followed by its authentication code; clear through-mode
// data can travel beside them. The endpoint moves the bytes and implements
// the hooks; the engine decides what goes out and what is delivered.
//
//   IsclLink link(hooks);                     // settings live as long as the link
//   link.SetAuthData(data, n);
//   link.Start(IsclLink::Role::kInitiator);   // the accepting side checks the line
//   link.Feed(bytes, n);                      // whatever the socket read
//   link.QueuePdu(pdu, n); link.Pump();       // sent once the link is established
//   link.PacketWritten(packet, n);            // each packet the socket took whole
//
// Reentrancy: hooks may call back into the link (queue, pump, feed, stop) and
// may destroy it; the engine re-checks itself after every hook.
#ifndef ZDICOM_NETWORK_ISCL_LINK_H
#define ZDICOM_NETWORK_ISCL_LINK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "network/iscl_packet.h"

namespace zd::net::iscl {

// Link states as GetStatus reports them.
enum : uint32_t {
  kStateIdle = 0,  // not started, or closed
  // Connecting side (responder).
  kWaitLineCheck = 1,
  kAnsweringLineCheck = 2,
  kWaitAuthRequest = 3,
  kAnsweringAuthRequest = 4,
  kWaitPass1 = 5,
  kAnsweringPass1 = 6,
  kWaitPass3 = 7,
  kCompleting = 8,
  // A transfer in progress.
  kWaitTransmitResponse = 11,
  kSendingData = 12,
  kSendingCode = 14,
  kMakingSessionKey = 15,
  kWaitRandomResponse = 16,
  kWaitRandom = 22,
  kReceivingData = 24,
  kWaitCode = 25,
  kDisconnecting = 33,
  kAnsweringDisconnect = 34,
  // Accepting side (initiator).
  kSendingLineCheck = 49,
  kWaitLineCheckResponse = 50,
  kSendingAuthRequest = 51,
  kWaitAuthResponse = 52,
  kSendingPass1 = 53,
  kWaitPass2 = 54,
  kSendingPass3 = 55,
  kWaitCompletion = 56,
  kEstablished = 57,
};

inline constexpr uint32_t kDefaultBlockLength = 8160;
inline constexpr uint32_t kMinBlockLength = 168;
inline constexpr uint32_t kMinMessageLength = 128;
// The largest PDU the endpoint takes when it announced no limit (64 MiB of
// body and its 6-byte header), with room for the padding.
inline constexpr uint32_t kDefaultMessageLength = (64u << 20) + 16;
inline constexpr uint32_t kKeyCount = 8;
inline constexpr uint32_t kRandomSessionKeyIndex = 16;

// What the engine needs from its endpoint.
class IsclHooks {
 public:
  virtual ~IsclHooks() = default;
  // Queue one whole packet for the socket; hand it back to PacketWritten
  // once it has been written completely.
  virtual void WritePacket(const uint8_t* packet, uint32_t length) = 0;
  // Each packet reassembled by Feed (error 0), or a refused one (error, no
  // packet). The endpoint's packet notification runs here and passes good
  // packets on to HandlePacket.
  virtual void ReceivedPacket(int32_t error, uint8_t* packet, uint32_t length) = 0;
  // The challenge operations; each returns 0 for success.
  virtual int32_t GetChallenge(uint64_t* challenge, uint64_t key) = 0;
  virtual int32_t InternalAuthenticate(uint64_t challenge, uint64_t* answer, uint64_t key) = 0;
  virtual int32_t ExternalAuthenticate(uint64_t challenge, uint64_t answer, uint64_t key) = 0;
  // The handshake's outcome: 0 once established, else the error (the
  // connection has been closed already).
  virtual void SecureLinkReady(int32_t error) = 0;
  // A DICOM PDU, complete, decrypted and verified.
  virtual void ReceivedPdu(uint8_t* pdu, uint32_t length) = 0;
  virtual void ReceivedThrough(uint8_t* data, uint32_t length) = 0;
  // A queued PDU went out (error 0) or was dropped (error); `pdu` is the
  // message as queued, valid during the call.
  virtual void Sent(int32_t error, uint8_t firstByte, uint32_t length, const uint8_t* pdu) = 0;
  virtual void SentThrough(int32_t error, uint8_t firstByte, uint32_t length) = 0;
  // A message from the peer was lost: its length as announced.
  virtual void ReceiveFailed(int32_t error, uint32_t length) = 0;
  // The exchange of PDUs cannot go on in order (source 0, reason 65).
  virtual void ReceiveAbort() = 0;
  // Close the socket; `afterQueued`: once the packets queued so far are out.
  virtual void CloseConnection(bool afterQueued) = 0;
};

class IsclLink {
 public:
  // The connecting side answers (responder); the accepting side leads.
  enum class Role { kResponder, kInitiator };

  explicit IsclLink(IsclHooks& hooks);
  ~IsclLink();
  IsclLink(const IsclLink&) = delete;
  IsclLink& operator=(const IsclLink&) = delete;

  // --- inputs
  // A new connection: clears what an earlier one left except the queue
  // (settings stay). The initiator sends the line check. Fails with
  // DICOM_ERROR_NET_SECURE_LINK, already reported through the hooks, when
  // DES is not available. Call it before feeding the connection's bytes.
  int32_t Start(Role role);
  // The socket was closed: drops the queue and every transfer, no hooks.
  void Stop();
  // Bytes read from the socket, in order.
  void Feed(const uint8_t* data, size_t length);
  // One whole packet, as ReceivedPacket gave it.
  void HandlePacket(const uint8_t* packet, uint32_t length);
  // Queued copies; sent in order once the link is established, by Pump.
  int32_t QueuePdu(const uint8_t* pdu, uint32_t length);
  int32_t QueueThrough(const uint8_t* data, uint32_t length);
  int32_t QueueDisconnect();
  // Starts the next queued item when the link is idle.
  void Pump();
  void PacketWritten(const uint8_t* packet, size_t length);

  // --- settings (each returns 0 or DICOM_ERROR_PARAMETER unless noted)
  int32_t SetMaxCommBlockLength(uint32_t length);  // below 168: 8160 and 9
  uint32_t GetCommBlockLength() const { return agreedBlock_; }
  uint32_t GetMaxCommBlockLength() const { return maxBlock_; }
  int32_t SetMaxMessageLength(uint32_t length);  // below 128 becomes 128
  uint32_t GetMaxMessageLength() const { return maxMessage_; }
  int32_t SetMutualAuthAlg(uint32_t algorithm);  // 0 only
  uint32_t GetMutualAuthAlg() const { return mutualAlg_; }
  int32_t SetDefaultEncryption(uint32_t algorithm);  // else 0 and 9
  int32_t SetDefaultSigning(uint32_t algorithm);     // else 5185 and 9
  uint32_t GetDefaultEncryption() const { return encryption_; }
  uint32_t GetDefaultSigning() const { return signing_; }
  uint32_t GetPeerEncryption() const { return peerEncryption_; }
  uint32_t GetPeerMAC() const { return peerSigning_; }
  uint32_t GetPeerRequestedMessageLength() const { return peerLength_; }
  int32_t SetAuthData(const uint8_t* data, uint32_t length);  // 1 to 128 bytes
  // Null buffer: the length only; a short buffer: 9 with the length needed.
  int32_t GetPeerAuthData(uint8_t* buffer, uint32_t* length) const;
  int32_t SetMutualAuthKey(uint32_t index, uint64_t key);  // 1 to 8
  int32_t SetIndexForMutualAuth(uint32_t index);
  uint32_t GetIndexForMutualAuth() const { return mutualIndex_; }
  int32_t SetEncryptKey(uint32_t index, uint64_t key);
  int32_t SetIndexForEncrypt(uint32_t index);  // 1 to 8, or 16: a random key per message
  uint32_t GetIndexForEncrypt() const { return encryptIndex_; }

  // --- state
  uint32_t GetStatus() const { return state_; }
  bool IsEstablished() const { return established_; }
  int32_t GetLastError() const { return lastError_; }
  bool IsQueueEmpty() const { return queue_.empty(); }

 private:
  enum class Kind : uint8_t { kThrough = 1, kPdu = 2, kDisconnect = 3 };
  struct Outgoing {
    Kind kind;
    std::vector<uint8_t> data;
  };
  // One message's send notification, matched to its packets as they are written.
  struct SendNotice {
    uint8_t firstByte = 0;
    uint32_t length = 0;
    uint64_t encryptedLength = 0;
    uint64_t counted = 0;
    bool signing = false;
    bool dropped = false;
    std::vector<uint8_t> message;  // from the last block queued until notified
  };
  // Lets a caller notice that a hook destroyed, stopped or restarted the link.
  struct Guard {
    std::shared_ptr<bool> alive;
    uint64_t epoch;
  };
  Guard Hold() const { return {alive_, epoch_}; }
  static bool Valid(const IsclLink* link, const Guard& guard) {
    return *guard.alive && link->epoch_ == guard.epoch;
  }

  void Write(uint32_t code, uint32_t status, const uint8_t* data = nullptr, size_t length = 0);
  void Write(uint32_t code, uint32_t status, const std::vector<uint8_t>& data) {
    Write(code, status, data.data(), data.size());
  }
  void Reset(bool keepQueue = false);
  // After a challenge hook: false when the step must end here (the link is
  // gone, restarted, or a packet that came meanwhile moved it on).
  bool AfterHook(const Guard& guard, uint32_t expected);
  // Runs one challenge hook with the link marked as between two steps.
  template <class Call>
  bool CallHook(const Guard& guard, uint32_t expected, int32_t* result, Call call) {
    ++hooksRunning_;
    *result = call();
    return AfterHook(guard, expected);
  }
  void MemoryFailure();
  uint64_t MutualKey() const { return mutualKeys_[linkMutualIndex_ - 1]; }

  // Handshake.
  void Handshake(const Packet& p);
  void ResponderLineCheck(const Packet& p);
  void ResponderAuthRequest(const Packet& p);
  // A pass packet's 8-byte value; false once the handshake has failed.
  bool PassValue(const Packet& p, int32_t refusedError, uint64_t* value);
  void ResponderPass1(const Packet& p);
  void ResponderPass3(const Packet& p);
  void InitiatorLineCheck(const Packet& p);
  void InitiatorAuthResponse(const Packet& p);
  void InitiatorPass2(const Packet& p);
  void Establish();
  // Closes and reports a failed handshake; `afterQueued` lets a refusal
  // written just before it go out first.
  void FailHandshake(int32_t error, bool afterQueued);

  // Transfers.
  void DataPhase(const Packet& p);
  void AcceptTransmission(const Packet& p);
  void RefuseTransmission(int32_t error);
  void ReceiveRandom(const Packet& p);
  void ReceiveBlock(const Packet& p);
  void FinishIncoming();
  void CheckCode(const Packet& p);
  void Deliver();
  void DropIncoming();
  void TransmitResponse(const Packet& p);
  void RandomResponse(const Packet& p);
  void SendBody();
  void DropOutgoing(int32_t error);
  // Computes the code that follows a message under the session key.
  bool MakeCode(const TransmitRequest& algorithms, const uint8_t* plain, size_t length, uint8_t chain[8],
                std::vector<uint8_t>* code) const;
  // An unexpected packet, or one that came while a hook ran.
  void Unexpected(int32_t error);
  void Oversized();

  IsclHooks& hooks_;
  std::shared_ptr<bool> alive_;
  uint64_t epoch_ = 0;
  Role role_ = Role::kResponder;

  // Settings.
  uint32_t maxBlock_ = kDefaultBlockLength;
  uint32_t maxMessage_ = kDefaultMessageLength;
  uint32_t mutualAlg_ = 0;
  uint32_t encryption_ = kEncryptDesCbc;
  uint32_t signing_ = kSignMd5;
  std::vector<uint8_t> authData_;
  uint64_t mutualKeys_[kKeyCount] = {};
  uint64_t encryptKeys_[kKeyCount] = {};
  uint32_t mutualIndex_ = 1;
  uint32_t encryptIndex_ = 1;

  // Connection.
  uint32_t state_ = kStateIdle;
  bool established_ = false;
  int32_t lastError_ = 0;
  int hooksRunning_ = 0;
  uint32_t agreedBlock_ = kDefaultBlockLength;
  uint32_t linkMutualIndex_ = 1;
  std::vector<uint8_t> peerAuthData_;
  uint64_t ownChallenge_ = 0;
  uint32_t peerEncryption_ = 0;
  uint32_t peerSigning_ = 0;
  uint32_t peerLength_ = 0;
  uint64_t sessionKey_ = 0;
  uint8_t chain_[8] = {};
  std::vector<uint8_t> input_;  // bytes fed and not yet taken as packets
  size_t inputStart_ = 0;

  std::deque<Outgoing> queue_;
  std::vector<uint8_t> sending_;  // the message in transit
  TransmitRequest sendRequest_;
  std::shared_ptr<SendNotice> sendNotice_;
  std::deque<std::shared_ptr<SendNotice>> noticesQueued_;  // transmission requests not yet written
  std::shared_ptr<SendNotice> noticeWritten_;              // the one whose packets are being written

  TransmitRequest recvRequest_;
  std::vector<uint8_t> receiving_;
  size_t receivedPlain_ = 0;
  bool discardIncoming_ = false;
};

}  // namespace zd::net::iscl

#endif
