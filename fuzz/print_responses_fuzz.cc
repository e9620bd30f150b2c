// Arbitrary bytes as the printer's answers to the print SCU: responses
// matched (or not) to the request waiting, their data sets read into UIDs,
// box lists, printer and print job records and the configuration, and
// event reports checked and answered.
//
// The SCU is associated with every print class over a loopback
// connection. Byte 0 picks the request; for the two-step requests bytes 1
// and 2 give the length of the first step's answer. Each request's answer
// is fed in as soon as the request is out; an answer that does not finish
// it ends the wait with the loop's quit message instead of a time-out.
#include <zdicom/associate.h>
#include <zdicom/errors.h>
#include <zdicom/net.h>
#include <zdicom/print.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr const char* kClasses[] = {"1.2.840.10008.5.1.1.9",  "1.2.840.10008.5.1.1.18",   "1.2.840.10008.5.1.1.32",
                                    "1.2.840.10008.5.1.1.15", "1.2.840.10008.5.1.1.24.1", "1.2.840.10008.5.1.1.23",
                                    "1.2.840.10008.5.1.1.14", "1.2.840.10008.5.1.1.16.376"};

ZDicomAssociate MakeAssociation(bool request) {
  ZDicomAssociate a(request);
  a.SetCalled("FUZZ-PRINTER");
  a.SetCalling("FUZZ-SCU");
  uint8_t id = 1;
  for (const char* uid : kClasses) {
    a.AddPresentation(id, 0, uid);
    a.AddTransfer(id, "1.2.840.10008.1.2");
    id = static_cast<uint8_t>(id + 2);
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

// Feeds the next answer when a request has gone out.
class Target : public ZDicomPrintSCU {
 public:
  Target() : ZDicomPrintSCU(nullptr) {}
  std::vector<std::vector<uint8_t>> answers;
  size_t next = 0;

  void OnStatus(uint16_t code, uint16_t) override {
    if (code < 11 || code % 2 == 0) return;
    if (next < answers.size()) {
      const std::vector<uint8_t>& answer = answers[next++];
      if (!answer.empty()) ConsumeReceived(answer.data(), static_cast<uint32_t>(answer.size()));
    }
    ZDicomNet::PostQuit();  // ends a wait the answer did not finish
  }
  void OnPrinterReport(uint16_t, PRINTERREPORTINFO* info) override {
    if (info == nullptr) return;
    Touch(info->printerStatusInfo);
    Touch(info->filmDestination);
    Touch(info->printerName);
  }
  void OnPrintJobReport(const char* uid, uint16_t, PRINTJOBREPORTINFO* info) override {
    Touch(uid);
    if (info == nullptr) return;
    Touch(info->executionStatusInfo);
    Touch(info->printJobID);
    Touch(info->printerName);
  }

 private:
  static void Touch(const char* text) {
    volatile size_t n = 0;
    while (text != nullptr && text[n] != '\0') n = n + 1;
  }
};

class Listener : public ZDicomNet {
 public:
  Listener() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  std::unique_ptr<ZDicomNet> peer;

 protected:
  void OnAccept(int32_t error) override {
    if (error != 0) return;
    peer = std::make_unique<ZDicomNet>(nullptr, ZDICOMNET_SECURITY_NONE);
    if (Accept(peer.get()) != DICOM_SUCCESS) peer.reset();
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

void Run(Target& scu, uint8_t choice) {
  FILMBOXPARAMETERS box;
  ZDicomPrintSCU::GetDefaultFilmBoxParameters(&box, sizeof box);
  IMAGEBOXPARAMETERS image;
  ZDicomPrintSCU::GetDefaultImageBoxParameters(&image, sizeof image);
  PRINTERINFO info;
  PRINTJOBINFO job;
  switch (choice % 9) {
    case 0: scu.CreateFilmSession(nullptr, choice & 0x10); break;
    case 1: scu.GetPrinterInfo(nullptr, 0, 0); break;
    case 2: scu.GetPrinterConfiguration(); break;
    case 3: scu.GetPrintJobInfo("1.2.3", nullptr); break;
    case 4: scu.CreatePresentationLUT(nullptr, "IDENTITY"); break;
    case 5: scu.UpdateImageBox("1.2.3", nullptr, &image, nullptr, nullptr); break;
    case 6:  // a session, then a film box in it and its boxes
      if (scu.CreateFilmSession(nullptr, 0) == DICOM_SUCCESS && scu.CreateFilmBox(&box, nullptr) == DICOM_SUCCESS) {
        for (uint32_t i = 0; i < scu.GetImageBoxesCount(); ++i) scu.GetImageBoxInstanceUID(i);
      }
      break;
    case 7:  // a session, then printing it
      if (scu.CreateFilmSession(nullptr, 0) == DICOM_SUCCESS) scu.PrintFilmSession();
      break;
    default:  // a session, then deleting it
      if (scu.CreateFilmSession(nullptr, 0) == DICOM_SUCCESS) scu.DeleteFilmSession();
      break;
  }
  scu.GetPrinterInfo(&info, sizeof info);
  scu.GetPrintJobInfo(&job, sizeof job);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Listener& listener = SharedListener();
  uint32_t port = 0;
  listener.GetHostInfo(nullptr, &port);
  auto scu = std::make_unique<Target>();
  if (scu->Connect(nullptr, 0, "127.0.0.1", port) != DICOM_SUCCESS) std::abort();
  if (!Pump([&] { return listener.peer != nullptr && scu->IsConnected(); })) std::abort();

  ZDicomAssociate request = MakeAssociation(true);
  scu->SendAssociateRequest(&request);
  const std::vector<uint8_t> ac = Encode(MakeAssociation(false));
  scu->ConsumeReceived(ac.data(), static_cast<uint32_t>(ac.size()));

  const size_t first = std::min<size_t>(size - 3, (size_t{data[1]} << 8) | data[2]);
  const uint8_t choice = data[0];
  if (choice % 9 >= 6) {
    scu->answers.emplace_back(data + 3, data + 3 + first);
    scu->answers.emplace_back(data + 3 + first, data + size);
  } else {
    scu->answers.emplace_back(data + 3, data + size);
  }
  if (scu->IsAssociated()) Run(*scu, choice);
  ZDicomNet::ProcessMessages(0);  // a quit left over, and what the SCU answered
  scu.reset();
  listener.peer.reset();
  ZDicomNet::ProcessMessages(0);
  return 0;
}
