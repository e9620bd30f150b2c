// Endpoints in ISCL mode on loopback: the line check and mutual
// authentication, PDUs and through-mode data both ways, the polite close,
// and peers with the wrong keys refused before any PDU.
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <gtest/gtest.h>

#include "tests/network/endpoint_helpers.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using zd_test::ListeningPort;
using zd_test::Pdu;
using zd_test::PumpUntil;

// Two 64-bit keys, one for mutual authentication and one for encryption. A default-built Keys on
// both ends gives matching keys; a test changes one field to make the ends disagree.
struct Keys {
  uint64_t auth = 0x0123456789ABCDEFull;
  uint64_t encrypt = 0xFEDCBA9876543210ull;
};

// A loopback endpoint in ISCL mode that records each notification as a short string or stored
// payload, so tests can wait on them and check them afterwards.
class Endpoint : public ZDicomNet {
 public:
  // Every endpoint sends the 11-byte id "ZDICOM-TEST" as its authentication data and puts both
  // keys in slot 1. EXPECT_EQ is used because a constructor cannot use ASSERT.
  explicit Endpoint(const Keys& keys) : ZDicomNet(nullptr, ZDICOMNET_SECURITY_ISCL), keys_(keys) {
    const std::string id = "ZDICOM-TEST";
    EXPECT_EQ(SetAuthDataISCL(reinterpret_cast<const uint8_t*>(id.data()), static_cast<uint32_t>(id.size())),
              DICOM_SUCCESS);
    EXPECT_EQ(SetMutualAuthKeyISCL(1, keys.auth), DICOM_SUCCESS);
    EXPECT_EQ(SetEncryptKeyISCL(1, keys.encrypt), DICOM_SUCCESS);
  }
  // The keys OnAccept gives each connection it creates. Tests set this before Listen, because the
  // accepted side's keys decide whether authentication passes.
  Keys forClients;
  std::vector<std::string> events;
  std::vector<std::string> received;
  std::vector<std::string> through;
  // Owns the accepted connections so they outlive OnAccept. A connection whose Accept fails is not
  // kept and is destroyed when the callback returns.
  std::vector<std::unique_ptr<Endpoint>> accepted;
  std::vector<uint8_t> sendOnConnect;

  void OnConnect(int32_t error) override {
    events.push_back("connect " + std::to_string(error));
    // Sends from inside the connect notice, before the secure link exists. The first test expects
    // this PDU to arrive, and the second expects it never to arrive.
    if (error == 0 && !sendOnConnect.empty()) Send(sendOnConnect.data(), static_cast<uint32_t>(sendOnConnect.size()));
  }
  void OnAccept(int32_t) override {
    auto client = std::make_unique<Endpoint>(forClients);
    if (Accept(client.get()) == DICOM_SUCCESS) accepted.push_back(std::move(client));
  }
  int32_t OnSecureLinkReady(int32_t error) override {
    events.push_back("secure " + std::to_string(error));
    return 0;
  }
  void OnClose(int32_t error, ZDicomNet* connection) override {
    // Produces "close self" or "close client", with " error" appended when the error code is
    // nonzero.
    events.push_back(std::string("close ") + (connection == this ? "self" : "client") + (error ? " error" : ""));
  }
  void OnReceive(int32_t error, uint8_t, uint8_t* buffer, uint32_t length) override {
    if (error != 0) {
      events.push_back("receive " + std::to_string(error));
      return;
    }
    // Strips the 6-byte PDU header built by Pdu. For example, "answer" is sent as 12 bytes and
    // stored as the 6 characters after the header.
    received.emplace_back(reinterpret_cast<char*>(buffer) + 6, length - 6);
  }
  void OnNonSecureReceivedISCL(int32_t error, uint8_t* data, uint32_t length) override {
    if (error == 0) through.emplace_back(reinterpret_cast<char*>(data), length);
  }
  bool Has(const std::string& event) const {
    for (const auto& e : events)
      if (e == event) return true;
    return false;
  }

 private:
  Keys keys_;
};

class IsclEndpoint : public ::testing::Test {
 protected:
  // StartUp must succeed before any endpoint is built. TearDown calls ShutDown to match it.
  void SetUp() override { ASSERT_EQ(ZDicomNet::StartUp(), DICOM_SUCCESS); }
  void TearDown() override { ZDicomNet::ShutDown(); }
};

