// zdicom store: send DICOM files to a storage SCP over one association,
// one C-STORE at a time, each waiting for its response.
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/inputs.h"
#include "tools/zdicom/net_common.h"

namespace zdtool {
namespace {

constexpr const char* kUncompressed[] = {kExplicitLittle, kImplicitLittle, kExplicitBig};

struct Item {
  Input input;
  std::string sopClass, instance, syntax;
  bool compressed = false;
  std::string error;  // why the file cannot be sent
};

// A UID element's text without padding; empty when absent.
std::string Uid(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr || e->length == 0 || e->length == UNDEFINED_LENGTH || e->length > 64) return std::string();
  std::string text(e->length, '\0');
  if (!ds.GetBinaryValue(e, text.data(), 0, e->length)) return std::string();
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// The transfer syntax the file is in: its meta group's, else what the
// reader found for a bare data set.
std::string SyntaxOf(ZDicomDS& ds) {
  std::string uid = Uid(ds, 0x00020010);
  if (!uid.empty()) return uid;
  if (ds.GetFlags() & DS_BIG_ENDIAN) return kExplicitBig;
  return (ds.GetFlags() & DS_IMPLICIT_VR) ? kImplicitLittle : kExplicitLittle;
}

Item Scan(const Input& input) {
  Item item{input, {}, {}, {}, false, {}};
  ZDicomDS ds(nullptr);
  const uint16_t rc = ds.LoadDS(input.path.c_str(), 0);
  if (rc != DICOM_SUCCESS) {
    item.error = ErrorText(rc);
    return item;
  }
  // The data set's own UIDs, which the peer checks the command against; the
  // meta group's only where the data set lacks them (a meta group may even
  // hold two differing (0002,0003), of which the reader keeps the first).
  item.sopClass = Uid(ds, 0x00080016);
  if (item.sopClass.empty()) item.sopClass = Uid(ds, 0x00020002);
  item.instance = Uid(ds, 0x00080018);
  if (item.instance.empty()) item.instance = Uid(ds, 0x00020003);
  item.syntax = SyntaxOf(ds);
  int32_t compression = COMPRESSION_NONE;
  ds.GetTS(nullptr, &compression, item.syntax.c_str());
  item.compressed = compression != COMPRESSION_NONE;
  if (item.sopClass.empty() || item.instance.empty()) item.error = "no SOP class or instance UID";
  return item;
}

// One context per SOP class for the uncompressed files (their own syntax
// first, then explicit and implicit little endian), and one per SOP class
// and compressed syntax proposing that syntax alone: a peer that chose an
// uncompressed syntax there would leave us nothing to send compressed data in.
bool Propose(const std::vector<Item>& items, ZDicomAssociate* request) {
  struct Key {
    std::string sopClass, syntax;  // syntax empty: the uncompressed context
  };
  std::vector<Key> keys;
  for (const Item& item : items) {
    if (!item.error.empty()) continue;
    Key key{item.sopClass, item.compressed ? item.syntax : std::string()};
    bool known = false;
    for (const Key& k : keys) known = known || (k.sopClass == key.sopClass && k.syntax == key.syntax);
    if (known) continue;
    if (keys.size() == 128) return false;  // context IDs are odd numbers up to 255
    const auto id = static_cast<uint8_t>(2 * keys.size() + 1);
    request->AddPresentation(id, ASSOCIATE_RESULT_ACCEPTANCE, key.sopClass.c_str());
    if (!key.syntax.empty()) {
      request->AddTransfer(id, key.syntax.c_str());
    } else {
      for (const Item& other : items) {
        if (other.error.empty() && !other.compressed && other.sopClass == key.sopClass) {
          request->AddTransfer(id, other.syntax.c_str());  // the first file's own syntax first
          break;
        }
      }
      for (const char* s : kUncompressed) {
        bool listed = false;
        for (uint32_t i = 0; i < request->GetTransferCount(id); ++i) {
          listed = listed || std::strcmp(request->GetTransfer(id, i), s) == 0;
        }
        if (!listed) request->AddTransfer(id, s);
      }
    }
    keys.push_back(key);
  }
  return true;
}

class StoreClient : public Association {
 public:
  uint16_t waitingFor = 0;  // message ID of the request in flight
  bool answered = false;
  uint16_t status = 0;

