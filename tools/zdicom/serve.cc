// zdicom serve: a storage and verification SCP writing what it receives
// into a folder. One thread serves every association: the listener hands
// each connection its own endpoint, and all of them run from one loop.
#include <zdicom/zdicom.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/file_meta.h"
#include "tools/zdicom/net_common.h"
#include "tools/zdicom/system.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace zdtool {
namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

constexpr const char* kStorageRoot = "1.2.840.10008.5.1.4.1.1.";

struct Settings {
  std::string folder;
  std::string aet;  // empty: answer to any called title
  bool sync = false;
  int idleMs = 120000;
  TlsOptions tls;
  IsclOptions iscl;
};

struct Totals {
  size_t stored = 0, failed = 0;
};

// Storage classes of the UID table, and anything under the storage root so
// that classes newer than the table are stored too.
bool IsStorageClass(const char* uid) {
  if (uid == nullptr) return false;
  if (std::strncmp(uid, kStorageRoot, std::strlen(kStorageRoot)) == 0) return true;
  const DICOMUID* row = ZDicomUID::Find(uid);
  if (row == nullptr || row->type != UID_TYPE_CLASS || row->name == nullptr) return false;
  const std::string_view name = row->name;
  return name.find("Storage") != std::string_view::npos && name.find("Commitment") == std::string_view::npos &&
         std::strcmp(uid, "1.2.840.10008.1.3.10") != 0;  // the DICOMDIR class never travels
}

// Uncompressed syntaxes and every compressed one of the table; deflate is
// left out since received data sets are not inflated. Standard syntaxes
// newer than the table (HTJ2K, JPEG XL, ...) are explicit VR little endian
// like every compressed one: their pixel data is stored as it came.
bool TakesSyntax(const char* uid) {
  static constexpr char kTransferSyntaxArc[] = "1.2.840.10008.1.2.";
  const DICOMUID* row = ZDicomUID::Find(uid);
  if (row == nullptr) return std::strncmp(uid, kTransferSyntaxArc, sizeof kTransferSyntaxArc - 1) == 0;
  if (row->type == UID_TYPE_TRANSFER_COMPRESSED) return true;
  return row->type == UID_TYPE_TRANSFER_NATIVE && std::strcmp(uid, "1.2.840.10008.1.2.1.99") != 0;
}

