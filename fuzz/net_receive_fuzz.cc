// Arbitrary bytes through an endpoint's receive path: PDU reassembly,
// association parsing, P-DATA-TF reassembly, command and data set loading
// and DIMSE dispatch. The endpoint is the server side of a fresh loopback
// connection, so whatever it answers really goes out.
//
// The first byte picks where the stream starts: 0 raw, 1 after a canned
// A-ASSOCIATE-RQ that the endpoint accepts, 2 after the endpoint asked for
// an association and a canned A-ASSOCIATE-AC came back. The last two reach
// the P-DATA paths with contexts in each uncompressed transfer syntax.
#include <zdicom/associate.h>
#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr const char* kSyntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                                     "1.2.840.10008.1.2.4.70"};

// Contexts 1, 3, 5, 7 for CT storage, one per syntax, plus verification.
ZDicomAssociate MakeRequest() {
  ZDicomAssociate a(true);
  a.SetCalled("FUZZ-SCP");
  a.SetCalling("FUZZ-SCU");
  uint8_t id = 1;
  for (const char* syntax : kSyntaxes) {
    a.AddPresentation(id, 0, "1.2.840.10008.5.1.4.1.1.2");
    a.AddTransfer(id, syntax);
    id += 2;
  }
  a.AddPresentation(id, 0, "1.2.840.10008.1.1");
  a.AddTransfer(id, kSyntaxes[0]);
  a.SetMaxLength(true, 65536);
  return a;
}

ZDicomAssociate MakeAccept(const ZDicomAssociate& request) {
  ZDicomAssociate a(false);
  a.SetCalled(request.GetCalled());
  a.SetCalling(request.GetCalling());
  for (uint32_t i = 0; i < request.GetPresentationCount(); ++i) {
    const uint8_t id = request.GetPresentation(i);
    const char* abstract = request.GetAbstract(id);
    a.AddPresentation(id, 0, abstract != nullptr ? abstract : "");
    const char* syntax = request.GetTransferCount(id) > 0 ? request.GetTransfer(id, 0) : kSyntaxes[0];
    a.AddTransfer(id, syntax);
  }
  a.SetMaxLength(true, 65536);
  return a;
}

std::vector<uint8_t> Encode(const ZDicomAssociate& a) {
  uint32_t n = 0;
  a.GetBinary(nullptr, &n);
  std::vector<uint8_t> pdu(n);
  if (a.GetBinary(pdu.data(), &n) != DICOM_SUCCESS) std::abort();
  return pdu;
}

// Accepts what it is asked, answers what a small SCP would, and reads
// every element it is handed.
class Target : public ZDicomNet {
 public:
  Target() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}

 protected:
  void OnReceiveAssociateRequest(ZDicomAssociate* request) override {
    ZDicomAssociate accept = MakeAccept(*request);
    SendAssociateAccept(&accept);
  }
  void OnReceiveData(uint8_t, ZDicomDS* command, ZDicomDS* dataSet) override {
    Touch(command);
    Touch(dataSet);
  }
  void OnReceiveCEchoRequest(uint8_t id, uint16_t messageId, const char* affectedClass) override {
    SendCEchoResponse(id, messageId, affectedClass, 0);
  }
  void OnReceiveCStoreRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                              const char* affectedInstance, uint16_t, const char*, uint16_t, ZDicomDS*) override {
    SendCStoreResponse(id, messageId, affectedClass, affectedInstance, 0);
  }
  void OnReceiveReleaseRequest() override { SendReleaseResponse(); }

 private:
  static void Touch(ZDicomDS* ds) {
    if (ds == nullptr) return;
    char text[256];
    for (DICOMELEMENT* e = ds->GetFirstElement(nullptr, false, true); e; e = ds->GetNextElement(e, false, true)) {
      if (e->length != UNDEFINED_LENGTH && e->length < 64 && ds->GetConvertValue(e, nullptr) < sizeof text) {
        ds->GetConvertValue(e, text);
      }
    }
  }
};

class Listener : public ZDicomNet {
 public:
  Listener() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  Target* pending = nullptr;

 protected:
  void OnAccept(int32_t error) override {
    if (error != 0 || pending == nullptr) return;
    if (Accept(pending) == DICOM_SUCCESS) pending = nullptr;
  }
};

bool Pump(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ZDicomNet::ProcessMessages(10);
  }
  return true;
}

Listener& SharedListener() {
  static Listener* listener = [] {
    if (ZDicomNet::StartUp() != DICOM_SUCCESS) std::abort();
    auto* l = new Listener;
    if (l->Listen("127.0.0.1", 0, 16) != DICOM_SUCCESS) std::abort();
    return l;
  }();
  return *listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Listener& listener = SharedListener();
  uint32_t port = 0;
  listener.GetHostInfo(nullptr, &port);
  // A fresh pair per input keeps runs independent of each other.
  ZDicomNet client(nullptr, ZDICOMNET_SECURITY_NONE);
  auto target = std::make_unique<Target>();
  listener.pending = target.get();
  if (client.Connect(nullptr, 0, "127.0.0.1", port) != DICOM_SUCCESS) std::abort();
  if (!Pump([&] { return listener.pending == nullptr && client.IsConnected() && target->IsConnected(); })) {
    std::abort();
  }

  const uint8_t mode = data[0] % 3;
  ZDicomAssociate request = MakeRequest();
  if (mode == 1) {
    const std::vector<uint8_t> rq = Encode(request);
    target->ConsumeReceived(rq.data(), static_cast<uint32_t>(rq.size()));
  } else if (mode == 2) {
    target->SendAssociateRequest(&request);
    const std::vector<uint8_t> ac = Encode(MakeAccept(request));
    target->ConsumeReceived(ac.data(), static_cast<uint32_t>(ac.size()));
  }
  if (target->IsActivated()) target->ConsumeReceived(data + 1, static_cast<uint32_t>(size - 1));
  ZDicomNet::ProcessMessages(0);  // what it answered goes out
  target->Close();
  client.Close();
  target.reset();
  ZDicomNet::ProcessMessages(0);
  return 0;
}
