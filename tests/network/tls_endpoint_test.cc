// Endpoints in TLS mode on loopback: mutual authentication, PDUs queued
// before the handshake, refused peers (disconnected before any PDU), plain
// TCP against a TLS port, and the calls that need TLS mode.
#include <zdicom/errors.h>
#include <zdicom/net.h>
#include <zdicom/tls.h>

#include <gtest/gtest.h>

#include "tests/network/endpoint_helpers.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/network/test_pki.h"

namespace {

using zd_test::ListeningPort;
using zd_test::Pdu;
using zd_test::PumpUntil;

// One side's TLS settings, given as file paths.
struct Identity {
  std::string ca;    // trusted CA file
  // Empty means the endpoint sets no certificate, and `key` is then unused.
  std::string cert;  // empty: none
  std::string key;
  // By default the peer is verified but may present no certificate. Adding
  // TLS_VERIFY_FAIL_IF_NO_PEER_CERT makes one required.
  uint32_t verifyMode = TLS_VERIFY_PEER;
};

// A TLS endpoint that records what happens to it; a listener makes its
// accepted endpoints with `forClients`.
class Endpoint : public ZDicomNet {
 public:
  // The base is built in TLS mode with a 0u third argument, and the context is set up afterwards
  // by Initialize.
  explicit Endpoint(const Identity& id) : ZDicomNet(nullptr, ZDICOMNET_SECURITY_TLS, 0u), id_(id) {
    SSL_CTX_CREATE create{};
    // The record's size must equal sizeof: a different size makes Initialize fail with
    // DICOM_ERROR_PARAMETER.
    create.size = sizeof create;
    create.flags = SSL_CTX_CREATE_CA_FILE | SSL_CTX_CREATE_VERIFY_MODE;
    create.caFile = id.ca.c_str();
    create.verifyMode = id.verifyMode;
    // The result is stored, not asserted, because a constructor cannot use gtest assertions. Tests
    // check `initialized` themselves.
    initialized = Initialize(nullptr, ZDICOMNET_SECURITY_TLS, &create);
    // The same call loads the certificate for listeners and accepted endpoints too, not only for
    // connecting ones.
    if (!id.cert.empty()) certificate = SetClientCertificateTLS(id.cert.c_str(), TLS_FILETYPE_PEM, id.key.c_str());
  }
  // -1 means Initialize has not run; otherwise it holds Initialize's return code.
  int32_t initialized = -1;
  int32_t certificate = 0;
  // The identity a listener gives each endpoint it accepts.
  Identity forClients;
  std::vector<std::string> events;
  std::vector<std::string> received;
  std::vector<std::unique_ptr<Endpoint>> accepted;
  // Sent from OnConnect, before the TLS handshake has finished.
  std::vector<uint8_t> sendOnConnect;

