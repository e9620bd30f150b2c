// Associations and DIMSE messages between two endpoints on loopback.
#include <zdicom/associate.h>
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <gtest/gtest.h>

#include "tests/network/endpoint_helpers.h"

#include <filesystem>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The UID constants keep their terminating NUL, so `sizeof kSecondaryCapture - 1` gives the text
// length. kBigEndian has 19 characters and kSecondaryCapture has 25, and those odd lengths are why
// the provider later sees a padding NUL after each.
constexpr char kVerification[] = "1.2.840.10008.1.1";
constexpr char kSecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";
constexpr char kBigEndian[] = "1.2.840.10008.1.2.2";
constexpr char kImplicit[] = "1.2.840.10008.1.2";

// `done` is tested before the clock, so a condition that already holds returns true at once. Each
// round calls ZDicomNet::ProcessMessages, which is where the callbacks that set the test flags
// run, so a flag polled here changes only inside this loop.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ZDicomNet::ProcessMessages(20);
  }
  return true;
}

// Copies the element's raw value bytes, including any padding byte, so callers compare against the
// padded form. A missing element yields "<absent>", which keeps it apart from a present element of
// length zero.
std::string Text(ZDicomDS* ds, uint32_t tag) {
  DICOMELEMENT* e = ds->FindFirstElement(nullptr, tag, true);
  if (e == nullptr) return "<absent>";
  std::string out(e->length, '\0');
  if (e->length != 0) ds->GetBinaryValue(e, out.data(), 0, e->length);
  return out;
}

// The answering side: accepts every context with its first transfer syntax.
class Provider : public ZDicomNet {
 public:
  Provider() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  std::vector<std::string> log;
  std::string storedName, storedSyntax, storedClass;
  std::string storedPixels;
  uint32_t maxLength = 16384;

  // Each proposed context is accepted under its own ID with the transfer syntax at index 0. The
  // provider announces `maxLength` as its limit, and the oversize test depends on that value being
  // 16384.
  void OnReceiveAssociateRequest(ZDicomAssociate* request) override {
    ZDicomAssociate accept(false);
    accept.SetMaxLength(true, maxLength);
    for (uint32_t i = 0; i < request->GetPresentationCount(); ++i) {
      const uint8_t id = request->GetPresentation(i);
      accept.AddPresentation(id, 0, request->GetAbstract(id));
      accept.AddTransfer(id, request->GetTransfer(id, 0));
    }
    log.push_back("associate rq");
    EXPECT_EQ(SendAssociateAccept(&accept), DICOM_SUCCESS);
  }
  void OnReceiveCEchoRequest(uint8_t id, uint16_t messageId, const char* affectedClass) override {
    log.push_back("echo rq " + std::to_string(messageId));
    SendCEchoResponse(id, messageId, affectedClass, 0x0000);
  }
  // The transfer syntax and class read here are meta-header elements the user never set on its
  // data set, so the store test can see what the sending side wrote for the negotiated context.
  void OnReceiveCStoreRequest(uint8_t id, uint16_t messageId, const char* affectedClass, const char* affectedInstance,
                              uint16_t, const char*, uint16_t, ZDicomDS* dataSet) override {
    log.push_back("store rq");
    storedName = Text(dataSet, 0x00100010);
    storedSyntax = Text(dataSet, 0x00020010);
    storedClass = Text(dataSet, 0x00020002);
    storedPixels = Text(dataSet, 0x7FE00010);
    SendCStoreResponse(id, messageId, affectedClass, affectedInstance, 0x0000);
  }
  void OnReceiveReleaseRequest() override {
    log.push_back("release rq");
    SendReleaseResponse();
  }
  void OnReceiveAbort(uint8_t, uint8_t) override { log.push_back("abort"); }
  // Reads the single 16-bit command field so the test can tell which unrecognized command arrived;
  // 0x0555 is logged as "unknown 1365".
  void OnReceiveUnknown(uint8_t, ZDicomDS* command, ZDicomDS*) override {
    uint16_t field = 0;
    command->FindGetValue(nullptr, 0x00000100, &field, 0, 1, 1);
    log.push_back("unknown " + std::to_string(field));
  }
};

class Server : public ZDicomNet {
 public:
  Server() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  std::vector<std::unique_ptr<Provider>> connections;
  // Each accepted connection gets its own Provider, kept only when Accept succeeds. The unique_ptr
  // keeps it alive for the rest of the test, and the tests read `connections[0]` as the only peer.
  void OnAccept(int32_t) override {
    auto p = std::make_unique<Provider>();
    if (Accept(p.get()) == DICOM_SUCCESS) connections.push_back(std::move(p));
  }
};

