// The secure-link engine: two engines wired back to back in memory (no
// sockets), through the handshake, messages under each cipher and code,
// through mode, disconnection, and the failures a peer can cause.
#include <zdicom/errors.h>

#include "network/iscl_crypto.h"
#include "network/iscl_link.h"
#include "network/iscl_packet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace iscl = zd::net::iscl;
using iscl::IsclLink;
using Bytes = std::vector<uint8_t>;
using Notice = std::tuple<int32_t, uint8_t, uint32_t>;

// The mutual-authentication key that every Side puts in slot 1, so two Sides authenticate unless a
// test changes one.
constexpr uint64_t kSharedKey = 0x0123456789ABCDEFull;

// Builds a deterministic test payload where byte i is seed + 7·i mod 256. For example, Message(3,
// 1) gives {1, 8, 15}. Different seeds let the tests tell messages apart.
Bytes Message(size_t n, uint8_t seed) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(seed + i * 7);
  return m;
}

// Reads the packet code from the header of a whole packet.
uint32_t CodeOf(const Bytes& packet) { return iscl::ReadHeader(packet.data()).code; }

// One side of the link: records every hook, uses the default challenge
// operations unless a test swaps one.
class Side : public iscl::IsclHooks {
 public:
  // The link is built with this Side as its hooks, so every notification it raises lands in this
  // Side's records.
  explicit Side(const char* authData) : link(*this) { Configure(link, authData); }
  // Authentication data is the C string without its terminator. Encryption slots 1 to 8 each get a
  // different key, for example slot 2 gets 0x2222222222222222.
  static void Configure(IsclLink& l, const char* authData) {
    l.SetAuthData(reinterpret_cast<const uint8_t*>(authData), static_cast<uint32_t>(strlen(authData)));
    l.SetMutualAuthKey(1, kSharedKey);
    for (uint32_t i = 1; i <= 8; ++i) l.SetEncryptKey(i, 0x1111111111111111ull * i);
  }

  IsclLink link;
  IsclLink* target = &link;  // the link the wire drives; null once gone
  std::deque<Bytes> outbox;  // written and not yet on the wire
  // The header code of each written packet, in write order, kept even after the wire has taken the
  // packet out of the outbox.
  std::vector<uint32_t> written;
  std::vector<Bytes> pdus, through;
  std::vector<Notice> sent, sentThrough;
  std::vector<Bytes> sentPdus;
  // Holds pairs of (error, length) from ReceiveFailed. For example, {113, 100} is a 100-byte
  // message whose check failed.
  std::vector<std::pair<int32_t, uint32_t>> receiveFailed;
  std::vector<int32_t> ready, packetErrors;
  int aborts = 0;
  bool closed = false;
  // The InternalAuthenticate behaviour. Tests swap it to refuse, or to feed packets from inside
  // the hook.
  std::function<int32_t(uint64_t, uint64_t*, uint64_t)> answer = [](uint64_t c, uint64_t* a, uint64_t k) {
    return iscl::DefaultAnswer(c, a, k);
  };

  // Only copies the packet. Nothing reaches the peer until a Wire steps it across.
  void WritePacket(const uint8_t* packet, uint32_t length) override {
    outbox.emplace_back(packet, packet + length);
    written.push_back(iscl::ReadHeader(packet).code);
  }
  // The link reassembles a packet from Feed calls and hands it here. This hook must pass it back
  // to HandlePacket, or the packet is never processed. Packets with framing errors are recorded
  // and not passed on.
  void ReceivedPacket(int32_t error, uint8_t* packet, uint32_t length) override {
    if (error != 0) {
      packetErrors.push_back(error);
      return;
    }
    target->HandlePacket(packet, length);
  }
  int32_t GetChallenge(uint64_t* challenge, uint64_t key) override { return iscl::DefaultChallenge(challenge, key); }
  int32_t InternalAuthenticate(uint64_t challenge, uint64_t* out, uint64_t key) override {
    return answer(challenge, out, key);
  }
  int32_t ExternalAuthenticate(uint64_t challenge, uint64_t given, uint64_t key) override {
    return iscl::DefaultCheck(challenge, given, key);
  }
  void SecureLinkReady(int32_t error) override { ready.push_back(error); }
  void ReceivedPdu(uint8_t* pdu, uint32_t length) override { pdus.emplace_back(pdu, pdu + length); }
  void ReceivedThrough(uint8_t* data, uint32_t length) override { through.emplace_back(data, data + length); }
  void Sent(int32_t error, uint8_t first, uint32_t length, const uint8_t* pdu) override {
    sent.emplace_back(error, first, length);
    sentPdus.emplace_back(pdu, pdu + length);
  }
  void SentThrough(int32_t error, uint8_t first, uint32_t length) override {
    sentThrough.emplace_back(error, first, length);
  }
  void ReceiveFailed(int32_t error, uint32_t length) override { receiveFailed.emplace_back(error, length); }
  void ReceiveAbort() override { ++aborts; }
  // With afterQueued false, unsent packets are dropped, like a socket closed at once. With true,
  // the outbox keeps draining, so a final refusal can still reach the peer.
  void CloseConnection(bool afterQueued) override {
    closed = true;
    if (!afterQueued) outbox.clear();
  }
};

// Moves packets both ways until both sides are quiet. `chunk` cuts the byte
// stream into reads of that size (0: one read per packet); `tamper` may
// change a packet on its way from `a` to `b`.
struct Wire {
  // When nonzero, each packet is fed in pieces of this size. For example, chunk 5 feeds a 12-byte
  // packet as reads of 5, 5 and 2 bytes.
  size_t chunk = 0;
  std::function<void(Bytes&)> tamper;
  // Holds packets after tampering, so tests inspect exactly what b received.
  std::vector<Bytes> fromA;  // what went from a to b