// Both ends get the same default keys, and the server hands the same keys to each connection it
// accepts, so authentication succeeds.
TEST_F(IsclEndpoint, AuthenticatedLinkCarriesPdusAndClearData) {
  Keys keys;
  Endpoint server(keys), client(keys);
  server.forClients = keys;
  // Port 0 leaves the choice of port to the system; ListeningPort reads back the port actually
  // bound.
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 8), DICOM_SUCCESS);
  client.sendOnConnect = Pdu(0x05, "queued early");  // waits for the link
  ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", ListeningPort(server)), DICOM_SUCCESS);
  // The first PDU the accepted side sees can only be the one queued in OnConnect.
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 1 && !server.accepted[0]->received.empty(); }));
  Endpoint* peer = server.accepted[0].get();
  EXPECT_EQ(peer->received[0], "queued early");
  EXPECT_TRUE(client.Has("secure 0"));
  EXPECT_TRUE(peer->Has("secure 0"));
  EXPECT_EQ(client.GetStatusISCL(), 57u);
  uint32_t length = 0;
  // A null buffer only asks for the size. The size is 11, the length of "ZDICOM-TEST" sent by the
  // client.
  EXPECT_EQ(client.GetPeerAuthDataISCL(nullptr, &length), DICOM_SUCCESS);
  EXPECT_EQ(length, 11u);

  // Large PDUs both ways, several back to back, and clear data beside them.
  const std::string big(300000, 'q');
  for (int i = 0; i < 3; ++i) {
    // Each PDU is the 6-byte header, 300000 'q', and one digit: 300007 bytes, which is big.size()
    // + 7.
    ASSERT_EQ(client.Send(Pdu(0x05, big + std::to_string(i)).data(), static_cast<uint32_t>(big.size() + 7)),
              DICOM_SUCCESS);
  }
  ASSERT_EQ(peer->Send(Pdu(0x06, "answer").data(), 12), DICOM_SUCCESS);
  ASSERT_EQ(client.SendNonSecureISCL(reinterpret_cast<const uint8_t*>("hello"), 5), DICOM_SUCCESS);
  // The peer needs 4 PDUs: "queued early" followed by the three large ones.
  ASSERT_TRUE(PumpUntil([&] { return peer->received.size() == 4 && client.received.size() == 1 && !peer->through.empty(); }));
  // The offset 1 + i skips "queued early", which sits at index 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer->received[1 + i], big + std::to_string(i));
  EXPECT_EQ(client.received[0], "answer");
  EXPECT_EQ(peer->through[0], "hello");

  // A polite close: the disconnection is answered and both sides end.
  EXPECT_EQ(client.Close(), DICOM_SUCCESS);
  // Ends only when the client is deactivated and the server counts no clients, so both sides have
  // closed.
  ASSERT_TRUE(PumpUntil([&] { return !client.IsActivated() && server.GetClientCount() == 0; }));
}

TEST_F(IsclEndpoint, WrongKeysFailAuthenticationBeforeAnyPdu) {
  Keys right, wrong;
  wrong.auth = 0x1122334455667788ull;  // not merely other parity bits, which DES ignores
  Endpoint server(right), client(wrong);
  server.forClients = right;
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 8), DICOM_SUCCESS);
  client.sendOnConnect = Pdu(0x05, "must not arrive");
  ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", ListeningPort(server)), DICOM_SUCCESS);
  // Both ends must fall inactive. If they do not, the client's recorded events are printed to
  // help.
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 1 && !client.IsActivated() &&
                                     !server.accepted[0]->IsActivated(); }))
      << ::testing::PrintToString(client.events);
  Endpoint* peer = server.accepted[0].get();
  EXPECT_TRUE(peer->received.empty());
  EXPECT_FALSE(peer->Has("secure 0"));
  EXPECT_FALSE(client.Has("secure 0"));
  // The sum only requires that at least one of the two sides records a secure-link error.
  EXPECT_NE(client.GetErrorSecure() + peer->GetErrorSecure(), 0u);
}

TEST_F(IsclEndpoint, CallsOutsideIsclMode) {
  ZDicomNet plain(nullptr, ZDICOMNET_SECURITY_NONE);
  EXPECT_EQ(plain.SetMaxCommBlockLengthISCL(8160), DICOM_ERROR_NET_SECURITY_MODE);
  // Outside ISCL mode the status getter returns the mode error code itself, cast to uint32_t.
  EXPECT_EQ(plain.GetStatusISCL(), uint32_t{DICOM_ERROR_NET_SECURITY_MODE});
  EXPECT_EQ(plain.SendNonSecureISCL(reinterpret_cast<const uint8_t*>("x"), 1), DICOM_ERROR_NET_SECURITY_MODE);
  Endpoint iscl{Keys{}};
  EXPECT_EQ(iscl.GetSecureMode(), ZDICOMNET_SECURITY_ISCL);
  // In ISCL mode the values are range-checked instead: 100 is refused as a block length and 7 as a
  // signing code.
  EXPECT_EQ(iscl.SetMaxCommBlockLengthISCL(100), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(iscl.SetDefaultSigningISCL(7), DICOM_ERROR_PARAMETER);
  // Index 16 is accepted for choosing the encryption key, even though no key was set under 16.
  EXPECT_EQ(iscl.SetIndexForEncryptISCL(16), DICOM_SUCCESS);
  EXPECT_EQ(iscl.GetIndexForEncryptISCL(), 16u);
  // The mode is right here, so the refusal comes from there being no connection.
  EXPECT_EQ(iscl.SendNonSecureISCL(reinterpret_cast<const uint8_t*>("x"), 1), DICOM_ERROR_NET_NOT_CONNECTED);
}

}  // namespace