class User : public ZDicomNet {
 public:
  User() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  std::vector<std::string> log;
  std::vector<uint32_t> pdataLengths;
  // 0xFFFF means no response has arrived yet, because the tests wait for status 0.
  uint16_t echoStatus = 0xFFFF, storeStatus = 0xFFFF;
  bool accepted = false, released = false;
  int32_t receiveError = 0, sendError = 0;

  void OnReceiveAssociateAccept(ZDicomAssociate*) override { accepted = true; }
  void OnReceiveCEchoResponse(uint8_t, uint16_t messageId, const char*, uint16_t status) override {
    log.push_back("echo rsp " + std::to_string(messageId));
    echoStatus = status;
  }
  void OnReceiveCStoreResponse(uint8_t, uint16_t, const char*, const char*, uint16_t status) override {
    storeStatus = status;
  }
  void OnReceiveReleaseResponse() override { released = true; }
  // Only successful sends of PDU type 4 are recorded. The last nonzero error is kept so a test can
  // check why sending stopped.
  void OnSend(int32_t error, uint8_t type, uint32_t length) override {
    if (error == 0 && type == 4) pdataLengths.push_back(length);
    if (error != 0) sendError = error;
  }
  void OnReceive(int32_t error, uint8_t, uint8_t*, uint32_t) override {
    if (error != 0) receiveError = error;
  }
};

class Dimse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZDicomNet::StartUp(), DICOM_SUCCESS);
    // Listening on port 0 leaves the choice of a free port to the system, and GetHostInfo then
    // reads the port in use into `port`.
    ASSERT_EQ(server.Listen("127.0.0.1", 0, 4), DICOM_SUCCESS);
    server.GetHostInfo(nullptr, &port);
  }
  void TearDown() override { ZDicomNet::ShutDown(); }

  // Connects and associates with verification (ID 1) and storage (ID 3).
  void Associate(User& user, const char* storageSyntax, uint32_t maxLength) {
    // The association request is sent only after IsConnected reports the transport is up.
    ASSERT_EQ(user.Connect(nullptr, 0, "127.0.0.1", port), DICOM_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return user.IsConnected(); }));
    ZDicomAssociate request(true);
    request.SetCalled("PROVIDER");
    request.SetCalling("USER");
    request.SetMaxLength(true, maxLength);
    // The echo test sends on context ID 1 and the store tests on ID 3; an ID never proposed here,
    // such as 9, is refused later.
    request.AddPresentation(1, 0, kVerification);
    request.AddTransfer(1, kImplicit);
    request.AddPresentation(3, 0, kSecondaryCapture);
    request.AddTransfer(3, storageSyntax);
    ASSERT_EQ(user.SendAssociateRequest(&request), DICOM_SUCCESS);
    // Waiting on `accepted` ties the following checks to the accept callback having run.
    ASSERT_TRUE(PumpUntil([&] { return user.accepted; }));
    EXPECT_TRUE(user.IsAssociated());
    EXPECT_STREQ(user.GetAssociate()->GetAbstract(3), kSecondaryCapture);
    EXPECT_STREQ(user.GetAssociate()->GetCalled(), "PROVIDER");
  }

  Server server;
  uint32_t port = 0;
};