// A file name taken from the peer: only digits and dots, as UIDs are
// (PS3.5 9.1), so that it can never leave the folder.
bool IsSafeUid(const std::string& uid) {
  if (uid.empty() || uid.size() > 64 || uid[0] == '.') return false;
  for (const char c : uid) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

// A top-level text value without its padding (trailing NULs and spaces,
// leading spaces); empty when absent.
std::string PaddedText(ZDicomDS* ds, uint32_t tag) {
  DICOMELEMENT* e = ds->FindFirstElement(nullptr, tag, true);
  if (e == nullptr || e->length == 0 || e->length == UNDEFINED_LENGTH) return std::string();
  std::string text(std::min<uint32_t>(e->length, 1024), '\0');
  if (!ds->GetBinaryValue(e, text.data(), 0, static_cast<uint32_t>(text.size()))) return std::string();
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// A name for an instance whose UID cannot be one: not taken yet in the folder.
std::string GeneratedName(const std::string& folder) {
  static std::mt19937_64 random{std::random_device{}()};
  std::error_code ec;
  while (true) {
    char name[40];
    std::snprintf(name, sizeof name, "instance-%016llx.dcm", static_cast<unsigned long long>(random()));
    // A folder we cannot look into fails the save, which then says why.
    if (!fs::exists(fs::path(folder) / name, ec) || ec) return name;
  }
}

// The peer's text as one printable line.
std::string Printable(const std::string& text) {
  std::string out = text.substr(0, 80);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return out;
}

class Connection : public ZDicomNet {
 public:
  Connection(const Settings& settings, Totals& totals)
      : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE), settings_(settings), totals_(totals) {}
  Clock::time_point lastActivity = Clock::now();
  bool finished = false;  // closed, or closing once its last PDU is out

 protected:
  void OnReceive(int32_t error, uint8_t pduType, uint8_t* buffer, uint32_t) override {
    lastActivity = Clock::now();
    // TLS alerts: a failed handshake ends the connection by itself, and a
    // failure later on is reported again as a read error.
    if (error >= DICOM_ERROR_TLS_ALERT_UNEXPECTED_MESSAGE && error <= DICOM_ERROR_TLS_ALERT_NO_RENEGOTIATION) return;
    // An oversized PDU header (no buffer) the library aborts itself;
    // anything else malformed or out of order ends the association here.
    // Unknown PDU types never reach us: the library drops them, and the
    // idle bound ends such a connection.
    if (error == DICOM_ERROR_PDU_LENGTH && buffer == nullptr) {
      finished = true;
    } else if (error != 0 || pduType < 0x01 || pduType > 0x07) {
      Drop(error != 0 ? 6 : 1);  // invalid parameter value / unrecognized PDU
    } else if ((pduType == 0x04 || pduType == 0x05) && !open_) {
      Drop(2);  // unexpected PDU
    } else if (pduType == 0x01 && (open_ || answered_)) {
      Drop(2);
    } else if (pduType == 0x02 || pduType == 0x03 || pduType == 0x06) {
      Drop(2);  // answers to requests a server never makes
    }
  }

  int32_t OnSecureLinkReady(int32_t error) override {
    if (error != 0) {
      char address[64] = "?";
      GetPeerInfo(address, nullptr);
      std::fprintf(stderr, "zdicom: %s handshake with %s failed: %s\n",
                   GetSecureMode() == ZDICOMNET_SECURITY_ISCL ? "ISCL" : "TLS", address, ErrorText(error).c_str());
    }
    return 0;  // a failed link is closed by the endpoint, and the listener hears of it
  }

  int32_t OnPrivateKeyPassword(char* buffer, int32_t size, int32_t) override {
    return CopyPassword(settings_.tls, buffer, size);
  }

  void OnReceiveAssociateRequest(ZDicomAssociate* request) override {
    if (finished) return;
    if (std::strcmp(request->GetApplication(), ASSOCIATE_DEFAULT_APPLICATION_CONTEXT) != 0) {
      Refuse(2);  // application context name not supported
      return;
    }
    if (!settings_.aet.empty() && settings_.aet != request->GetCalled()) {
      Refuse(7);  // called AE title not recognized
      return;
    }
    calling_ = request->GetCalling();
    ZDicomAssociate accept(false);
    accept.SetCalled(request->GetCalled());
    accept.SetCalling(request->GetCalling());
    accept.SetMaxLength(true, kReceiveMaxLength);
    accept.SetImplementClass(true, kImplementationClass);
    accept.SetImplementVersion(true, kImplementationVersion);
    for (uint32_t i = 0; i < request->GetPresentationCount(); ++i) {
      const uint8_t id = request->GetPresentation(i);
      const char* abstract = request->GetAbstract(id);
      const bool served =
          abstract != nullptr && (std::strcmp(abstract, kVerificationClass) == 0 || IsStorageClass(abstract));
      // The proposer's order says what it prefers.
      const char* chosen = nullptr;
      for (uint32_t t = 0; served && chosen == nullptr && t < request->GetTransferCount(id); ++t) {
        if (TakesSyntax(request->GetTransfer(id, t))) chosen = request->GetTransfer(id, t);
      }
      const uint8_t result = !served            ? ASSOCIATE_RESULT_ABSTRACT_SYNTAX_NOT_SUPPORTED
                             : chosen == nullptr ? ASSOCIATE_RESULT_TRANSFER_SYNTAXES_NOT_SUPPORTED
                                                 : ASSOCIATE_RESULT_ACCEPTANCE;
      accept.AddPresentation(id, result, abstract != nullptr ? abstract : "");
      if (chosen != nullptr) accept.AddTransfer(id, chosen);
    }
    answered_ = true;
    if (SendAssociateAccept(&accept) == DICOM_SUCCESS) {
      open_ = true;
    } else {
      Drop(0);
    }
  }

  void OnReceiveCEchoRequest(uint8_t id, uint16_t messageId, const char* affectedClass) override {
    if (finished) return;
    SendCEchoResponse(id, messageId, affectedClass, 0x0000);
  }

  void OnReceiveCStoreRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                              const char* affectedInstance, uint16_t, const char*, uint16_t,
                              ZDicomDS* dataSet) override {
    if (finished) return;  // data that came after we gave up on the association
    const uint16_t status = Store(affectedClass, affectedInstance, dataSet);
    if (status == 0x0000) {
      ++totals_.stored;
    } else {
      ++totals_.failed;
    }
    SendCStoreResponse(id, messageId, affectedClass, affectedInstance, status);
  }

  void OnReceiveReleaseRequest() override {
    if (finished) return;
    open_ = false;
    SendReleaseResponse();
    closeAfterSend_ = true;
    finished = true;
  }

  void OnReceiveAbort(uint8_t, uint8_t) override {
    Close();
    finished = true;
  }

 private:
  void Drop(uint8_t reason) {
    if (finished) return;
    finished = true;
    AbortAndClose(reason);
  }

  void Refuse(uint8_t reason) {
    finished = true;
    // Permanent, by the service user.
    if (SendAssociateReject(1, 1, reason) == DICOM_SUCCESS) {
      closeAfterSend_ = true;
    } else {
      Close();
    }
  }

  // Writes the instance; the status to answer with (PS3.4 B.2.3).
  uint16_t Store(const char* sopClass, const char* affectedInstance, ZDicomDS* ds) {
    if (ds == nullptr || sopClass == nullptr || *sopClass == '\0') {
      std::fprintf(stderr, "zdicom: serve: refused a request from %s: %s\n", calling_.c_str(),
                   ds == nullptr ? "no data set" : "no SOP class UID");
      return 0xC000;  // cannot understand
    }
    // The data set names itself; the command speaks for one that does not.
    std::string instance = PaddedText(ds, 0x00080018);
    if (instance.empty() && affectedInstance != nullptr) instance = affectedInstance;
    PutFileMetaIdentity(ds);
    SetText(ds, 0x00020002, sopClass);
    if (!instance.empty()) SetText(ds, 0x00020003, instance.c_str());
    if (!calling_.empty()) SetText(ds, 0x00020016, calling_.c_str());
    // An instance UID that cannot safely be a file name (letters, a path,
    // too long, none at all) does not cost the peer its instance.
    std::string name = instance + ".dcm";
    if (!IsSafeUid(instance)) {
      name = GeneratedName(settings_.folder);
      std::fprintf(stderr, "zdicom: serve: instance UID '%s' from %s is no file name; stored as %s\n",
                   Printable(instance).c_str(), calling_.c_str(), name.c_str());
    }
    const std::string path = (fs::path(settings_.folder) / name).string();
    // SaveDS writes beside the target and renames, so the final name only
    // ever holds a complete file.
    const uint16_t rc = ds->SaveDS(path.c_str(), DS_METAHEADER_PRESENT);
    if (rc != DICOM_SUCCESS) {
      std::fprintf(stderr, "zdicom: %s: %s\n", path.c_str(), ErrorText(rc).c_str());
      return rc == DICOM_ERROR_PARAMETER ? 0xC000 : 0xA700;  // cannot understand / out of resources
    }
    if (settings_.sync && !SyncToDisk(path, settings_.folder)) {
      std::fprintf(stderr, "zdicom: %s: cannot sync to disk: %s\n", path.c_str(), std::strerror(errno));
      return 0xA700;
    }
    return 0x0000;
  }

  const Settings& settings_;
  Totals& totals_;
  std::string calling_;
  // Our own view of the association: the library clears its flag before
  // the release request reaches us.
  bool open_ = false;
  bool answered_ = false;  // one association per connection
};