  // For each packet, the sender's link is first told the socket took it, which is what triggers
  // send notices. The packet is then tampered if it goes from a, and fed to the receiver. The loop
  // also picks up packets the sender writes in reaction to PacketWritten. Feeding stops at once if
  // the receiver's link disappears mid-packet.
  void Step(Side& from, Side& to, bool isA) {
    while (!from.outbox.empty()) {
      Bytes packet = std::move(from.outbox.front());
      from.outbox.pop_front();
      if (from.target != nullptr) from.target->PacketWritten(packet.data(), packet.size());
      if (isA) {
        if (tamper) tamper(packet);
        fromA.push_back(packet);
      }
      const size_t step = chunk == 0 ? packet.size() : chunk;
      for (size_t i = 0; i < packet.size() && to.target != nullptr; i += step) {
        to.target->Feed(packet.data() + i, std::min(step, packet.size() - i));
      }
    }
  }
  // Alternates directions until both outboxes are empty. The guard caps the rounds at 10000 so a
  // link that keeps answering cannot hang the test.
  void Run(Side& a, Side& b) {
    for (int guard = 0; guard < 10000 && !(a.outbox.empty() && b.outbox.empty()); ++guard) {
      Step(a, b, true);
      Step(b, a, false);
    }
  }
};

// An established pair: the accepting side (initiator) and the connecting side.
struct Pair {
  Side acceptor{"acceptor"};
  Side connector{"connector"};
  Wire wire;

  // Both links start before any packet moves. Run then carries the whole handshake, including any
  // refusals and closes.
  void Connect() {
    ASSERT_EQ(connector.link.Start(IsclLink::Role::kResponder), 0);
    ASSERT_EQ(acceptor.link.Start(IsclLink::Role::kInitiator), 0);
    wire.Run(acceptor, connector);
  }
  // Requires exactly one readiness notice with error 0 on each side.
  void Establish() {
    Connect();
    ASSERT_EQ(acceptor.ready, std::vector<int32_t>{0});
    ASSERT_EQ(connector.ready, std::vector<int32_t>{0});
  }
  // Pump is needed: QueuePdu only queues, and Pump lets the link start writing the queued message.
  void Send(Side& from, const Bytes& pdu) {
    ASSERT_EQ(from.link.QueuePdu(pdu.data(), static_cast<uint32_t>(pdu.size())), 0);
    from.link.Pump();
    wire.Run(acceptor, connector);
  }
  // Applies the same setting to both links, since several settings must agree on both ends for
  // messages to pass.
  void Both(const std::function<void(IsclLink&)>& f) {
    f(acceptor.link);
    f(connector.link);
  }
};

TEST(IsclLink, HandshakeAgreesTheSmallerBlockAndExchangesAuthData) {
  // Runs twice so that each side in turn has the smaller 4000 limit. The other side keeps the 8160
  // default, which Settings shows.
  for (const bool acceptorSmaller : {false, true}) {
    Pair pair;
    pair.wire.chunk = 5;  // packets reassembled from small reads
    (acceptorSmaller ? pair.acceptor : pair.connector).link.SetMaxCommBlockLength(4000);
    pair.Establish();
    for (Side* side : {&pair.acceptor, &pair.connector}) {
      EXPECT_EQ(side->link.GetStatus(), iscl::kEstablished);
      EXPECT_TRUE(side->link.IsEstablished());
      // Both sides settle on 4000 whichever side asked for it, so the agreed length is the smaller
      // of the two.
      EXPECT_EQ(side->link.GetCommBlockLength(), 4000u);
      EXPECT_FALSE(side->closed);
    }
    uint8_t buffer[16];
    uint32_t length = 0;
    // A null buffer only reports the length: 9, the length of "connector".
    EXPECT_EQ(pair.acceptor.link.GetPeerAuthData(nullptr, &length), 0);
    EXPECT_EQ(length, 9u);
    length = 4;
    // A 4-byte buffer is too small. The call fails, but it still writes the needed length back.
    EXPECT_EQ(pair.acceptor.link.GetPeerAuthData(buffer, &length), DICOM_ERROR_PARAMETER);
    EXPECT_EQ(length, 9u);
    length = sizeof buffer;
    ASSERT_EQ(pair.acceptor.link.GetPeerAuthData(buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, buffer + length), "connector");
    length = sizeof buffer;
    ASSERT_EQ(pair.connector.link.GetPeerAuthData(buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, buffer + length), "acceptor");
  }
}

TEST(IsclLink, MessagesUnderEachCipherCodeAndKey) {
  struct Case {
    uint32_t encryption, signing, keyIndex;
  };
  std::vector<Case> cases;
  // The cases are 2 encryption values × 3 signing values × 2 key indices, 12 in all.
  for (uint32_t e : {0u, 4626u})
    for (uint32_t s : {0u, 5185u, 16385u})
      for (uint32_t k : {3u, 16u}) cases.push_back({e, s, k});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "encryption " << c.encryption << " signing " << c.signing << " key "
                                    << c.keyIndex);
    Pair pair;
    pair.wire.chunk = 7;  // reads that cut packets anywhere
    // The connector's 168-byte limit becomes the agreed length, so the 500-byte messages must be
    // split into several blocks.
    pair.connector.link.SetMaxCommBlockLength(168);
    pair.Both([&](IsclLink& l) {
      ASSERT_EQ(l.SetDefaultEncryption(c.encryption), 0);
      ASSERT_EQ(l.SetDefaultSigning(c.signing), 0);
      ASSERT_EQ(l.SetIndexForEncrypt(c.keyIndex), 0);
    });
    pair.Establish();
    // Several messages each way: the chaining value runs on through them.
    std::vector<Bytes> toConnector, toAcceptor;
    // Each round sends n bytes to the connector and n + 3 bytes back. The last message to the
    // connector has 500 bytes.
    for (size_t n : {1u, 8u, 10u, 500u}) {
      toConnector.push_back(Message(n, static_cast<uint8_t>(n)));
      pair.Send(pair.acceptor, toConnector.back());
      toAcceptor.push_back(Message(n + 3, static_cast<uint8_t>(n + 100)));
      pair.Send(pair.connector, toAcceptor.back());
    }
    EXPECT_EQ(pair.connector.pdus, toConnector);
    EXPECT_EQ(pair.acceptor.pdus, toAcceptor);
    ASSERT_EQ(pair.acceptor.sent.size(), toConnector.size());
    for (size_t i = 0; i < toConnector.size(); ++i) {
      EXPECT_EQ(pair.acceptor.sent[i], Notice(0, toConnector[i][0], toConnector[i].size()));
    }
    EXPECT_EQ(pair.connector.link.GetPeerEncryption(), c.encryption);
    EXPECT_EQ(pair.connector.link.GetPeerMAC(), c.signing);
    // Reports the length of the last request the connector received: 500, or the padded length
    // when encrypting.
    EXPECT_EQ(pair.connector.link.GetPeerRequestedMessageLength(),
              c.encryption ? iscl::PaddedLength(500) : 500u);

    // On the wire: blocks within the agreed length, the code's size, and no
    // clear text when encrypting.
    const Bytes& last = toConnector.back();
    size_t blockBytes = 0;
    bool sawCode = false;
    for (const Bytes& p : pair.wire.fromA) {
      const iscl::Packet h = iscl::ReadHeader(p.data());
      if (h.code == iscl::kMessageBlock) {
        EXPECT_LE(h.length, 168u);
        blockBytes += h.length;
      }
      if (h.code == iscl::kMessageCode) {
        sawCode = true;
        // Signing 5185 gives a 16-byte code and the other nonzero codes give 8 bytes. When
        // encrypting, the code is padded too.
        const uint32_t signature = c.signing == 5185 ? 16 : 8;
        EXPECT_EQ(h.length, c.encryption ? iscl::PaddedLength(signature) : signature);
      }
      if (c.encryption != 0 && h.code == iscl::kMessageBlock && h.length >= 40) {
        // Bytes 8 to 40 of the last message must not appear in clear inside any encrypted block of
        // 40 bytes or more.
        EXPECT_EQ(std::search(p.begin(), p.end(), last.begin() + 8, last.begin() + 40), p.end());
      }
    }
    size_t expectedBytes = 0;
    // Block payloads must add up exactly to the sum of message lengths, each padded when
    // encrypting. So splitting adds no bytes and loses none.
    for (const Bytes& m : toConnector) expectedBytes += c.encryption ? iscl::PaddedLength(m.size()) : m.size();
    EXPECT_EQ(blockBytes, expectedBytes);
    EXPECT_EQ(sawCode, c.signing != 0);
  }
}

