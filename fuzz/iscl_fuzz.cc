// Arbitrary bytes from a peer into the secure-link engine, in each role and
// at several points of a link: reassembly, every packet's parsing, the
// handshake, transfers, decryption and code checks. Whatever the engine
// writes in answer goes to a well-behaved peer engine, and back.
//
// Byte 0 picks the scenario, byte 1 the size of each read (0: one read):
//   0 connecting side, fresh           1 accepting side, line check sent
//   2 established (DES-CBC, MD5)        3 established (no cipher, MD5)
//   4 established, a message under a random session key being received
//   5 established, waiting for the answer to our transmission request
//   6 established (DES-CBC, DES-MAC), 168-byte blocks
#include <zdicom/errors.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "network/iscl_crypto.h"
#include "network/iscl_link.h"

namespace {

namespace iscl = zd::net::iscl;
using iscl::IsclLink;

class Side : public iscl::IsclHooks {
 public:
  Side() : link(*this) {
    static const uint8_t kAuth[] = {'f', 'u', 'z', 'z'};
    link.SetAuthData(kAuth, sizeof kAuth);
    link.SetMutualAuthKey(1, 0x0123456789ABCDEFull);
    for (uint32_t i = 1; i <= 8; ++i) link.SetEncryptKey(i, 0x0101010101010101ull * (i + 1));
  }
  IsclLink link;
  std::deque<std::vector<uint8_t>> outbox;
  uint64_t counter = 1;

  void WritePacket(const uint8_t* packet, uint32_t length) override {
    if (outbox.size() < 4096) outbox.emplace_back(packet, packet + length);
  }
  void ReceivedPacket(int32_t error, uint8_t* packet, uint32_t length) override {
    if (error == 0) link.HandlePacket(packet, length);
  }
  // Deterministic challenges keep runs reproducible.
  int32_t GetChallenge(uint64_t* challenge, uint64_t) override {
    *challenge = counter++ * 0x9E3779B97F4A7C15ull;
    return 0;
  }
  int32_t InternalAuthenticate(uint64_t challenge, uint64_t* answer, uint64_t key) override {
    return iscl::DefaultAnswer(challenge, answer, key);
  }
  int32_t ExternalAuthenticate(uint64_t challenge, uint64_t answer, uint64_t key) override {
    return iscl::DefaultCheck(challenge, answer, key);
  }
  void SecureLinkReady(int32_t) override {}
  void ReceivedPdu(uint8_t* pdu, uint32_t length) override {
    // Read every byte handed over.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + pdu[i]);
  }
  void ReceivedThrough(uint8_t* data, uint32_t length) override { ReceivedPdu(data, length); }
  void Sent(int32_t, uint8_t, uint32_t, const uint8_t*) override {}
  void SentThrough(int32_t, uint8_t, uint32_t) override {}
  void ReceiveFailed(int32_t, uint32_t) override {}
  void ReceiveAbort() override {}
  void CloseConnection(bool) override {}
};

// Moves `from`'s packets to `to` (or drops them when `to` is null).
void Flush(Side& from, Side* to) {
  while (!from.outbox.empty()) {
    std::vector<uint8_t> packet = std::move(from.outbox.front());
    from.outbox.pop_front();
    from.link.PacketWritten(packet.data(), packet.size());
    if (to != nullptr) to->link.Feed(packet.data(), packet.size());
  }
}

void Exchange(Side& a, Side& b) {
  for (int i = 0; i < 64 && !(a.outbox.empty() && b.outbox.empty()); ++i) {
    Flush(a, &b);
    Flush(b, &a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || !iscl::CryptoAvailable()) return 0;
  const uint8_t scenario = data[0] % 7;
  const size_t chunk = data[1];
  data += 2;
  size -= 2;

  Side acceptor, connector;
  Side* target = &connector;
  Side* peer = &acceptor;
  static const uint8_t kMessage[40] = {4, 0, 0, 0, 0, 34, 1, 3};
  if (scenario == 0) {
    connector.link.Start(IsclLink::Role::kResponder);
    peer = nullptr;
  } else if (scenario == 1) {
    acceptor.link.Start(IsclLink::Role::kInitiator);
    target = &acceptor;
    peer = nullptr;
  } else {
    for (IsclLink* l : {&acceptor.link, &connector.link}) {
      l->SetDefaultEncryption(scenario == 3 ? 0 : 4626);
      l->SetDefaultSigning(scenario == 6 ? 16385 : 5185);
      if (scenario == 4) l->SetIndexForEncrypt(16);
      if (scenario == 6) l->SetMaxCommBlockLength(168);
    }
    connector.link.Start(IsclLink::Role::kResponder);
    acceptor.link.Start(IsclLink::Role::kInitiator);
    Exchange(acceptor, connector);
    if (scenario == 4) {
      // The acceptor's request is answered; its random number is not sent on.
      acceptor.link.QueuePdu(kMessage, sizeof kMessage);
      acceptor.link.Pump();
      Flush(acceptor, &connector);
      Flush(connector, nullptr);
    } else if (scenario == 5) {
      connector.link.QueuePdu(kMessage, sizeof kMessage);
      connector.link.Pump();
      Flush(connector, nullptr);
    }
  }

  if (chunk == 0) {
    target->link.Feed(data, size);
  } else {
    for (size_t i = 0; i < size; i += chunk) target->link.Feed(data + i, std::min(chunk, size - i));
  }
  if (peer != nullptr) {
    Exchange(*target, *peer);
  } else {
    Flush(*target, nullptr);
  }
  return 0;
}