class Listener : public ZDicomNet {
 public:
  Listener(const Settings& settings, Totals& totals)
      : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE), settings_(settings), totals_(totals) {}
  std::list<std::unique_ptr<Connection>> connections;

  // Connections that ended or stayed silent too long go; called between
  // loop rounds, never from a notification of the connection itself.
  void Reap() {
    const auto now = Clock::now();
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& c = **it;
      if (!c.IsActivated() || (c.finished && !c.IsConnected())) {
        it = connections.erase(it);
        continue;
      }
      if (now - c.lastActivity > std::chrono::milliseconds(settings_.idleMs)) {
        if (c.IsAssociated()) c.SendAbort(2, 0);
        c.Close();
        it = connections.erase(it);
        continue;
      }
      ++it;
    }
  }

 protected:
  void OnAccept(int32_t error) override {
    if (error != 0) return;
    auto connection = std::make_unique<Connection>(settings_, totals_);
    if (settings_.tls.enabled || settings_.iscl.enabled) {
      const std::string failure = settings_.tls.enabled ? SetUpTls(*connection, settings_.tls, true)
                                                        : SetUpIscl(*connection, settings_.iscl, settings_.aet);
      if (!failure.empty()) {
        std::fprintf(stderr, "zdicom: %s\n", failure.c_str());
        return;  // the pending connection is reported again
      }
    }
    if (Accept(connection.get()) == DICOM_SUCCESS) connections.push_back(std::move(connection));
  }

  void OnClose(int32_t, ZDicomNet* connection) override {
    for (auto& c : connections) {
      if (c.get() == connection) c->finished = true;
    }
  }

 private:
  const Settings& settings_;
  Totals& totals_;
};

}  // namespace