TEST(IsclLink, ShortMessagesGoOutAsSixteenEncryptedBytes) {
  // Both 10 and 8 bytes are expected to become a 16-byte request and 16 block bytes. So an 8-byte
  // message still gains padding.
  for (size_t n : {10u, 8u}) {
    Pair pair;
    pair.Both([](IsclLink& l) { l.SetDefaultEncryption(4626); });
    pair.Establish();
    // Drops the handshake packets, so only this message's packets are counted.
    pair.wire.fromA.clear();
    const Bytes m = Message(n, 1);
    pair.Send(pair.acceptor, m);
    uint32_t requested = 0, blockBytes = 0;
    for (const Bytes& p : pair.wire.fromA) {
      iscl::Packet view;
      ASSERT_TRUE(iscl::ParsePacket(p.data(), p.size(), &view));
      if (view.code == iscl::kTransmitRequest) {
        // Takes the requested message length from the transmit request with ReadU32 at offset 12.
        ASSERT_TRUE(iscl::ReadU32(view, 12, &requested));
      }
      if (view.code == iscl::kMessageBlock) blockBytes += view.length;
    }
    EXPECT_EQ(requested, 16u) << n;
    EXPECT_EQ(blockBytes, 16u) << n;
    EXPECT_EQ(pair.connector.pdus, std::vector<Bytes>{m});
  }
}

TEST(IsclLink, TheChainingValueRunsFromMessageToMessage) {
  // The same message twice under the same fixed key enciphers differently.
  Pair pair;
  pair.Both([](IsclLink& l) { l.SetDefaultEncryption(4626); });
  pair.Establish();
  const Bytes m = Message(24, 3);
  pair.Send(pair.acceptor, m);
  pair.Send(pair.acceptor, m);
  std::vector<Bytes> blocks;
  for (const Bytes& p : pair.wire.fromA) {
    if (CodeOf(p) == iscl::kMessageBlock) blocks.emplace_back(p.begin() + iscl::kHeaderSize, p.end());
  }
  // Both 24-byte messages fit in one block each under the default block length, so there are
  // exactly two blocks to compare.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0], blocks[1]);
  EXPECT_EQ(pair.connector.pdus, (std::vector<Bytes>{m, m}));
}

TEST(IsclLink, QueuedMessagesGoOutOneAfterAnother) {
  Pair pair;
  // A message queued before the link exists waits for it.
  const Bytes first = Message(300, 10), second = Message(20, 200);
  ASSERT_EQ(pair.acceptor.link.QueuePdu(first.data(), 300), 0);
  ASSERT_EQ(pair.acceptor.link.QueuePdu(second.data(), 20), 0);
  // Before the link is established, Pump writes nothing and the messages stay queued.
  pair.acceptor.link.Pump();
  EXPECT_TRUE(pair.acceptor.outbox.empty());
  pair.Establish();
  EXPECT_EQ(pair.connector.pdus, (std::vector<Bytes>{first, second}));
  EXPECT_EQ(pair.acceptor.sent, (std::vector<Notice>{{0, first[0], 300}, {0, second[0], 20}}));
  // The second request goes out only after the first message's code.
  std::vector<uint32_t> codes;
  // Keeps only requests and codes. With no signing set, the default signing still produces a code
  // for each message.
  for (uint32_t code : pair.acceptor.written) {
    if (code == iscl::kTransmitRequest || code == iscl::kMessageCode) codes.push_back(code);
  }
  EXPECT_EQ(codes, (std::vector<uint32_t>{iscl::kTransmitRequest, iscl::kMessageCode, iscl::kTransmitRequest,
                                          iscl::kMessageCode}));
  // After the second message is sent, the queue is empty.
  EXPECT_TRUE(pair.acceptor.link.IsQueueEmpty());
}