  void OnConnect(int32_t error) override {
    events.push_back("connect " + std::to_string(error));
    // On a failed connect nothing is queued.
    if (error == 0 && !sendOnConnect.empty()) Send(sendOnConnect.data(), static_cast<uint32_t>(sendOnConnect.size()));
  }
  void OnAccept(int32_t) override {
    auto client = std::make_unique<Endpoint>(forClients);
    if (Accept(client.get()) == DICOM_SUCCESS) accepted.push_back(std::move(client));
  }
  int32_t OnSecureLinkReady(int32_t error) override {
    events.push_back("secure " + std::to_string(error));
    return 0;  // the endpoint closes a failed link itself
  }
  void OnClose(int32_t error, ZDicomNet* connection) override {
    events.push_back(std::string("close ") + (connection == this ? "self" : "client") + (error ? " error" : ""));
  }
  // Failed receives, including TLS alerts, record only the code, without the PDU type.
  void OnReceive(int32_t error, uint8_t, uint8_t* buffer, uint32_t length) override {
    if (error != 0) {
      events.push_back("receive " + std::to_string(error));
      return;
    }
    received.emplace_back(reinterpret_cast<char*>(buffer) + 6, length - 6);
  }
  void OnSend(int32_t error, uint8_t type, uint32_t) override {
    events.push_back("send " + std::to_string(error) + " type " + std::to_string(type));
  }
  bool Has(const std::string& event) const {
    for (const auto& e : events)
      if (e == event) return true;
    return false;
  }
  // Matches events by their start, e.g. "close " catches both self and client closes.
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& e : events)
      if (e.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

 private:
  Identity id_;
};

class TlsEndpoint : public ::testing::Test {
 protected:
  // With no PKI the test is skipped before the network is started.
  void SetUp() override {
    pki_ = Pki::Get();
    if (pki_ == nullptr) GTEST_SKIP() << "the openssl tool is not available";
    ASSERT_EQ(ZDicomNet::StartUp(), DICOM_SUCCESS);
  }
  void TearDown() override { ZDicomNet::ShutDown(); }
  // The server and client identities both trust ca.pem, and their certificates are signed by it.
  Identity Server() const { return {pki_->Path("ca.pem"), pki_->Path("server.pem"), pki_->Path("server.key")}; }
  Identity Client() const { return {pki_->Path("ca.pem"), pki_->Path("client.pem"), pki_->Path("client.key")}; }
  Pki* pki_ = nullptr;
};

TEST_F(TlsEndpoint, MutualAuthenticationThenPdusBothWays) {
  Endpoint server(Server()), client(Client());
  server.forClients = Server();
  // Accepted endpoints require the client to present a certificate, so mutual authentication
  // happens on the server side.
  server.forClients.verifyMode = TLS_VERIFY_PEER | TLS_VERIFY_FAIL_IF_NO_PEER_CERT;
  ASSERT_EQ(client.initialized, DICOM_SUCCESS);
  ASSERT_EQ(client.certificate, DICOM_SUCCESS);
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 8), DICOM_SUCCESS);
  // Queued on connection, before the handshake: it waits for the secure link.
  client.sendOnConnect = Pdu(0x05, "before");
  ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", ListeningPort(server)), DICOM_SUCCESS);
  // Waiting for a received body shows the queued PDU got through the handshake.
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 1 && !server.accepted[0]->received.empty(); }));
  Endpoint* peer = server.accepted[0].get();
  EXPECT_EQ(peer->received[0], "before");
  EXPECT_TRUE(peer->Has("secure 0"));
  EXPECT_TRUE(client.Has("secure 0"));
  // The connect event comes before the secure-link event.
  EXPECT_EQ(client.events[0], "connect 0");
  EXPECT_EQ(client.GetTLSStatus(), TLS_STATUS_ESTABLISHED);
  EXPECT_EQ(peer->GetTLSStatus(), TLS_STATUS_ESTABLISHED);
  EXPECT_TRUE(client.GetIsSecureConnected());
  EXPECT_EQ(client.GetCiphersuiteTLS(), Z_CIPHERSUITE_NONE);  // a modern suite has no number

  // Large PDUs both ways cross in many TLS records and arrive whole (outside
  // an association a release request's body is not looked at).
  const std::string big(600000, 'y');
  // The two bodies differ by the trailing "z", so a PDU delivered to the wrong side would be
  // caught.
  ASSERT_EQ(client.Send(Pdu(0x05, big).data(), static_cast<uint32_t>(big.size() + 6)), DICOM_SUCCESS);
  ASSERT_EQ(peer->Send(Pdu(0x05, big + "z").data(), static_cast<uint32_t>(big.size() + 7)), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return peer->received.size() == 2 && client.received.size() == 1; }));
  EXPECT_EQ(peer->received[1], big);
  EXPECT_EQ(client.received[0], big + "z");

  // A clean close reaches the server as the end of that connection.
  EXPECT_EQ(client.Close(), DICOM_SUCCESS);
  // Close clears the TLS status at once.
  EXPECT_EQ(client.GetTLSStatus(), TLS_STATUS_NONE);
  EXPECT_FALSE(client.GetIsSecureConnected());
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 0; }));
  EXPECT_TRUE(server.Has("close client"));
}