int RunServe(std::span<char*> args) {
  Settings settings;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (const int rc = ParseTlsOption(args, &i, &settings.tls); rc != -2) {
      if (rc >= 0) return rc;
    } else if (const int rc2 = ParseIsclOption(args, &i, &settings.iscl); rc2 != -2) {
      if (rc2 >= 0) return rc2;
    } else if (a == "--out" || a == "--aet" || a == "--idle") {
      if (i + 1 == args.size()) return ReportUsage(std::string(a) + " needs a value");
      const std::string value = args[++i];
      if (a == "--out") {
        settings.folder = value;
      } else if (a == "--aet") {
        if (value.empty() || value.size() > 16) return ReportUsage("--aet needs an AE title of 1 to 16 characters");
        settings.aet = value;
      } else {
        const long seconds = std::strtol(value.c_str(), nullptr, 10);
        if (seconds <= 0 || seconds > 86400) return ReportUsage("--idle needs a number of seconds");
        settings.idleMs = static_cast<int>(seconds * 1000);
      }
    } else if (a == "--sync") {
      settings.sync = true;
    } else if (!a.empty() && a[0] == '-') {
      return ReportUsage("unknown option " + std::string(a));
    } else {
      positional.emplace_back(a);
    }
  }
  uint32_t port = 0;
  if (positional.size() != 1) return ReportUsage("serve needs one PORT");
  if (!ParsePort(positional[0].c_str(), &port, true)) return ReportUsage("bad port '" + positional[0] + "'");
  if (settings.folder.empty()) return ReportUsage("serve needs --out FOLDER");
  if (settings.iscl.enabled && settings.tls.enabled) return ReportUsage("--iscl and --tls exclude each other");
  if (const int rc = FinishTlsOptions(&settings.tls, true); rc >= 0) return rc;
  std::error_code ec;
  if (!fs::is_directory(settings.folder, ec)) {
    std::fprintf(stderr, "zdicom: %s: no such folder\n", settings.folder.c_str());
    return 1;
  }

  CatchStopSignals(OnStopSignal);

  if (const int32_t rc = ZDicomNet::StartUp(); rc != DICOM_SUCCESS) {
    return ReportError("network start-up", static_cast<uint16_t>(rc));
  }
  Totals totals;
  int result = 0;
  if (settings.tls.enabled) {
    // Certificates and keys are checked once before the first client comes.
    struct Probe : ZDicomNet {
      explicit Probe(const TlsOptions& tls) : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE), tls_(tls) {}
      int32_t OnPrivateKeyPassword(char* buffer, int32_t size, int32_t) override {
        return CopyPassword(tls_, buffer, size);
      }
      const TlsOptions& tls_;
    } probe(settings.tls);
    if (const std::string failure = SetUpTls(probe, settings.tls, true); !failure.empty()) {
      std::fprintf(stderr, "zdicom: %s\n", failure.c_str());
      ZDicomNet::ShutDown();
      return 1;
    }
  }
  {
    Listener listener(settings, totals);
    if (const int32_t rc = listener.Listen(nullptr, port, 64); rc != DICOM_SUCCESS) {
      result = ReportError("listen on port " + std::to_string(port), static_cast<uint16_t>(rc));
    } else {
      listener.GetHostInfo(nullptr, &port);
      // Port 0 asks for any free port: say which one it is.
      std::printf("listening on port %u\n", port);
      std::fflush(stdout);
      // A signal interrupts the wait; the bound keeps reaping regular.
      while (g_stop == 0) {
        ZDicomNet::ProcessMessages(500);
        listener.Reap();
      }
      listener.connections.clear();
      listener.Close();
    }
  }
  ZDicomNet::ShutDown();
  if (result == 0) std::printf("stored %zu, failed %zu\n", totals.stored, totals.failed);
  return result;
}

}  // namespace zdtool