TEST(IsclLink, SendNoticesFollowTheSocketNotTheQueue) {
  // Runs without a code and with one, so the notice timing is checked both when the message ends
  // on a block and when it ends on a code.
  for (const uint32_t signing : {0u, 5185u}) {
    Pair pair;
    pair.Both([&](IsclLink& l) { l.SetDefaultSigning(signing); });
    pair.Establish();
    const Bytes m = Message(400, 5);
    ASSERT_EQ(pair.acceptor.link.QueuePdu(m.data(), 400), 0);
    pair.acceptor.link.Pump();
    // Moves one direction only, with no loop, so the test can look at the state between steps.
    pair.wire.Step(pair.acceptor, pair.connector, true);   // the transmission request
    pair.wire.Step(pair.connector, pair.acceptor, false);  // its response: the message is queued
    // The message packets are now written but still in the outbox, which stands for the socket not
    // having taken them.
    EXPECT_GE(pair.acceptor.outbox.size(), 1u);
    EXPECT_TRUE(pair.acceptor.sent.empty()) << "reported before the socket took it";
    // This step calls PacketWritten on the message packets, and only then does the send notice
    // appear.
    pair.wire.Step(pair.acceptor, pair.connector, true);
    EXPECT_EQ(pair.acceptor.sent, std::vector<Notice>{Notice(0, m[0], 400)});
    // The notice also carries the PDU, so the sender can match it to what it queued.
    EXPECT_EQ(pair.acceptor.sentPdus, std::vector<Bytes>{m});
    EXPECT_EQ(pair.connector.pdus, std::vector<Bytes>{m});
  }
}

TEST(IsclLink, BothSidesSendingAtOnce) {
  Pair pair;
  // Both links choose encryption key index 16, which Settings shows is accepted for choosing.
  pair.Both([](IsclLink& l) { l.SetIndexForEncrypt(16); });
  pair.Establish();
  const Bytes a = Message(100, 1), c = Message(60, 2);
  pair.acceptor.link.QueuePdu(a.data(), 100);
  pair.connector.link.QueuePdu(c.data(), 60);
  pair.acceptor.link.Pump();
  // Both transmission requests are written before either is delivered, so they cross on the wire.
  pair.connector.link.Pump();  // both transmission requests cross on the wire
  pair.wire.Run(pair.acceptor, pair.connector);
  EXPECT_EQ(pair.connector.pdus, std::vector<Bytes>{a});
  EXPECT_EQ(pair.acceptor.pdus, std::vector<Bytes>{c});
  EXPECT_EQ(pair.acceptor.sent, std::vector<Notice>{Notice(0, a[0], 100)});
  EXPECT_EQ(pair.connector.sent, std::vector<Notice>{Notice(0, c[0], 60)});
  // Crossing requests must not make either side abort a transfer.
  EXPECT_EQ(pair.acceptor.aborts + pair.connector.aborts, 0);
}