TEST_F(TlsEndpoint, RefusedPeersAreDisconnectedBeforeAnyPdu) {
  struct Case {
    const char* name;
    Identity server, accepted, client;
    bool plainClient;
  };
  // Trusts only the second CA, so it rejects the server's certificate.
  const Identity untrustingClient{pki_->Path("ca2.pem"), pki_->Path("client.pem"), pki_->Path("client.key")};
  const Identity anonymousClient{pki_->Path("ca.pem"), "", ""};
  Identity demanding = Server();
  // Requires a client certificate, which anonymousClient cannot give.
  demanding.verifyMode = TLS_VERIFY_PEER | TLS_VERIFY_FAIL_IF_NO_PEER_CERT;
  // Trusts only the second CA and requires a client certificate, so the client's certificate,
  // signed by the first CA, is refused.
  const Identity untrustingServer{pki_->Path("ca2.pem"), pki_->Path("server.pem"), pki_->Path("server.key"),
                                  TLS_VERIFY_PEER | TLS_VERIFY_FAIL_IF_NO_PEER_CERT};
  const Case cases[] = {
      {"server certificate from an untrusted CA", Server(), Server(), untrustingClient, false},
      {"client without a certificate", Server(), demanding, anonymousClient, false},
      {"client certificate from an untrusted CA", Server(), untrustingServer, Client(), false},
      {"plain TCP to a TLS port", Server(), Server(), Client(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint server(c.server);
    server.forClients = c.accepted;
    ASSERT_EQ(server.Listen("127.0.0.1", 0, 8), DICOM_SUCCESS);
    const uint32_t port = ListeningPort(server);
    if (c.plainClient) {
      // A plain endpoint talks DICOM at a TLS server.
      ZDicomNet plain(nullptr, ZDICOMNET_SECURITY_NONE);
      ASSERT_EQ(plain.Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
      ASSERT_TRUE(PumpUntil([&] { return plain.IsConnected() && server.accepted.size() == 1; }));
      // A 206-byte PDU: a 200-byte body plus the 6-byte header.
      ASSERT_EQ(plain.Send(Pdu(0x01, std::string(200, 'a')).data(), 206), DICOM_SUCCESS);
      ASSERT_TRUE(PumpUntil([&] { return server.Has("close client error"); }));
    } else {
      Endpoint client(c.client);
      client.sendOnConnect = Pdu(0x05, "secret");
      ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
      ASSERT_TRUE(PumpUntil([&] {
        return client.Has("close self error") && server.accepted.size() == 1 && server.Has("close client error");
      }));
      // A client the server refuses may have finished its own side of the
      // handshake (TLS 1.3) before it hears so; a server it refuses never does.
      if (c.client.ca != c.server.ca) {
        EXPECT_FALSE(client.Has("secure 0"));
      }
      EXPECT_FALSE(client.IsConnected());
      EXPECT_EQ(client.GetTLSStatus(), TLS_STATUS_NONE);
    }
    // In every case the accepted endpoint got no PDU, never reported a secure link, and is no
    // longer active.
    Endpoint* peer = server.accepted[0].get();
    EXPECT_TRUE(peer->received.empty());
    EXPECT_FALSE(peer->Has("secure 0"));
    EXPECT_FALSE(peer->IsActivated());
  }
}

TEST_F(TlsEndpoint, AlertsFromThePeerReachOnReceive) {
  // The client distrusts the server's CA and says so with an alert: the
  // server hears unknown_ca; a close_notify raises nothing.
  Endpoint server(Server());
  server.forClients = Server();
  ASSERT_EQ(server.Listen("127.0.0.1", 0, 8), DICOM_SUCCESS);
  // This client trusts only ca2.pem and has no certificate, so it rejects the server and sends an
  // alert.
  Endpoint client({pki_->Path("ca2.pem"), "", ""});
  ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", ListeningPort(server)), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 1 && server.Has("close client error"); }));
  EXPECT_TRUE(server.accepted[0]->Has("receive " + std::to_string(DICOM_ERROR_TLS_ALERT_UNKNOWN_CA)));
  // The client's own endpoint also reports the alert it sent.
  EXPECT_TRUE(client.Has("receive " + std::to_string(DICOM_ERROR_TLS_ALERT_UNKNOWN_CA)));  // the one it sent

  Endpoint good(Client());
  ASSERT_EQ(good.Connect(nullptr, 0, "127.0.0.1", ListeningPort(server)), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 2 && server.accepted[1]->Has("secure 0"); }));
  good.Close();
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 0; }));
  // After a clean close, the accepted endpoint recorded no failed receive.
  for (const auto& e : server.accepted[1]->events) EXPECT_EQ(e.find("receive"), std::string::npos) << e;
}