TEST_F(Dimse, EchoStoreRelease) {
  User user;
  Associate(user, kBigEndian, 16384);
  ASSERT_EQ(user.SendCEchoRequest(1, 7, kVerification), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return user.echoStatus == 0; }));
  EXPECT_EQ(user.log, std::vector<std::string>{"echo rsp 7"});
  // The echo command fits in one P-DATA PDU. The list is cleared before the store so that only the
  // store's PDUs are counted.
  ASSERT_EQ(user.pdataLengths.size(), 1u);  // a command alone, no data set

  ZDicomDS image(nullptr);
  image.FindSetValue(nullptr, 0x00100010, "DOE^JANE", 8, 0);
  image.FindSetValue(nullptr, 0x00080016, kSecondaryCapture, sizeof kSecondaryCapture - 1, 0);
  // 20000 samples × 2 bytes = 40000 bytes. The product `i * 7` wraps at 16 bits, which does not
  // matter for a byte comparison.
  std::vector<uint16_t> pixels(20000);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7);
  DICOMELEMENT* pixelData = image.InsertElement(nullptr, false, 0x7FE00010, VR_OW, false, 0);
  image.SetShortValue(pixelData, reinterpret_cast<int16_t*>(pixels.data()), static_cast<uint32_t>(pixels.size()));
  user.pdataLengths.clear();
  ASSERT_EQ(user.SendCStoreRequest(3, 8, kSecondaryCapture, "1.2.3.4", 0, nullptr, 0, &image), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return user.storeStatus == 0; }));
  // The 40000-byte data set went out in PDUs no longer than the peer's maximum.
  ASSERT_GE(user.pdataLengths.size(), 4u);
  // The bound allows the announced 16384 plus the 6-byte PDU header. 40000 bytes split at 16384
  // need at least 3 data PDUs, and with the command's PDU that makes the 4 asserted above.
  for (uint32_t length : user.pdataLengths) EXPECT_LE(length, 16384u + 6u);
  Provider& provider = *server.connections[0];
  EXPECT_EQ(provider.storedName, "DOE^JANE");
  // Text returns raw bytes, so the odd-length UIDs show up with the NUL that pads them to 20 and
  // 26 bytes.
  EXPECT_EQ(provider.storedSyntax, std::string(kBigEndian) + '\0');
  EXPECT_EQ(provider.storedClass, std::string(kSecondaryCapture) + '\0');
  ASSERT_EQ(provider.storedPixels.size(), pixels.size() * 2);
  // The set travelled in kBigEndian, the syntax of context 3. Byte equality with the host-order
  // vector shows the values were converted on sending and again on receipt.
  EXPECT_EQ(std::memcmp(provider.storedPixels.data(), pixels.data(), pixels.size() * 2), 0);  // host order again

  ASSERT_EQ(user.SendReleaseRequest(), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return user.released; }));
  EXPECT_FALSE(user.IsAssociated());
  // One entry per message, in arrival order, so any missing or reordered callback fails here.
  EXPECT_EQ(provider.log, (std::vector<std::string>{"associate rq", "echo rq 7", "store rq", "release rq"}));
}

