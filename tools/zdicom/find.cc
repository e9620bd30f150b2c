// zdicom find: a C-FIND query; each match the peer returns is listed like
// `zdicom dump` lists a file.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/tag_text.h"
#include "tools/zdicom/net_common.h"
#include "tools/zdicom/print_elements.h"

namespace zdtool {
namespace {

constexpr uint32_t kQueryLevel = 0x00080052;

struct Model {
  const char* name;
  const char* findClass;
};
constexpr Model kModels[] = {
    {"study", "1.2.840.10008.5.1.4.1.2.2.1"},    // Study Root Query/Retrieve - FIND
    {"patient", "1.2.840.10008.5.1.4.1.2.1.1"},  // Patient Root Query/Retrieve - FIND
};
constexpr const char* kLevels[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};


// A key with its value (empty: return this attribute), stored through the
// VR's own text form so that dates, ranges and numbers are checked.
bool AddKey(ZDicomDS* identifier, uint32_t tag, const std::string& value) {
  DICOMELEMENT* e = identifier->FindFirstElement(nullptr, tag, true);
  if (e == nullptr) e = identifier->InsertElement(nullptr, false, tag, 0, false, 0);
  if (e == nullptr) return false;
  // An empty value asks the peer to return the attribute. The element is set empty, and the key
  // counts as added when the conversion reports success or the element stays empty.
  if (value.empty()) return identifier->SetConvertValue(e, "", 0) != 0 || e->length == 0;
  uint32_t count = 1;
  // The value count is the number of backslashes plus one, so "CT\MR" is stored as two values.
  for (char c : value) count += c == '\\';
  return identifier->SetConvertValue(e, value.c_str(), count) != 0;
}

// FindClient collects the responses to the single C-FIND that RunFind sends as message 1; Wait
// polls finished.
class FindClient : public Association {
 public:
  uint16_t finalStatus = 0;
  bool finished = false;
  size_t matches = 0;
  size_t width = 64;

 protected:
  void OnReceiveCFindResponse(uint8_t, uint16_t messageId, const char*, uint16_t status,
                              ZDicomDS* identifier) override {
    if (messageId != 1 || finished) return;
    // The pending statuses 0xFF00 and 0xFF01 each carry one match, which is printed at once with
    // its number. Any other status ends the query and is kept as finalStatus, and later responses
    // are ignored.
    if (status == 0xFF00 || status == 0xFF01) {  // pending: one match
      ++matches;
      std::printf("# match %zu\n", matches);
      if (identifier != nullptr) PrintElements(*identifier, width);
      return;
    }
    finished = true;
    finalStatus = status;
  }
};

}  // namespace

int RunFind(std::span<char*> args) {
  PeerOptions peer;
  std::vector<char*> rest;
  // kValued tells ParsePeer which options take a value, so each of them and its value is left in
  // rest for the loop below.
  static constexpr std::string_view kValued[] = {"-k", "--key", "--level", "--model"};
  if (const int rc = ParsePeer(args, &peer, &rest, kValued); rc >= 0) return rc;
  const Model* model = &kModels[0];
  std::string level = "STUDY";
  std::vector<std::pair<uint32_t, std::string>> keys;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string a = rest[i];
    if (a != "-k" && a != "--key" && a != "--level" && a != "--model") {
      return ReportUsage("unexpected argument " + a);
    }
    if (i + 1 == rest.size()) return ReportUsage(a + " needs a value");
    const std::string value = rest[++i];
    if (a == "--level") {
      level.clear();
      for (const char* l : kLevels) {
        // A level name matches in any case and is stored in the table's upper-case form.
        if (strcasecmp(value.c_str(), l) == 0) level = l;
      }
      if (level.empty()) return ReportUsage("--level is PATIENT, STUDY, SERIES or IMAGE");
    } else if (a == "--model") {
      model = nullptr;
      for (const Model& m : kModels) {
        if (value == m.name) model = &m;
      }
      if (model == nullptr) return ReportUsage("--model is patient or study");
    } else {
      const size_t equals = value.find('=');
      uint32_t tag = 0;
      if (!ParseTag(value.substr(0, equals), &tag)) return ReportUsage("bad key '" + value + "': use gggg,eeee=VALUE");
      // For example, "0010,0010=DOE*" gives that tag and the value "DOE*". Without '=' the value
      // is empty, and the key only asks for the attribute.
      keys.emplace_back(tag, equals == std::string::npos ? std::string() : value.substr(equals + 1));
    }
  }
  if (keys.empty()) return ReportUsage("find needs at least one -k TAG=VALUE");

  ZDicomDS identifier(nullptr);
  // The query level is added first. A -k on (0008,0052) then finds that element and replaces its
  // value.
  AddKey(&identifier, kQueryLevel, level);
  for (const auto& [tag, value] : keys) {
    if (!AddKey(&identifier, tag, value)) {
      char text[16];
      std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
      return ReportUsage("value '" + value + "' does not fit " + text);
    }
  }

  if (const int32_t rc = ZDicomNet::StartUp(); rc != DICOM_SUCCESS) {
    return ReportError("network start-up", static_cast<uint16_t>(rc));
  }
  int result = 1;
  {
    FindClient scu;
    ZDicomAssociate request(true);
    request.AddPresentation(1, ASSOCIATE_RESULT_ACCEPTANCE, model->findClass);
    // Both little-endian syntaxes are offered in the one presentation context, explicit first.
    request.AddTransfer(1, kExplicitLittle);
    request.AddTransfer(1, kImplicitLittle);
    // id is 0 both when Open fails and when the context was refused; Failure() tells the two cases
    // apart, so it is checked first.
    const uint8_t id = scu.Open(peer, &request) ? scu.AcceptedContext(model->findClass) : 0;
    if (!scu.Failure().empty()) {
      scu.ReportFailure();
    } else if (id == 0) {
      std::fprintf(stderr, "zdicom: %s:%u: the peer refused the %s root find model\n", peer.host.c_str(), peer.port,
                   model->name);
      scu.Release();
    } else if (const int32_t rc = scu.SendCFindRequest(id, 1, model->findClass, 0, &identifier); rc != DICOM_SUCCESS) {
      std::fprintf(stderr, "zdicom: %s:%u: cannot send C-FIND: %s\n", peer.host.c_str(), peer.port,
                   ErrorText(rc).c_str());
      scu.Abort();
    } else if (!scu.Wait([&] { return scu.finished; })) {
      scu.ReportFailure();
      scu.Abort();
    } else {
      scu.Release();
      // Only status 0x0000 counts as success, and the match count is printed only in that case.
      if (scu.finalStatus == 0x0000) {
        std::printf("%zu match%s\n", scu.matches, scu.matches == 1 ? "" : "es");
        result = 0;
      } else {
        std::fprintf(stderr, "zdicom: %s:%u: C-FIND ended with status 0x%04X\n", peer.host.c_str(), peer.port,
                     scu.finalStatus);
      }
    }
  }
  ZDicomNet::ShutDown();
  return result;
}

}  // namespace zdtool