 protected:
  void OnReceiveCStoreResponse(uint8_t, uint16_t messageId, const char*, const char*, uint16_t value) override {
    if (messageId != waitingFor) return;
    answered = true;
    status = value;
  }
};

bool IsWarning(uint16_t status) { return status == 0x0001 || (status & 0xF000) == 0xB000; }

}  // namespace

int RunStore(std::span<char*> args) {
  PeerOptions peer;
  std::vector<char*> rest;
  if (const int rc = ParsePeer(args, &peer, &rest); rc >= 0) return rc;
  std::vector<std::string> paths;
  for (char* a : rest) {
    if (a[0] == '-' && a[1] != '\0') return ReportUsage(std::string("unknown option ") + a);
    paths.push_back(a);
  }
  if (paths.empty()) return ReportUsage("store needs files or folders to send");
  std::vector<Input> inputs;
  if (!ExpandInputs(paths, &inputs)) return 1;

  std::vector<Item> items;
  for (const Input& input : inputs) items.push_back(Scan(input));
  ZDicomAssociate request(true);
  if (!Propose(items, &request)) {
    std::fprintf(stderr, "zdicom: more than 128 SOP class and compression pairs for one association\n");
    return 1;
  }
  size_t sent = 0, failed = 0, warned = 0;
  Progress progress(items.size());
  auto fail = [&](const Item& item, const std::string& why) {
    progress.Clear();
    std::fprintf(stderr, "zdicom: %s: %s\n", item.input.path.c_str(), why.c_str());
    ++failed;
  };
  if (request.GetPresentationCount() == 0) {
    for (const Item& item : items) fail(item, item.error);
    std::printf("sent 0, failed %zu\n", failed);
    return 1;
  }

  if (const int32_t rc = ZDicomNet::StartUp(); rc != DICOM_SUCCESS) {
    return ReportError("network start-up", static_cast<uint16_t>(rc));
  }
  {
    StoreClient scu;
    if (!scu.Open(peer, &request)) {
      scu.ReportFailure();
      ZDicomNet::ShutDown();
      return 1;
    }
    uint16_t messageId = 0;
    bool alive = true;
    for (const Item& item : items) {
      progress.Step(item.input.relative);
      if (!item.error.empty()) {
        fail(item, item.error);
        continue;
      }
      if (!alive) {
        fail(item, "not sent: " + scu.Failure());
        continue;
      }
      const char* own[] = {item.syntax.c_str()};
      const uint8_t id = scu.AcceptedContext(item.sopClass.c_str(), item.compressed ? std::span<const char* const>(own)
                                                                                    : std::span<const char* const>(kUncompressed));
      if (id == 0) {
        fail(item, "the peer accepted no context for " + item.sopClass + " in " + item.syntax);
        continue;
      }
      ZDicomDS ds(nullptr);
      const uint16_t loaded = ds.LoadDS(item.input.path.c_str(), 0);
      if (loaded != DICOM_SUCCESS) {
        fail(item, ErrorText(loaded));
        continue;
      }
      scu.waitingFor = ++messageId;
      scu.answered = false;
      const int32_t rc = scu.SendCStoreRequest(id, messageId, item.sopClass.c_str(), item.instance.c_str(), 0,
                                               nullptr, 0, &ds);
      if (rc != DICOM_SUCCESS) {
        // A request that could not be encoded leaves the association as it was.
        fail(item, "cannot send: " + ErrorText(rc));
        continue;
      }
      if (!scu.Wait([&] { return scu.answered; })) {
        alive = false;
        fail(item, scu.Failure());
        continue;
      }
      if (scu.status == 0x0000) {
        ++sent;
      } else if (IsWarning(scu.status)) {
        ++sent;
        ++warned;
        progress.Clear();
        std::fprintf(stderr, "zdicom: %s: stored with warning status 0x%04X\n", item.input.path.c_str(),
                     scu.status);
      } else {
        char text[48];
        std::snprintf(text, sizeof text, "refused with status 0x%04X", scu.status);
        fail(item, text);
      }
    }
    if (alive) {
      scu.Release();
    } else {
      scu.Abort();
    }
  }
  ZDicomNet::ShutDown();
  progress.Clear();
  const std::string note = warned > 0 ? " (" + std::to_string(warned) + " with warnings)" : "";
  std::printf("sent %zu%s, failed %zu\n", sent, note.c_str(), failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace zdtool