TEST(IsclLink, ThroughModeTravelsInClear) {
  Pair pair;
  pair.Establish();
  const Bytes data = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(pair.connector.link.QueueThrough(data.data(), 5), 0);
  // Through data also waits for Pump.
  pair.connector.link.Pump();
  pair.wire.Run(pair.acceptor, pair.connector);
  EXPECT_EQ(pair.acceptor.through, std::vector<Bytes>{data});
  // The first byte 'h' and length 5 are reported. The report is a through notice, never a PDU send
  // notice.
  EXPECT_EQ(pair.connector.sentThrough, std::vector<Notice>{Notice(0, 'h', 5)});  // once, when written
  EXPECT_TRUE(pair.connector.sent.empty());
  // Clear data may cross a transfer going the other way.
  const Bytes m = Message(30, 1);
  // A PDU transfer from the acceptor is in progress while clear data goes the other way.
  pair.acceptor.link.QueuePdu(m.data(), 30);
  pair.acceptor.link.Pump();
  pair.connector.link.QueueThrough(data.data(), 5);
  pair.connector.link.Pump();
  pair.wire.Run(pair.acceptor, pair.connector);
  EXPECT_EQ(pair.acceptor.through.size(), 2u);
  EXPECT_EQ(pair.connector.pdus, std::vector<Bytes>{m});
  EXPECT_EQ(pair.acceptor.aborts + pair.connector.aborts, 0);
  // A null pointer and a zero length are both refused.
  EXPECT_EQ(pair.connector.link.QueueThrough(nullptr, 5), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(pair.connector.link.QueueThrough(data.data(), 0), DICOM_ERROR_PARAMETER);
}

TEST(IsclLink, DisconnectionClosesBothSides) {
  Pair pair;
  pair.Establish();
  const Bytes m = Message(30, 3);
  pair.acceptor.link.QueuePdu(m.data(), 30);
  // The disconnect is queued behind the PDU, so the PDU goes first.
  ASSERT_EQ(pair.acceptor.link.QueueDisconnect(), 0);
  pair.acceptor.link.Pump();
  pair.wire.Run(pair.acceptor, pair.connector);
  EXPECT_EQ(pair.connector.pdus, std::vector<Bytes>{m});  // what was queued first still went
  EXPECT_TRUE(pair.acceptor.closed);
  EXPECT_TRUE(pair.connector.closed);
  EXPECT_EQ(pair.acceptor.link.GetStatus(), iscl::kStateIdle);
  EXPECT_EQ(pair.connector.link.GetStatus(), iscl::kStateIdle);
  // The acceptor's last packet is the disconnection request, and the connector's last is its
  // response to it.
  EXPECT_EQ(pair.acceptor.written.back(), iscl::kDisconnectRequest);
  EXPECT_EQ(pair.connector.written.back(), iscl::kDisconnectResponse);
  // After the close the link is idle, so a second disconnect is refused.
  EXPECT_EQ(pair.acceptor.link.QueueDisconnect(), DICOM_ERROR_NET_NOT_CONNECTED);
}

TEST(IsclLink, WrongMutualKeyFailsBothSidesBeforeAnyPdu) {
  Pair pair;
  // XOR with 0x0200 changes one bit of the second-lowest byte. That is not the byte's lowest bit,
  // so the key really differs.
  pair.connector.link.SetMutualAuthKey(1, kSharedKey ^ 0x0200);
  const Bytes m = Message(20, 9);
  // PDUs queued on both sides before the handshake must never be sent when it fails.
  pair.connector.link.QueuePdu(m.data(), 20);
  pair.acceptor.link.QueuePdu(m.data(), 20);
  pair.Connect();
  // The two sides fail with different codes: the acceptor reports a failed challenge, and the
  // connector that its pass was refused.
  EXPECT_EQ(pair.acceptor.ready, std::vector<int32_t>{DICOM_ERROR_ISCL_CHALLENGE});
  EXPECT_EQ(pair.connector.ready, std::vector<int32_t>{DICOM_ERROR_ISCL_PASS_REFUSED});
  EXPECT_EQ(pair.acceptor.link.GetLastError(), DICOM_ERROR_ISCL_CHALLENGE);
  EXPECT_EQ(pair.connector.link.GetLastError(), DICOM_ERROR_ISCL_PASS_REFUSED);
  EXPECT_TRUE(pair.acceptor.closed && pair.connector.closed);
  EXPECT_TRUE(pair.acceptor.pdus.empty() && pair.connector.pdus.empty());
  // No transmit request ever leaves the acceptor, so a queued message never starts.
  for (const Bytes& p : pair.wire.fromA) EXPECT_NE(CodeOf(p), iscl::kTransmitRequest);
}

TEST(IsclLink, HandshakeFailuresAndTheirCodes) {
  using Setup = std::function<void(Pair&)>;
  // An answer hook returning nonzero stands for a side that cannot answer the challenge.
  const auto refuse = [](uint64_t, uint64_t*, uint64_t) { return 1; };
  // Each row holds a name, the setup applied before Connect, the acceptor's expected error, and
  // the connector's expected error. A connector error of 0 means the connector gets no readiness
  // notice at all.
  const std::vector<std::tuple<const char*, Setup, int32_t, int32_t>> table = {
      {"the connector cannot answer", [&](Pair& p) { p.connector.answer = refuse; },
       DICOM_ERROR_ISCL_PASS_REFUSED, DICOM_ERROR_ISCL_CHALLENGE},
      {"the acceptor cannot answer", [&](Pair& p) { p.acceptor.answer = refuse; }, DICOM_ERROR_ISCL_CHALLENGE,
       DICOM_ERROR_ISCL_PASS_REFUSED},
      {"the acceptor picks another key",
       [](Pair& p) {
         // The acceptor uses slot 2, which holds a different key, while the connector still uses
         // slot 1 with the shared key.
         p.acceptor.link.SetMutualAuthKey(2, kSharedKey ^ 0x0200);
         p.acceptor.link.SetIndexForMutualAuth(2);
       },
       DICOM_ERROR_ISCL_CHALLENGE, DICOM_ERROR_ISCL_PASS_REFUSED},
      {"the acceptor has no authentication data",
       [](Pair& p) {
         // The acceptor is a member built in the Pair's constructor. It is rebuilt in place with
         // empty authentication data, which SetAuthData refuses (see Settings), so the acceptor
         // has none.
         p.acceptor.~Side();
         new (&p.acceptor) Side("");
       },
       DICOM_ERROR_ISCL_LENGTH, 0},
      {"the line check names another protocol",
       [](Pair& p) {
         p.wire.tamper = [](Bytes& packet) {
           // Alters one byte of the line check request on its way to the connector, so the
           // connector sees another protocol identifier and refuses it.
           if (CodeOf(packet) == iscl::kLineCheckRequest) packet[32 + 15] = '1';
         };
       },
       DICOM_ERROR_ISCL_PEER_REFUSED, DICOM_ERROR_ISCL_PROTOCOL_ID},
      {"the authentication request has another algorithm",
       [](Pair& p) {
         p.wire.tamper = [](Bytes& packet) {
           // Sets the authentication request's algorithm byte to 1. Settings shows
           // SetMutualAuthAlg(1) is refused, so the peer refuses it too.
           if (CodeOf(packet) == iscl::kAuthRequest) packet[32] = 1;
         };
       },
       DICOM_ERROR_ISCL_AUTH_RESPONSE_REFUSED, DICOM_ERROR_ISCL_AUTH_REQUEST_REFUSED},
      {"the block length asked is below the minimum",
       [](Pair& p) {
         p.wire.tamper = [](Bytes& packet) {
           // Writes 100 into the little-endian field at byte 48 of the line check request. 100 is
           // below the minimum: SetMaxCommBlockLength(100) fails in Settings.
           if (CodeOf(packet) == iscl::kLineCheckRequest) packet[48] = 100, packet[49] = 0;
         };
       },
       DICOM_ERROR_ISCL_PEER_REFUSED, DICOM_ERROR_ISCL_LENGTH},
  };
  for (const auto& [name, setup, acceptorError, connectorError] : table) {
    SCOPED_TRACE(name);
    // Each row gets a fresh Pair, so no failure carries over into the next row.
    Pair pair;
    setup(pair);
    pair.Connect();
    EXPECT_EQ(pair.acceptor.ready, std::vector<int32_t>{acceptorError});
    EXPECT_EQ(pair.acceptor.link.GetLastError(), acceptorError);
    if (connectorError != 0) {
      EXPECT_EQ(pair.connector.ready, std::vector<int32_t>{connectorError});
    } else {
      EXPECT_TRUE(pair.connector.ready.empty());  // still waiting: the endpoint's socket close ends it
    }
    // Every row ends with the acceptor closed and idle, and with no PDU delivered to either side.
    EXPECT_TRUE(pair.acceptor.closed);
    EXPECT_EQ(pair.acceptor.link.GetStatus(), iscl::kStateIdle);
    EXPECT_TRUE(pair.acceptor.pdus.empty() && pair.connector.pdus.empty());
  }
}

// One engine fed hand-made packets.
Bytes Packet(uint32_t code, uint32_t status, const Bytes& data = {}) {
  return iscl::BuildPacket(code, status, data);
}

TEST(IsclLink, AcceptorRefusesABlockLargerThanItsOwn) {
  Side acceptor("a");
  acceptor.link.SetMaxCommBlockLength(2000);
  // Starting as initiator immediately writes the line check request and waits for its response.
  ASSERT_EQ(acceptor.link.Start(IsclLink::Role::kInitiator), 0);
  EXPECT_EQ(acceptor.written, std::vector<uint32_t>{iscl::kLineCheckRequest});
  EXPECT_EQ(acceptor.link.GetStatus(), iscl::kWaitLineCheckResponse);
  // The response asks for 4000, more than the acceptor's own 2000. The initiator refuses instead
  // of agreeing the smaller value.
  const Bytes response = Packet(iscl::kLineCheckResponse, 0, iscl::LineCheckBody(4000));
  acceptor.link.Feed(response.data(), response.size());
  EXPECT_EQ(acceptor.ready, std::vector<int32_t>{DICOM_ERROR_ISCL_BLOCK_LENGTH});
  EXPECT_TRUE(acceptor.closed);
}

TEST(IsclLink, WrongProtocolIdentifierIsRefusedAndClosed) {
  Side connector("c");
  ASSERT_EQ(connector.link.Start(IsclLink::Role::kResponder), 0);
  Bytes body = iscl::LineCheckBody(8160);
  // Overwrites the first 16 body bytes, where the protocol identifier sits, with an identifier the
  // connector does not accept.
  std::memcpy(body.data(), "MEDIS-ISCL V2.00", 16);
  const Bytes request = Packet(iscl::kLineCheckRequest, 0, body);
  connector.link.Feed(request.data(), request.size());
  EXPECT_EQ(connector.ready, std::vector<int32_t>{DICOM_ERROR_ISCL_PROTOCOL_ID});
  EXPECT_EQ(connector.link.GetLastError(), DICOM_ERROR_ISCL_PROTOCOL_ID);
  // Only one packet remains: the refusal. It proves the close asked for queued packets to go
  // first, because afterQueued false would have cleared the outbox.
  ASSERT_EQ(connector.outbox.size(), 1u);  // the refusal still goes out before the close
  const iscl::Packet refusal = iscl::ReadHeader(connector.outbox[0].data());
  EXPECT_EQ(refusal.code, iscl::kLineCheckResponse);
  EXPECT_EQ(refusal.status, iscl::kStatusRefused);
  EXPECT_EQ(refusal.length, 16u);
  EXPECT_TRUE(connector.closed);
}

TEST(IsclLink, OutOfOrderHandshakePacketsFail) {
  Side connector("c");
  ASSERT_EQ(connector.link.Start(IsclLink::Role::kResponder), 0);
  // A pass-3 packet straight after Start skips the whole line check and earlier passes.
  const Bytes pass3 = Packet(iscl::kAuthPass3, 0, Bytes(8, 1));
  connector.link.Feed(pass3.data(), pass3.size());
  EXPECT_EQ(connector.ready, std::vector<int32_t>{DICOM_ERROR_ISCL_UNEXPECTED_PACKET});
  EXPECT_TRUE(connector.closed);
  // Nothing more is taken once closed.
  connector.link.Feed(pass3.data(), pass3.size());
  EXPECT_EQ(connector.ready.size(), 1u);
}

TEST(IsclLink, PacketDuringATransitionalStateGives104) {
  // The connector's answer operation runs a nested message loop that lets a
  // packet in while the connector is between pass 1 and pass 2.
  Pair pair;
  uint32_t stateSeen = 0;
  // Runs inside the connector's pass-1 handling. Feeding here delivers a packet while the link is
  // in the transitional state it records.
  pair.connector.answer = [&](uint64_t c, uint64_t* a, uint64_t k) {
    stateSeen = pair.connector.link.GetStatus();
    const Bytes stray = Packet(iscl::kAuthPass1, 0, Bytes(8, 0));
    pair.connector.link.Feed(stray.data(), stray.size());
    return iscl::DefaultAnswer(c, a, k);
  };
  pair.Connect();
  EXPECT_EQ(stateSeen, iscl::kAnsweringPass1);
  EXPECT_EQ(pair.connector.ready, std::vector<int32_t>{DICOM_ERROR_ISCL_UNEXPECTED_PACKET});
  EXPECT_TRUE(pair.connector.closed);
  EXPECT_TRUE(pair.acceptor.pdus.empty() && pair.connector.pdus.empty());

  // Once established: the message in progress is dropped, the link returns
  // to idle and the association is told it cannot go on.
  Pair established;
  established.Both([](IsclLink& l) { l.SetIndexForEncrypt(16); });
  established.Establish();
  int answers = 0;
  // The answer hook is called again during a message transfer. The first such call injects a stray
  // block into the transfer in progress.
  established.connector.answer = [&](uint64_t c, uint64_t* a, uint64_t k) {
    if (++answers == 1) {
      const Bytes stray = Packet(iscl::kMessageBlock, 0, Bytes(8, 0));
      established.connector.link.Feed(stray.data(), stray.size());
    }
    return iscl::DefaultAnswer(c, a, k);
  };
  const Bytes m = Message(50, 4);
  established.Send(established.acceptor, m);
  EXPECT_EQ(established.connector.link.GetLastError(), DICOM_ERROR_ISCL_UNEXPECTED_PACKET);
  EXPECT_GE(established.connector.aborts, 1);
  EXPECT_TRUE(established.connector.pdus.empty());
  // The link stays established and open. Only the current message is dropped and aborted.
  EXPECT_EQ(established.connector.link.GetStatus(), iscl::kEstablished);
  EXPECT_TRUE(established.connector.link.IsEstablished());
  EXPECT_FALSE(established.connector.closed);
}

TEST(IsclLink, TamperedBlockOrCodeGives113AndTheAbort) {
  struct Case {
    uint32_t encryption, signing, target;
  };
  // There are seven cases. Six cover both encryption values with both signing codes, tampering
  // either the block or the code. The seventh is the unencrypted case with 5185 and a tampered
  // code.
  const Case cases[] = {
      {4626, 5185, iscl::kMessageBlock}, {4626, 16385, iscl::kMessageBlock}, {0, 5185, iscl::kMessageBlock},
      {0, 16385, iscl::kMessageBlock},   {4626, 5185, iscl::kMessageCode},   {4626, 16385, iscl::kMessageCode},
      {0, 5185, iscl::kMessageCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encryption << "/" << c.signing << " code " << std::hex << c.target);
    Pair pair;
    pair.Both([&](IsclLink& l) {
      l.SetDefaultEncryption(c.encryption);
      l.SetDefaultSigning(c.signing);
    });
    pair.Establish();
    // Under DES-CBC with DES-MAC the code of a link's very first message is
    // its own last cipher block (both start from a zero chaining value), so
    // changes to earlier blocks cannot show there: the protocol's weakness,
    // kept for the peer's sake. Later messages start from a carried value.
    pair.Send(pair.acceptor, Message(12, 1));
    pair.connector.pdus.clear();
    bool done = false;
    pair.wire.tamper = [&](Bytes& p) {
      // The first block's first byte: the padding at the end stays intact.
      if (!done && CodeOf(p) == c.target) p[iscl::kHeaderSize] ^= 0x01, done = true;
    };
    const Bytes m = Message(100, 6);
    pair.Send(pair.acceptor, m);
    EXPECT_TRUE(done);
    EXPECT_TRUE(pair.connector.pdus.empty());
    // The failure reports error 113 and the message's 100 bytes, and the receiver aborts once.
    EXPECT_EQ(pair.connector.receiveFailed, (std::vector<std::pair<int32_t, uint32_t>>{{113, 100}}));
    EXPECT_EQ(pair.connector.aborts, 1);
    EXPECT_EQ(pair.connector.link.GetLastError(), DICOM_ERROR_ISCL_MAC_MISMATCH);
    // Both sides stay in step: the next message goes through.
    const Bytes next = Message(30, 7);
    // A message after the tampered one must go through, which shows the chaining value stayed in
    // step on both sides.
    pair.Send(pair.acceptor, next);
    EXPECT_EQ(pair.connector.pdus, std::vector<Bytes>{next});
  }
}

TEST(IsclLink, UndecryptableMessageGives112) {
  Pair pair;
  pair.Both([](IsclLink& l) {
    l.SetDefaultEncryption(4626);
    l.SetDefaultSigning(5185);
  });
  pair.Establish();
  bool done = false;
  pair.wire.tamper = [&](Bytes& p) {
    // Flips a bit in the block's last byte, which lies in the padding, so decryption fails before
    // the code is checked.
    if (!done && CodeOf(p) == iscl::kMessageBlock) p.back() ^= 0x40, done = true;  // the padding's block
  };
  pair.Send(pair.acceptor, Message(20, 1));
  EXPECT_TRUE(pair.connector.pdus.empty());
  // Reports 112 with 24 bytes for the 20-byte message queued by the sender.
  EXPECT_EQ(pair.connector.receiveFailed, (std::vector<std::pair<int32_t, uint32_t>>{{112, 24}}));
  EXPECT_EQ(pair.connector.link.GetStatus(), iscl::kEstablished);
  const Bytes next = Message(30, 7);
  pair.Send(pair.acceptor, next);
  EXPECT_EQ(pair.connector.pdus, std::vector<Bytes>{next});
}

TEST(IsclLink, DifferentAlgorithmsAreRefused) {
  Pair pair;
  pair.acceptor.link.SetDefaultEncryption(4626);
  // The connector expects no encryption while the acceptor sends with 4626.
  pair.connector.link.SetDefaultEncryption(0);
  pair.Establish();
  const Bytes m = Message(10, 1);
  pair.Send(pair.acceptor, m);
  EXPECT_TRUE(pair.connector.pdus.empty());
  EXPECT_EQ(pair.connector.link.GetLastError(), DICOM_ERROR_ISCL_TRANSMISSION_REFUSED);
  EXPECT_EQ(pair.connector.link.GetPeerEncryption(), 4626u);
  // The sender's notice carries the peer's refusal and the PDU, so the association learns the
  // message was not taken.
  EXPECT_EQ(pair.acceptor.sent, std::vector<Notice>{Notice(DICOM_ERROR_ISCL_PEER_REFUSED, m[0], 10)});
  EXPECT_EQ(pair.acceptor.sentPdus, std::vector<Bytes>{m});
  // The link carries on once the settings agree.
  pair.connector.link.SetDefaultEncryption(4626);
  // Once the receiver's setting matches, the same link delivers the message again with no new
  // handshake.
  pair.Send(pair.acceptor, m);
  EXPECT_EQ(pair.connector.pdus, std::vector<Bytes>{m});
}

TEST(IsclLink, MessagesOverTheMaximumLengthAreRefused) {
  Pair pair;
  // Limits only what the connector accepts. The acceptor sends without knowing the limit.
  pair.connector.link.SetMaxMessageLength(200);
  pair.Establish();
  pair.Send(pair.acceptor, Message(300, 1));
  EXPECT_TRUE(pair.connector.pdus.empty());
  EXPECT_EQ(pair.connector.link.GetLastError(), DICOM_ERROR_ISCL_LENGTH);
  EXPECT_EQ(std::get<0>(pair.acceptor.sent.at(0)), DICOM_ERROR_ISCL_PEER_REFUSED);
  // 150 bytes is under the 200 limit, so this message arrives.
  pair.Send(pair.acceptor, Message(150, 1));
  EXPECT_EQ(pair.connector.pdus.size(), 1u);
}

TEST(IsclLink, OversizedPacketsAreRefusedBeforeAllocating) {
  // A header claiming 2 GiB: nothing is allocated for it, the connection ends.
  Side connector("c");
  ASSERT_EQ(connector.link.Start(IsclLink::Role::kResponder), 0);
  Bytes header = Packet(iscl::kLineCheckRequest, 0);
  // The length field is little-endian in bytes 8 to 11. Setting byte 11 to 0x80 makes it claim
  // 0x80000000 bytes.
  header[11] = 0x80;
  connector.link.Feed(header.data(), header.size());
  EXPECT_EQ(connector.packetErrors, std::vector<int32_t>{DICOM_ERROR_ISCL_LENGTH});
  // The oversized header both reports a packet error and fails the handshake.
  EXPECT_EQ(connector.ready, std::vector<int32_t>{DICOM_ERROR_ISCL_LENGTH});
  EXPECT_TRUE(connector.closed);

  // Established: a block over the agreed length.
  Pair pair;
  pair.Establish();
  Bytes block = Packet(iscl::kMessageBlock, 0);
  iscl::AppendU32(&block, 0);
  // Only the header is fed. Its length field says 0x1FE1 = 8161, one byte over the agreed 8160.
  block.resize(iscl::kHeaderSize);
  block[8] = 0xE1, block[9] = 0x1F;  // 8161 bytes
  pair.connector.link.Feed(block.data(), block.size());
  EXPECT_EQ(pair.connector.packetErrors, std::vector<int32_t>{DICOM_ERROR_ISCL_LENGTH});
  // An established link reports the failure as 101 with length 0, aborts the association, and
  // closes.
  EXPECT_EQ(pair.connector.receiveFailed, (std::vector<std::pair<int32_t, uint32_t>>{{101, 0}}));
  EXPECT_EQ(pair.connector.aborts, 1);
  EXPECT_TRUE(pair.connector.closed);
}

TEST(IsclLink, Settings) {
  Side side("s");
  IsclLink& l = side.link;
  // 8160 is the block length before anything is set.
  EXPECT_EQ(l.GetCommBlockLength(), 8160u);
  EXPECT_EQ(l.SetMaxCommBlockLength(4000), 0);
  EXPECT_EQ(l.GetCommBlockLength(), 4000u);
  EXPECT_EQ(l.SetMaxCommBlockLength(100), DICOM_ERROR_PARAMETER);
  // A refused value does not keep the previous 4000. The getter reads 8160 again.
  EXPECT_EQ(l.GetCommBlockLength(), 8160u);
  EXPECT_EQ(l.SetMaxCommBlockLength(168), 0);
  EXPECT_EQ(l.SetMaxMessageLength(5), 0);
  // A message limit below 128 is not refused: 5 is raised to 128.
  EXPECT_EQ(l.GetMaxMessageLength(), 128u);
  EXPECT_EQ(l.SetMutualAuthAlg(1), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(l.GetMutualAuthAlg(), 0u);
  EXPECT_EQ(l.SetDefaultSigning(16385), 0);
  EXPECT_EQ(l.SetDefaultSigning(7), DICOM_ERROR_PARAMETER);
  // After the refused 7, signing reads 5185, not the 16385 set just before.
  EXPECT_EQ(l.GetDefaultSigning(), 5185u);
  EXPECT_EQ(l.SetDefaultEncryption(0), 0);
  EXPECT_EQ(l.SetDefaultEncryption(4627), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(l.GetDefaultEncryption(), 0u);
  const uint8_t data[129] = {};
  // Authentication data must be 1 to 128 bytes long. A null pointer gets its own error code.
  EXPECT_EQ(l.SetAuthData(data, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(l.SetAuthData(data, 129), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(l.SetAuthData(nullptr, 5), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(l.SetAuthData(data, 128), 0);
  // Slots 0, 9 and 16 are refused for setting keys and for choosing the mutual key, so key slots
  // run from 1 to 8.
  for (uint32_t bad : {0u, 9u, 16u}) {
    EXPECT_EQ(l.SetMutualAuthKey(bad, 1), DICOM_ERROR_PARAMETER) << bad;
    EXPECT_EQ(l.SetIndexForMutualAuth(bad), DICOM_ERROR_PARAMETER) << bad;
    EXPECT_EQ(l.SetEncryptKey(bad, 1), DICOM_ERROR_PARAMETER) << bad;
  }
  EXPECT_EQ(l.SetIndexForEncrypt(9), DICOM_ERROR_PARAMETER);
  // Choosing encryption key 16 is accepted even though 16 cannot be set as a key slot, while 9 is
  // refused.
  EXPECT_EQ(l.SetIndexForEncrypt(16), 0);
  EXPECT_EQ(l.GetIndexForEncrypt(), 16u);
  EXPECT_EQ(l.SetIndexForMutualAuth(8), 0);
  EXPECT_EQ(l.GetIndexForMutualAuth(), 8u);
  // The null check also covers the length pointer.
  EXPECT_EQ(l.GetPeerAuthData(nullptr, nullptr), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(l.QueuePdu(nullptr, 4), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(l.QueuePdu(data, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(l.GetStatus(), iscl::kStateIdle);
}

// Two messages arrive in one run, so the second is handled after the first message's hook has
// stopped or destroyed the link.
TEST(IsclLink, StoppedOrDestroyedFromAHook) {
  // An endpoint may close, or drop the link, from inside a notification; the
  // step that raised it must end without touching what is gone.
  class Receiver : public Side {
   public:
    explicit Receiver(bool destroy) : Side("r"), destroy_(destroy) {
      // The Receiver drives a separate heap link that it may destroy. Target points at it, so the
      // wire feeds that link and not the Side's own.
      owned_ = std::make_unique<IsclLink>(*this);
      Configure(*owned_, "r");
      target = owned_.get();
    }
    void ReceivedPdu(uint8_t* pdu, uint32_t length) override {
      Side::ReceivedPdu(pdu, length);
      if (destroy_) {
        // Clearing target also stops Wire::Step feeding the rest of the bytes to a link that no
        // longer exists.
        owned_.reset();
        target = nullptr;
      } else {
        owned_->Stop();
      }
    }
    std::unique_ptr<IsclLink> owned_;

   private:
    bool destroy_;
  };
  for (const bool destroy : {false, true}) {
    Receiver receiver(destroy);
    Side sender("s");
    Wire wire;
    ASSERT_EQ(receiver.target->Start(IsclLink::Role::kResponder), 0);
    ASSERT_EQ(sender.link.Start(IsclLink::Role::kInitiator), 0);
    wire.Run(sender, receiver);
    ASSERT_EQ(sender.ready, std::vector<int32_t>{0});
    const Bytes m = Message(20, 1);
    // Two messages in one read: the second arrives after the link is gone.
    sender.link.QueuePdu(m.data(), 20);
    sender.link.QueuePdu(m.data(), 20);
    sender.link.Pump();
    wire.Run(sender, receiver);
    // Only the first message is delivered, whether the link was stopped or destroyed.
    EXPECT_EQ(receiver.pdus.size(), 1u) << destroy;
    if (!destroy) {
      // Stop from inside the hook leaves the link idle.
      EXPECT_EQ(receiver.owned_->GetStatus(), iscl::kStateIdle);
    }
  }
}

TEST(IsclLink, StartFailsCleanlyWithoutTheLegacyProvider) {
  // In a child process whose provider folder is empty, before DES is first used.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string empty = (std::filesystem::temp_directory_path() / "zdicom-no-providers").string();
        std::filesystem::create_directories(empty);
#if defined(_WIN32)
        _putenv_s("OPENSSL_MODULES", empty.c_str());
#else
        setenv("OPENSSL_MODULES", empty.c_str(), 1);
#endif
        Side side("x");
        const int32_t result = side.link.Start(IsclLink::Role::kInitiator);
        const bool ok = result == DICOM_ERROR_NET_SECURE_LINK && !iscl::CryptoAvailable() && side.closed &&
                        side.ready == std::vector<int32_t>{DICOM_ERROR_NET_SECURE_LINK} && side.outbox.empty();
        std::filesystem::remove(empty);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