TEST_F(TlsEndpoint, SettingsAndCallsOutsideTlsMode) {
  ZDicomNet plain(nullptr, ZDICOMNET_SECURITY_NONE);
  EXPECT_EQ(plain.GetSecureMode(), ZDICOMNET_SECURITY_NONE);
  EXPECT_EQ(plain.SetClientCertificateTLS("x", TLS_FILETYPE_PEM, nullptr), DICOM_ERROR_NET_SECURITY_MODE);
  // Getters that return uint32_t report the wrong mode by returning the error code cast to
  // uint32_t.
  EXPECT_EQ(plain.GetTLSStatus(), uint32_t{DICOM_ERROR_NET_SECURITY_MODE});
  EXPECT_EQ(plain.GetCiphersuiteTLS(), uint32_t{DICOM_ERROR_NET_SECURITY_MODE});
  EXPECT_EQ(plain.SetCipherToIndexTLS(0, 18), DICOM_ERROR_NET_SECURITY_MODE);
  EXPECT_EQ(plain.GetEncryptKeyLengthTLS(19), uint32_t{DICOM_ERROR_NET_SECURITY_MODE});
  EXPECT_EQ(plain.SetVerifyTLS(1, nullptr), DICOM_ERROR_NET_SECURITY_MODE);
  // A plain endpoint reports no secure error and has no context.
  EXPECT_EQ(plain.GetErrorSecure(), 0u);
  EXPECT_EQ(plain.GetCTX(), nullptr);

  ZDicomNet tls(nullptr, ZDICOMNET_SECURITY_TLS);
  EXPECT_EQ(tls.GetSecureMode(), ZDICOMNET_SECURITY_TLS);
  // Built in TLS mode without a third argument, the endpoint has a context at once.
  EXPECT_NE(tls.GetCTX(), nullptr);
  EXPECT_EQ(tls.GetTLSStatus(), TLS_STATUS_NONE);
  EXPECT_EQ(tls.GetEncryptKeyLengthTLS(19), 168u);
  EXPECT_EQ(tls.GetEncryptKeyLengthTLS(17), 0u);
  EXPECT_EQ(tls.GetMutualAuthKeyLengthTLS(5), 512u);
  // Slot 15 and cipher 20 are each refused, while slot 3 with cipher 19 is stored and read back.
  EXPECT_EQ(tls.SetCipherToIndexTLS(15, 18), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(tls.SetCipherToIndexTLS(0, 20), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(tls.SetCipherToIndexTLS(3, 19), DICOM_SUCCESS);
  EXPECT_EQ(tls.GetCipherFromIndexTLS(3), 19u);
  EXPECT_EQ(tls.SetClientCertificateTLS(nullptr, TLS_FILETYPE_PEM, nullptr), DICOM_ERROR_PARAMETER);
  // A certificate paired with a key that does not match it is refused with
  // DICOM_ERROR_TLS_CERTIFICATE.
  EXPECT_EQ(tls.SetClientCertificateTLS(pki_->Path("client.pem").c_str(), TLS_FILETYPE_PEM,
                                        pki_->Path("server.key").c_str()),
            DICOM_ERROR_TLS_CERTIFICATE);
  EXPECT_EQ(tls.SetVerifyTLS(0, nullptr), DICOM_SUCCESS);

  // The record's checks; a CA file that cannot be loaded is reported in `result` only.
  ZDicomNet late(nullptr, ZDICOMNET_SECURITY_TLS, 0u);
  SSL_CTX_CREATE create{};
  // Not sizeof the record, so Initialize rejects it outright.
  create.size = 36;
  EXPECT_EQ(late.Initialize(nullptr, ZDICOMNET_SECURITY_TLS, &create), DICOM_ERROR_PARAMETER);
  // Refused rather than falling back to plain TCP.
  EXPECT_EQ(late.Connect(nullptr, 0, "127.0.0.1", 1), DICOM_ERROR_NET_SECURE_LINK);
  create.size = sizeof create;
  create.flags = SSL_CTX_CREATE_CA_FILE;
  create.caFile = "/nonexistent/ca.pem";
  // The call itself succeeds; only `result` carries the CA file error.
  EXPECT_EQ(late.Initialize(nullptr, ZDICOMNET_SECURITY_TLS, &create), DICOM_SUCCESS);
  EXPECT_EQ(create.result, uint32_t{DICOM_ERROR_TLS_CA_FILE});
  create.flags = SSL_CTX_CREATE_VERIFY_MODE;
  create.verifyMode = 0x8;
  // A bad verify mode fails the call as well as being written to `result`.
  EXPECT_EQ(late.Initialize(nullptr, ZDICOMNET_SECURITY_TLS, &create), DICOM_ERROR_TLS_VERIFY_MODE);
  EXPECT_EQ(create.result, uint32_t{DICOM_ERROR_TLS_VERIFY_MODE});
}

}  // namespace