// An image file of `samples` 16-bit samples, in a scratch folder.
class ImageFile {
 public:
  // The file is saved with a meta header in explicit little-endian. `i * 0x0107` truncated to 16
  // bits usually makes the high and low bytes differ, so a byte-order slip would show in the
  // compare.
  explicit ImageFile(uint32_t samples) : pixels(samples) {
    dir_ = zd_test::NewScratchFolder("zdicom-send");
    path = (dir_ / "image.dcm").string();
    ZDicomDS image(nullptr);
    image.FindSetValue(nullptr, 0x00100010, "DOE^FILE", 8, 0);
    for (uint32_t i = 0; i < samples; ++i) pixels[i] = static_cast<uint16_t>(i * 0x0107);
    DICOMELEMENT* pixelData = image.InsertElement(nullptr, false, 0x7FE00010, VR_OW, false, 0);
    image.SetShortValue(pixelData, reinterpret_cast<int16_t*>(pixels.data()), samples);
    EXPECT_EQ(image.SaveDS(path.c_str(), DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN), DICOM_SUCCESS);
  }
  // The error_code overload keeps a cleanup failure from throwing out of a destructor.
  ~ImageFile() {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
  std::vector<uint16_t> pixels;
  std::string path;

 private:
  std::filesystem::path dir_;
};

TEST_F(Dimse, LargeInstanceGoesOutAsTheSocketDrainsEvenAfterItsSetIsGone) {
  User user;
  Associate(user, "1.2.840.10008.1.2.1", 16384);
  // 3u << 20 = 3,145,728 samples, which is 6,291,456 bytes of pixel data.
  ImageFile file(3u << 20);  // 6 MiB of samples
  auto image = std::make_unique<ZDicomDS>(nullptr);
  ASSERT_EQ(image->LoadDS(file.path.c_str(), 0), DICOM_SUCCESS);
  ASSERT_EQ(user.SendCStoreRequest(3, 8, kSecondaryCapture, "1.2.3.5", 0, nullptr, 0, image.get()), DICOM_SUCCESS);
  // Queued, not yet sent: the whole message counts, though little of it is in memory.
  EXPECT_GT(user.GetQueueSend(), file.pixels.size() * 2);
  // The full pixel data is still expected after this, so the queued message must not rely on the
  // ZDicomDS object staying alive.
  image.reset();  // the caller may let the set go at once
  // The timeout is 20 s instead of the default 5 s because of the 6 MiB transfer.
  ASSERT_TRUE(PumpUntil([&] { return user.storeStatus == 0; }, 20000));
  // An empty queue after the response means every byte counted at the request went out.
  EXPECT_EQ(user.GetQueueSend(), 0u);
  EXPECT_EQ(user.sendError, 0);
  Provider& provider = *server.connections[0];
  EXPECT_EQ(provider.storedName, "DOE^FILE");
  ASSERT_EQ(provider.storedPixels.size(), file.pixels.size() * 2);
  EXPECT_EQ(std::memcmp(provider.storedPixels.data(), file.pixels.data(), file.pixels.size() * 2), 0);
  // Every P-DATA PDU of the large transfer stays within the peer's maximum plus the 6-byte header.
  for (uint32_t length : user.pdataLengths) EXPECT_LE(length, 16384u + 6u);
}

TEST_F(Dimse, SourceFileCutShortWhileSendingAbortsTheAssociation) {
  User user;
  Associate(user, "1.2.840.10008.1.2.1", 16384);
  // 1u << 20 samples = 2 MiB, so cutting the file to 2000 bytes leaves nearly all of the pixel
  // data unreadable.
  ImageFile file(1u << 20);
  ZDicomDS image(nullptr);
  ASSERT_EQ(image.LoadDS(file.path.c_str(), 0), DICOM_SUCCESS);
  ASSERT_EQ(user.SendCStoreRequest(3, 8, kSecondaryCapture, "1.2.3.6", 0, nullptr, 0, &image), DICOM_SUCCESS);
  // Another program truncates the file before its bytes are read. On
  // Windows the open file's share mode refuses that, so the send is safe.
  std::error_code cut;
  // The error_code overload reports failure in `cut` instead of throwing.
  std::filesystem::resize_file(file.path, 2000, cut);
#if defined(_WIN32)
  EXPECT_TRUE(cut);
  GTEST_SKIP() << "the share mode keeps the file whole";
#endif
  ASSERT_FALSE(cut) << cut.message();
  // The user disconnects with a read error and no store response, so `storeStatus` keeps its
  // 0xFFFF initial value.
  ASSERT_TRUE(PumpUntil([&] { return !user.IsConnected(); }));
  EXPECT_EQ(user.sendError, DICOM_ERROR_READ);
  EXPECT_EQ(user.storeStatus, 0xFFFF);
  // Between PDUs the peer is told, rather than fed a data set that never ends.
  ASSERT_TRUE(PumpUntil([&] { return server.connections[0]->log.back() == "abort"; }));
}

TEST_F(Dimse, UnknownCommandsAndRefusedContexts) {
  User user;
  Associate(user, kImplicit, 0);
  ZDicomDS command(nullptr);
  // A command set built by hand, carrying a command field the provider has no handler for.
  command.InitCS(0x0030, true);
  uint16_t field = 0x0555;
  command.FindSetValue(nullptr, 0x00000100, &field, 1, 1);
  // Sent on context 1 as a command with no data set.
  ASSERT_EQ(user.SendData(1, &command, nullptr), DICOM_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return server.connections[0]->log.back() == "unknown 1365"; }));
  // Context 9 was never proposed, so the request is rejected with a parameter error.
  EXPECT_EQ(user.SendCEchoRequest(9, 1, kVerification), DICOM_ERROR_PARAMETER);  // no such context
  // A null command set is rejected the same way.
  EXPECT_EQ(user.SendData(1, nullptr, nullptr), DICOM_ERROR_PARAMETER);
}

TEST_F(Dimse, OversizedPdataIsAbortedNotAllocated) {
  User user;
  Associate(user, kImplicit, 16384);
  // A P-DATA-TF claiming more than the provider announced (16384).
  const uint8_t header[6] = {4, 0, 0, 0x10, 0, 0};  // 1 MiB
  // The bytes are fed to the provider as if received. Bytes 2–5 read big-endian as 0x00100000 =
  // 1,048,576, far above the 16384 the provider announced, so the association ends on the header
  // alone, with no body sent.
  server.connections[0]->ConsumeReceived(header, sizeof header);
  EXPECT_FALSE(server.connections[0]->IsAssociated());
  // The user receives the abort, then the connection ends.
  ASSERT_TRUE(PumpUntil([&] { return !user.IsConnected(); }));
}

}  // namespace
