// The print SCU against an in-process printer on loopback: association,
// the object requests and their data sets, statuses, time-outs, late
// responses, a printer that leaves mid-request, and event reports.
#include <zdicom/associate.h>
#include <zdicom/errors.h>
#include <zdicom/net.h>
#include <zdicom/print.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Abstract syntax UIDs the fake printer accepts by default and the tests compare against;
// kPrinterInstance is the instance that printer queries and printer event reports address.
constexpr char kGrayMeta[] = "1.2.840.10008.5.1.1.9";
constexpr char kColorMeta[] = "1.2.840.10008.5.1.1.18";
constexpr char kAnnotation[] = "1.2.840.10008.5.1.1.15";
constexpr char kOverlay[] = "1.2.840.10008.5.1.1.24.1";
constexpr char kLut[] = "1.2.840.10008.5.1.1.23";
constexpr char kPullMeta[] = "1.2.840.10008.5.1.1.32";
constexpr char kPrinter[] = "1.2.840.10008.5.1.1.16";
constexpr char kPrinterInstance[] = "1.2.840.10008.5.1.1.17";

// Runs the message loop in 20 ms slices until done returns true, and returns false once the
// deadline passes so a stalled exchange fails an assertion instead of hanging. done is checked
// before each slice, so a condition already true returns at once without pumping.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ZDicomNet::ProcessMessages(20);
  }
  return true;
}

// Reads a tag as text, at the top level when parent is null or among the children of parent
// otherwise, and returns "<absent>" when the children or the tag are missing so absence is one
// string comparison. Trailing spaces and NULs are stripped, so a value stored as "PAPER " compares
// equal to "PAPER".
std::string Text(ZDicomDS* ds, DICOMELEMENT* parent, uint32_t tag) {
  DICOMELEMENT* first = parent == nullptr ? nullptr : ds->GetChildElement(parent, true);
  if (parent != nullptr && first == nullptr) return "<absent>";
  DICOMELEMENT* e = ds->FindFirstElement(first, tag, true);
  if (e == nullptr) return "<absent>";
  // The buffer is sized to the element length; a zero-length element skips GetBinaryValue and
  // yields an empty string.
  std::string out(e->length, '\0');
  if (e->length != 0) ds->GetBinaryValue(e, out.data(), e->length);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

// Reads the first two bytes of a tag's value, returning 0xFFFF when the tag is missing so a lost
// element fails a comparison with a real count rather than reading as zero.
uint16_t Short(ZDicomDS* ds, DICOMELEMENT* parent, uint32_t tag) {
  DICOMELEMENT* first = parent == nullptr ? nullptr : ds->GetChildElement(parent, true);
  DICOMELEMENT* e = ds->FindFirstElement(first, tag, true);
  uint16_t value = 0xFFFF;
  if (e != nullptr) ds->GetBinaryValue(e, &value, 2);
  return value;
}

// Gives the record its own data set to inspect after the callback returns; requests that carry no
// data set stay null, which AColourSessionSendsColourImageBoxes checks.
std::unique_ptr<ZDicomDS> Copy(ZDicomDS* source) {
  if (source == nullptr) return nullptr;
  auto copy = std::make_unique<ZDicomDS>(nullptr);
  copy->CopyDS(nullptr, source, nullptr);
  return copy;
}

// One request as the printer received it.
struct Received {
  // Presentation context id the request arrived on, compared against the context order the SCU
  // proposed.
  uint8_t id = 0;
  // Command field chosen by the callback that received the request: 0x0140 create, 0x0120 set,
  // 0x0110 get, 0x0130 action, 0x0150 delete; it also indexes statusFor.
  uint16_t field = 0;
  uint16_t messageId = 0;
  std::string sopClass, instance;
  // Filled only for N-GET, in the order the SCU listed them.
  std::vector<uint32_t> attributes;
  // Null for N-GET, N-DELETE and any request sent without a data set.
  std::unique_ptr<ZDicomDS> data;
};

// The printer side of one association: accepts the classes of `accepted`,
// answers each request with the status set for its command field, and can
// hold a request or act on it instead (`onRequest` returning false).
class FakePrinter : public ZDicomNet {
 public:
  FakePrinter() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  // Proposed contexts whose abstract syntax is in this list are accepted; every other one is
  // answered with result 3, which is how tests reach DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED.
  std::vector<std::string> accepted{kGrayMeta, kColorMeta, kAnnotation, kOverlay, kLut, kPullMeta};
  // Each proposed context id with its abstract syntax, in proposal order, for
  // ProposesTheFlaggedClassesInTableOrder.
  std::vector<std::pair<uint8_t, std::string>> proposed;
  std::string calling, called;
  std::vector<Received> requests;
  std::function<bool(Received&)> onRequest;
  // Status answered per command field; all zero by default, so every request succeeds unless a
  // test sets an entry, and 0x200 entries cover the largest field used, 0x0150.
  uint16_t statusFor[0x200] = {};
  // How many image and annotation box references the create response for film boxes carries; 4 and
  // 1 give the counts AFilmFromSessionToDeletion reads back.
  uint32_t imageBoxes = 4, annotationBoxes = 1;
  // Statuses the SCU put in its N-EVENT-REPORT responses, in arrival order.
  std::vector<uint16_t> reportStatuses;
  bool released = false;
  // Counter behind generated instance UIDs 1.2.3.4.n; the first create answered without a given
  // UID gets 1.2.3.4.1.
  int uids = 0;

  // The association is always accepted; refusal happens per context, and each context echoes the
  // first transfer syntax proposed for it.
  void OnReceiveAssociateRequest(ZDicomAssociate* request) override {
    calling = request->GetCalling();
    called = request->GetCalled();
    ZDicomAssociate accept(false);
    for (uint32_t i = 0; i < request->GetPresentationCount(); ++i) {
      const uint8_t id = request->GetPresentation(i);
      const std::string uid = request->GetAbstract(id);
      proposed.emplace_back(id, uid);
      bool ok = false;
      // Exact string match against each entry; ok stays true once one matches.
      for (const std::string& a : accepted) ok = ok || a == uid;
      accept.AddPresentation(id, ok ? 0 : 3, uid.c_str());
      accept.AddTransfer(id, request->GetTransfer(id, 0));
    }
    SendAssociateAccept(&accept);
  }
  void OnReceiveReleaseRequest() override {
    // Set before the response goes out so Release sees it set when it returns.
    released = true;
    SendReleaseResponse();
  }
  void OnReceiveNReportResponse(uint8_t, uint16_t, const char*, const char*, uint16_t status, uint16_t,
                                ZDicomDS*) override {
    reportStatuses.push_back(status);
  }
  // Each request callback only tags the request with its command field and hands it to Take, which
  // records it and decides whether to answer.
  void OnReceiveNCreateRequest(uint8_t id, uint16_t messageId, const char* cls, const char* instance,
                               ZDicomDS* ds) override {
    Take(id, 0x0140, messageId, cls, instance, ds);
  }
  void OnReceiveNSetRequest(uint8_t id, uint16_t messageId, const char* cls, const char* instance,
                            ZDicomDS* ds) override {
    Take(id, 0x0120, messageId, cls, instance, ds);
  }
  void OnReceiveNGetRequest(uint8_t id, uint16_t messageId, const char* cls, const char* instance,
                            const uint32_t* attributes, uint32_t count) override {
    // The raw attribute array is copied into a vector so it outlives the callback.
    Take(id, 0x0110, messageId, cls, instance, nullptr, std::vector<uint32_t>(attributes, attributes + count));
  }
  void OnReceiveNActionRequest(uint8_t id, uint16_t messageId, const char* cls, const char* instance, uint16_t,
                               ZDicomDS* ds) override {
    Take(id, 0x0130, messageId, cls, instance, ds);
  }
  void OnReceiveNDeleteRequest(uint8_t id, uint16_t messageId, const char* cls, const char* instance) override {
    Take(id, 0x0150, messageId, cls, instance, nullptr);
  }

  // Builds the response for a recorded request. The instance UID is the given uid if any, else the
  // request's own instance (sets, actions and deletes address existing objects), else a fresh
  // 1.2.3.4.n for creates; e.g. two presentation LUT creates get 1.2.3.4.1 and 1.2.3.4.2.
  void Answer(const Received& r, uint16_t status, const std::string& uid = "") {
    ZDicomDS data(nullptr);
    const std::string instance = !uid.empty() ? uid : !r.instance.empty() ? r.instance
                                                                        : "1.2.3.4." + std::to_string(++uids);
    const char* cls = r.sopClass.c_str();
    switch (r.field) {
      case 0x0140:
        // Only creates of this class get a data set: imageBoxes references under 1.2.3.9. and
        // annotationBoxes under 1.2.3.8., which the SCU turns into its image and annotation box
        // UIDs, so the fourth image box is 1.2.3.9.4.
        if (r.sopClass == "1.2.840.10008.5.1.1.2") {
          AddReferences(&data, 0x20100510, imageBoxes, "1.2.3.9.");
          AddReferences(&data, 0x20100520, annotationBoxes, "1.2.3.8.");
        }
        SendNCreateResponse(r.id, r.messageId, cls, instance.c_str(), status,
                            r.sopClass == "1.2.840.10008.5.1.1.2" ? &data : nullptr);
        break;
      case 0x0120: SendNSetResponse(r.id, r.messageId, cls, instance.c_str(), status, nullptr); break;
      // The same two values are returned whatever attributes were asked for; GetPrinterInfo reads
      // them as printer status and name.
      case 0x0110:
        data.FindSetValue(nullptr, 0x21100010, "NORMAL", 6, 0);
        data.FindSetValue(nullptr, 0x21100030, "FAKE PRINTER", 12, 0);
        SendNGetResponse(r.id, r.messageId, cls, instance.c_str(), status, &data);
        break;
      case 0x0130:
        // Every action is answered with one print job reference, so the job UID read back is
        // always 1.2.3.7.1.
        AddReferences(&data, 0x21000500, 1, "1.2.3.7.");
        SendNActionResponse(r.id, r.messageId, cls, instance.c_str(), status, 1, &data);
        break;
      case 0x0150: SendNDeleteResponse(r.id, r.messageId, cls, instance.c_str(), status); break;
      // Unknown fields get no response at all.
      default: break;
    }
  }

 private:
  // Appends a sequence of count items, each holding one UID element whose value is root followed
  // by a 1-based index, e.g. root 1.2.3.9. and count 4 give 1.2.3.9.1 to 1.2.3.9.4.
  static void AddReferences(ZDicomDS* ds, uint32_t tag, uint32_t count, const std::string& root) {
    DICOMELEMENT* seq = ds->InsertElement(nullptr, false, tag, VR_SQ, true, 0);
    for (uint32_t i = 0; i < count; ++i) {
      DICOMELEMENT* item = ds->InsertElement(seq, true, 0xFFFEE000, 0, true, 0xFFFFFFFF);
      DICOMELEMENT* uid = ds->InsertElement(item, true, 0x00081155, 0, false, 0);
      const std::string text = root + std::to_string(i + 1);
      ds->SetBinaryValue(uid, text.data(), static_cast<uint32_t>(text.size()));
    }
  }
  // Records the request before running onRequest so the callback can reach it and every earlier
  // request by index. onRequest returning false leaves it unanswered, so a test can answer later
  // through Answer, send something else first, or drop the connection.
  void Take(uint8_t id, uint16_t field, uint16_t messageId, const char* cls, const char* instance, ZDicomDS* ds,
            std::vector<uint32_t> attributes = {}) {
    Received r;
    r.id = id;
    r.field = field;
    r.messageId = messageId;
    r.sopClass = cls == nullptr ? "" : cls;
    r.instance = instance == nullptr ? "" : instance;
    r.attributes = std::move(attributes);
    r.data = Copy(ds);
    requests.push_back(std::move(r));
    Received& last = requests.back();
    // Without onRequest, or when it returns true, the answer uses the status set for this command
    // field.
    if (onRequest && !onRequest(last)) return;
    Answer(last, statusFor[field]);
  }
};

// Listens for the SCU and gives each incoming connection a new FakePrinter; configure runs before
// Accept so its settings already hold for the association request and the first command.
class FakeServer : public ZDicomNet {
 public:
  FakeServer() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  std::vector<std::unique_ptr<FakePrinter>> connections;
  std::function<void(FakePrinter&)> configure;
  void OnAccept(int32_t) override {
    auto p = std::make_unique<FakePrinter>();
    if (configure) configure(*p);
    // Only connections that were accepted are kept; the fixture's printer() returns the newest
    // one.
    if (Accept(p.get()) == DICOM_SUCCESS) connections.push_back(std::move(p));
  }
};

// Keeps every OnStatus pair as (code, DIMSE status) and each event report as a text line, printing
// "null" for strings the SCU left unset.
class RecordingSCU : public ZDicomPrintSCU {
 public:
  RecordingSCU() : ZDicomPrintSCU(nullptr) {}
  std::vector<std::pair<uint16_t, uint16_t>> statuses;
  std::vector<std::string> reports;
  void OnStatus(uint16_t code, uint16_t dimse) override { statuses.emplace_back(code, dimse); }
  // The event type is always printed; the two strings only when info is non-null, so an event
  // passed without info gives "printer 1".
  void OnPrinterReport(uint16_t eventType, PRINTERREPORTINFO* info) override {
    std::string line = "printer " + std::to_string(eventType);
    if (info != nullptr) {
      line += std::string(" ") + (info->printerStatusInfo ? info->printerStatusInfo : "null");
      line += std::string(" ") + (info->printerName ? info->printerName : "null");
    }
    reports.push_back(line);
  }
  void OnPrintJobReport(const char* uid, uint16_t eventType, PRINTJOBREPORTINFO* info) override {
    std::string line = std::string("job ") + uid + " " + std::to_string(eventType);
    if (info != nullptr) line += std::string(" ") + (info->printJobID ? info->printJobID : "null");
    reports.push_back(line);
  }
};

// A 32 x 24 MONOCHROME2 image: 8 bits, or 12 stored in 16.
std::unique_ptr<ZDicomDS> GrayImage(bool deep) {
  // The image also holds a non-image element outside group 0028 so AFilmFromSessionToDeletion can
  // check that only image description and pixels are forwarded.
  auto ds = std::make_unique<ZDicomDS>(nullptr);
  const int16_t one = 1, rows = 24, columns = 32;
  // The high bit is stored minus one: 11 for the 12-bit image, 7 for the 8-bit one.
  const int16_t allocated = deep ? 16 : 8, stored = deep ? 12 : 8, high = static_cast<int16_t>(stored - 1), zero = 0;
  ds->FindSetValue(nullptr, 0x00280002, &one, 1, 1);
  ds->FindSetValue(nullptr, 0x00280004, "MONOCHROME2", 11, 0);
  ds->FindSetValue(nullptr, 0x00280010, &rows, 1, 1);
  ds->FindSetValue(nullptr, 0x00280011, &columns, 1, 1);
  ds->FindSetValue(nullptr, 0x00280100, &allocated, 1, 1);
  ds->FindSetValue(nullptr, 0x00280101, &stored, 1, 1);
  ds->FindSetValue(nullptr, 0x00280102, &high, 1, 1);
  ds->FindSetValue(nullptr, 0x00280103, &zero, 1, 1);
  ds->FindSetValue(nullptr, 0x00100010, "DOE^JANE", 8, 0);
  // OW for 16-bit samples and OB for 8-bit, 768 pixels either way.
  DICOMELEMENT* pixels = ds->InsertElement(nullptr, false, 0x7FE00010, deep ? VR_OW : VR_OB, false, 0);
  if (deep) {
    std::vector<int16_t> v(rows * columns);
    // (i * 5) % 4096 keeps every value inside 12 stored bits.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>((i * 5) % 4096);
    ds->SetShortValue(pixels, v.data(), static_cast<uint32_t>(v.size()));
  } else {
    std::vector<uint8_t> v(rows * columns);
    // i * 3 wraps modulo 256 in the cast, so the 8-bit ramp repeats.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 3);
    ds->SetBinaryValue(pixels, v.data(), static_cast<uint32_t>(v.size()));
  }
  return ds;
}

class PrintScu : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which GetHostInfo reads back for Associate; the
  // listen backlog is 4.
  void SetUp() override {
    ASSERT_EQ(ZDicomNet::StartUp(), DICOM_SUCCESS);
    ASSERT_EQ(server.Listen("127.0.0.1", 0, 4), DICOM_SUCCESS);
    server.GetHostInfo(nullptr, &port);
  }
  void TearDown() override { ZDicomNet::ShutDown(); }
  // Every fixture association calls the printer FAKEPRINTER and itself PRINTSCU, which
  // ProposesTheFlaggedClassesInTableOrder checks from the printer side.
  int Associate(RecordingSCU& scu, uint16_t classes) {
    return scu.Associate("127.0.0.1", port, "FAKEPRINTER", "PRINTSCU", classes);
  }
  // Valid only once an association has been accepted; before that connections is empty.
  FakePrinter& printer() { return *server.connections.back(); }

  FakeServer server;
  uint32_t port = 0;
};

// Each class mask must yield exactly these contexts, ids rising 1, 3, 5, 7 in table order: 0x00
// still proposes the grayscale meta class, and 0x3A differs from 0x38 by proposing the colour meta
// class in its place.
TEST_F(PrintScu, ProposesTheFlaggedClassesInTableOrder) {
  using Contexts = std::vector<std::pair<uint8_t, std::string>>;
  const struct {
    uint16_t classes;
    Contexts expected;
  } cases[] = {
      {0x00, {{1, kGrayMeta}}},
      {0x38, {{1, kGrayMeta}, {3, kAnnotation}, {5, kOverlay}, {7, kLut}}},
      {0x3A, {{1, kColorMeta}, {3, kAnnotation}, {5, kOverlay}, {7, kLut}}},
      {0xC1, {{1, kGrayMeta}, {3, "1.2.840.10008.5.1.1.14"}, {5, "1.2.840.10008.5.1.1.16.376"}}},
  };
  for (const auto& c : cases) {
    RecordingSCU scu;
    // A new SCU per case, so every case opens a new connection and printer() is that case's
    // printer.
    ASSERT_EQ(Associate(scu, c.classes), DICOM_SUCCESS);
    EXPECT_EQ(printer().proposed, c.expected) << "classes " << c.classes;
    EXPECT_EQ(printer().calling, "PRINTSCU");
    EXPECT_EQ(printer().called, "FAKEPRINTER");
    ASSERT_EQ(scu.Release(), DICOM_SUCCESS);
    EXPECT_TRUE(printer().released);
    using S = std::pair<uint16_t, uint16_t>;
    // Association and release report the same six codes in the same order whatever classes were
    // proposed, each with DIMSE status 0.
    EXPECT_EQ(scu.statuses, (std::vector<S>{{1, 0}, {2, 0}, {4, 0}, {5, 0}, {7, 0}, {6, 0}}));
  }
}

// Titles longer than 16 characters, and an empty or null called title, fail before any connection
// is made; the last call shows that exactly 16 characters are accepted.
TEST_F(PrintScu, RefusesTitlesThePduCannotCarry) {
  RecordingSCU scu;
  EXPECT_EQ(scu.Associate("127.0.0.1", port, "FAKEPRINTER", "ABCDEFGHIJKLMNOPQ", 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(scu.Associate("127.0.0.1", port, "ABCDEFGHIJKLMNOPQ", "SCU", 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(scu.Associate("127.0.0.1", port, "", "SCU", 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(scu.Associate("127.0.0.1", port, nullptr, "SCU", 0), DICOM_ERROR_PARAMETER);
  // Pumping gives any connection that was opened a chance to reach the server before the check
  // that none did.
  ZDicomNet::ProcessMessages(50);
  EXPECT_TRUE(server.connections.empty());
  EXPECT_TRUE(scu.statuses.empty());
  EXPECT_EQ(scu.Associate("127.0.0.1", port, "ABCDEFGHIJKLMNOP", "SCU", 0), DICOM_SUCCESS);  // 16 is fine
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

TEST_F(PrintScu, AFilmFromSessionToDeletion) {
  RecordingSCU scu;
  FILMBOXPARAMETERS box;
  ZDicomPrintSCU::GetDefaultFilmBoxParameters(&box, sizeof box);
  // With no film session the call fails locally, both before and after associating, and nothing is
  // sent.
  EXPECT_EQ(scu.CreateFilmBox(&box, nullptr), DICOM_ERROR_PARAMETER);  // no session yet
  ASSERT_EQ(Associate(scu, PRINT_CLASS_ANNOTATION), DICOM_SUCCESS);
  EXPECT_EQ(scu.CreateFilmBox(&box, nullptr), DICOM_ERROR_PARAMETER);
  EXPECT_TRUE(printer().requests.empty());

  FILMSESSIONPARAMETERS session;
  ZDicomPrintSCU::GetDefaultFilmSessionParameters(&session, sizeof session);
  session.numberOfCopies = 2;
  session.mediumType = "PAPER";
  // The film session create carries the copy count as the text "2" and the medium type, while a
  // field left at its default is left out of the data set.
  ASSERT_EQ(scu.CreateFilmSession(&session, 0), DICOM_SUCCESS);
  ASSERT_EQ(printer().requests.size(), 1u);
  {
    Received& r = printer().requests[0];
    EXPECT_EQ(r.field, 0x0140);
    // The first request uses context 1 and message id 1; ids then rise by one per request, so the
    // film box create is 2.
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.messageId, 1);
    EXPECT_EQ(r.sopClass, "1.2.840.10008.5.1.1.1");
    EXPECT_EQ(Text(r.data.get(), nullptr, 0x20000010), "2");
    EXPECT_EQ(Text(r.data.get(), nullptr, 0x20000030), "PAPER");
    EXPECT_EQ(Text(r.data.get(), nullptr, 0x20000020), "<absent>");
  }
  EXPECT_STREQ(scu.GetFilmSessionInstanceUID(), "1.2.3.4.1");

  box.filmSizeID = "8INX10IN";
  box.imageDisplayFormat = "STANDARD\\2,2";
  ASSERT_EQ(scu.CreateFilmBox(&box, nullptr), DICOM_SUCCESS);
  {
    Received& r = printer().requests[1];
    EXPECT_EQ(r.messageId, 2);
    EXPECT_EQ(Text(r.data.get(), nullptr, 0x20100050), "8INX10IN");
    // The film box create points at its session through a sequence item holding the session UID.
    DICOMELEMENT* seq = r.data->FindFirstElement(nullptr, 0x20100500, true);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(Text(r.data.get(), r.data->GetChildElement(seq, true), 0x00081155), "1.2.3.4.1");
  }
  // The box counts and UIDs come from the reference sequences in the create response; an index
  // past the last box returns null.
  ASSERT_EQ(scu.GetImageBoxesCount(), 4u);
  EXPECT_STREQ(scu.GetImageBoxInstanceUID(3), "1.2.3.9.4");
  EXPECT_EQ(scu.GetImageBoxInstanceUID(4), nullptr);
  ASSERT_EQ(scu.GetAnnotationBoxesCount(), 1u);

  IMAGEBOXPARAMETERS image;
  ZDicomPrintSCU::GetDefaultImageBoxParameters(&image, sizeof image);
  auto picture = GrayImage(true);
  // Image positions start at 1, so 0 is refused without sending.
  image.imagePosition = 0;
  EXPECT_EQ(scu.UpdateImageBox(scu.GetImageBoxInstanceUID(0), picture.get(), &image, nullptr, nullptr),
            DICOM_ERROR_PARAMETER);
  image.imagePosition = 1;
  image.polarity = "NORMAL";
  ASSERT_EQ(scu.UpdateImageBox(scu.GetImageBoxInstanceUID(0), picture.get(), &image, nullptr, nullptr),
            DICOM_SUCCESS);
  {
    Received& r = printer().requests[2];
    EXPECT_EQ(r.field, 0x0120);
    // N-SET goes to the grayscale image box class, addressed to the first image box UID.
    EXPECT_EQ(r.sopClass, "1.2.840.10008.5.1.1.4");
    EXPECT_EQ(r.instance, "1.2.3.9.1");
    EXPECT_EQ(Short(r.data.get(), nullptr, 0x20200010), 1);
    EXPECT_EQ(Text(r.data.get(), nullptr, 0x20200020), "NORMAL");
    DICOMELEMENT* seq = r.data->FindFirstElement(nullptr, 0x20200110, true);
    ASSERT_NE(seq, nullptr);
    DICOMELEMENT* item = r.data->GetChildElement(seq, true);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Text(r.data.get(), item, 0x00280004), "MONOCHROME2");
    // The 16-bit, 12-stored picture arrives with 8 bits allocated and 24 x 32 = 768 bytes of
    // pixels, so the SCU reduces the depth before sending.
    EXPECT_EQ(Short(r.data.get(), item, 0x00280100), 8);
    EXPECT_EQ(Short(r.data.get(), item, 0x00280010), 24);
    EXPECT_EQ(Short(r.data.get(), item, 0x00280011), 32);
    // Only the image description and the pixels travel in the item.
    std::vector<uint32_t> tags;
    for (DICOMELEMENT* e = r.data->GetChildElement(item, true); e; e = r.data->GetNextElement(e, true, true)) {
      tags.push_back(e->tag);
    }
    // Any element of the picture outside group 0028, other than pixel data, must have been
    // dropped.
    for (uint32_t tag : tags) EXPECT_TRUE((tag >> 16) == 0x0028 || tag == 0x7FE00010) << std::hex << tag;
    DICOMELEMENT* pixels = r.data->FindFirstElement(r.data->GetChildElement(item, true), 0x7FE00010, true);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->length, 24u * 32u);
  }

  // The annotation box update goes to the annotation class and carries the text under 0x20300020.
  ASSERT_EQ(scu.UpdateAnnotationBox(scu.GetAnnotationBoxInstanceUID(0), 1, "LEFT ARM"), DICOM_SUCCESS);
  EXPECT_EQ(printer().requests[3].sopClass, kAnnotation);
  EXPECT_EQ(Text(printer().requests[3].data.get(), nullptr, 0x20300020), "LEFT ARM");

  // Printing the film box is an N-ACTION, and the job UID comes from the reference in the fake's
  // action response.
  ASSERT_EQ(scu.PrintFilmBox(), DICOM_SUCCESS);
  EXPECT_EQ(printer().requests[4].field, 0x0130);
  EXPECT_STREQ(scu.GetPrintJobInstanceUID(), "1.2.3.7.1");
  // The presentation LUT class was not proposed for this association, so the call fails without
  // sending.
  EXPECT_EQ(scu.CreatePresentationLUT(nullptr, "IDENTITY"), DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED);

  // Deleting the session clears its UID, and printing the session afterwards is refused locally,
  // which the unchanged request count of six confirms.
  ASSERT_EQ(scu.DeleteFilmSession(), DICOM_SUCCESS);
  EXPECT_EQ(printer().requests[5].field, 0x0150);
  EXPECT_STREQ(scu.GetFilmSessionInstanceUID(), "");
  EXPECT_EQ(scu.PrintFilmSession(), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(printer().requests.size(), 6u);

  using S = std::pair<uint16_t, uint16_t>;
  // Each of the six requests reports two codes with DIMSE status 0, in request order and with
  // codes that differ per operation.
  const std::vector<S> tail(scu.statuses.end() - 12, scu.statuses.end());
  EXPECT_EQ(tail, (std::vector<S>{{11, 0}, {12, 0}, {19, 0}, {20, 0}, {27, 0}, {28, 0}, {29, 0}, {30, 0}, {23, 0},
                                  {24, 0}, {17, 0}, {18, 0}}));
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

TEST_F(PrintScu, AColourSessionSendsColourImageBoxes) {
  RecordingSCU scu;
  // Both meta classes are proposed, so the colour meta class gets context 3.
  ASSERT_EQ(Associate(scu, PRINT_CLASS_GRAYSCALE | PRINT_CLASS_COLOR), DICOM_SUCCESS);
  // A second argument of 1 sends the film session on the colour meta context, and null parameters
  // mean no data set is sent.
  ASSERT_EQ(scu.CreateFilmSession(nullptr, 1), DICOM_SUCCESS);
  EXPECT_EQ(printer().requests[0].id, 3);  // the colour meta context
  EXPECT_EQ(printer().requests[0].data, nullptr);  // no attributes: no data set
  FILMBOXPARAMETERS box;
  ZDicomPrintSCU::GetDefaultFilmBoxParameters(&box, sizeof box);
  ASSERT_EQ(scu.CreateFilmBox(&box, nullptr), DICOM_SUCCESS);
  IMAGEBOXPARAMETERS image;
  ZDicomPrintSCU::GetDefaultImageBoxParameters(&image, sizeof image);
  auto picture = GrayImage(false);
  ASSERT_EQ(scu.UpdateImageBox(scu.GetImageBoxInstanceUID(0), picture.get(), &image, nullptr, nullptr),
            DICOM_SUCCESS);
  Received& r = printer().requests[2];
  // In a colour session image boxes use the colour image box class and sequence 0x20200111, and
  // the 8-bit grayscale picture is sent as RGB with three samples of 8 bits.
  EXPECT_EQ(r.sopClass, "1.2.840.10008.5.1.1.4.1");
  DICOMELEMENT* seq = r.data->FindFirstElement(nullptr, 0x20200111, true);
  ASSERT_NE(seq, nullptr);
  DICOMELEMENT* item = r.data->GetChildElement(seq, true);
  EXPECT_EQ(Text(r.data.get(), item, 0x00280004), "RGB");
  EXPECT_EQ(Short(r.data.get(), item, 0x00280002), 3);
  EXPECT_EQ(Short(r.data.get(), item, 0x00280100), 8);
  // An image box without a picture clears it: the sequence without an item.
  ASSERT_EQ(scu.UpdateImageBox(scu.GetImageBoxInstanceUID(1), nullptr, &image, nullptr, nullptr), DICOM_SUCCESS);
  DICOMELEMENT* empty = printer().requests[3].data->FindFirstElement(nullptr, 0x20200111, true);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(printer().requests[3].data->GetChildElement(empty, true), nullptr);
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

TEST_F(PrintScu, ARefusedStatusIsReportedWithTheStatus) {
  RecordingSCU scu;
  // Set through configure so the status is already in place when the first N-CREATE arrives.
  server.configure = [](FakePrinter& p) { p.statusFor[0x0140] = 0xC616; };
  ASSERT_EQ(Associate(scu, 0), DICOM_SUCCESS);
  // A status the operation does not accept fails the call, keeps the status for
  // GetLastOperationStatus, passes it to OnStatus and leaves no session UID.
  EXPECT_EQ(scu.CreateFilmSession(nullptr, 0), DICOM_ERROR_PRINT_FAILURE_STATUS);
  EXPECT_EQ(scu.GetLastOperationStatus(), 0xC616);
  EXPECT_EQ(scu.statuses.back(), (std::pair<uint16_t, uint16_t>{12, 0xC616}));
  EXPECT_STREQ(scu.GetFilmSessionInstanceUID(), "");
  // A warning the operation expects is success.
  printer().statusFor[0x0140] = 0xB600;
  // 0xB600 is a warning film session creation accepts, as the table test also checks.
  EXPECT_EQ(scu.CreateFilmSession(nullptr, 0), DICOM_SUCCESS);
  EXPECT_EQ(scu.GetLastOperationStatus(), 0xB600);
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

TEST_F(PrintScu, ALateResponseDoesNotAnswerTheNextRequest) {
  RecordingSCU scu;
  ASSERT_EQ(Associate(scu, 0), DICOM_SUCCESS);
  // The timeout is in seconds, as the 900 to 1900 ms window below shows.
  scu.SetTimeout(1);
  printer().onRequest = [](Received&) { return false; };  // hold the first
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scu.CreateFilmSession(nullptr, 0), DICOM_ERROR_PRINT_TIMEOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(1900));
  // The held answer comes just before the answer to the next request.
  printer().onRequest = [&](Received& r) {
    printer().Answer(printer().requests[0], 0x0000, "1.2.3.LATE");
    printer().Answer(r, 0x0000, "1.2.3.RIGHT");
    return false;
  };
  ASSERT_EQ(scu.CreateFilmSession(nullptr, 0), DICOM_SUCCESS);
  EXPECT_STREQ(scu.GetFilmSessionInstanceUID(), "1.2.3.RIGHT");
  EXPECT_EQ(scu.GetDroppedResponseCount(), 1u);
  // The request after the timeout gets a new message id, so a stale response cannot match it.
  EXPECT_EQ(printer().requests[1].messageId, 2);
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

// The mute listener accepts TCP connections but its peers never answer an association request, so
// only the SCU timeout can end Associate.
TEST_F(PrintScu, AnAssociationNeverAnsweredTimesOut) {
  // A listener whose connections never speak.
  class Mute : public ZDicomNet {
   public:
    Mute() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
    // Keeps the accepted peers alive for the rest of the test.
    std::vector<std::unique_ptr<ZDicomNet>> held;
    void OnAccept(int32_t) override {
      held.push_back(std::make_unique<ZDicomNet>(nullptr, ZDICOMNET_SECURITY_NONE));
      Accept(held.back().get());
    }
  } mute;
  ASSERT_EQ(mute.Listen("127.0.0.1", 0, 4), DICOM_SUCCESS);
  uint32_t mutePort = 0;
  mute.GetHostInfo(nullptr, &mutePort);
  RecordingSCU scu;
  scu.SetTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scu.Associate("127.0.0.1", mutePort, "MUTE", "SCU", 0), DICOM_ERROR_PRINT_TIMEOUT);
  // The one-second timeout must end the wait well before two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_FALSE(scu.IsAssociated());
}

TEST_F(PrintScu, APrinterLeavingMidRequestEndsTheWait) {
  struct Case {
    const char* name;
    std::function<void(FakePrinter&)> leave;
    int32_t expected;
  };
  // The printer leaves by abort, by asking for release itself, or by closing the socket, each
  // while a request is held.
  const Case cases[] = {
      {"abort", [](FakePrinter& p) { p.SendAbort(0, 0); }, DICOM_ERROR_NET_CONNECTION_ABORTED},
      {"release", [](FakePrinter& p) { p.SendReleaseRequest(); }, DICOM_ERROR_NET_NOT_CONNECTED},
      {"close", [](FakePrinter& p) { p.CloseForced(1); }, DICOM_ERROR_NET_NOT_CONNECTED},
  };
  for (const Case& c : cases) {
    RecordingSCU scu;
    ASSERT_EQ(Associate(scu, 0), DICOM_SUCCESS);
    scu.SetTimeout(0);  // only the printer's leaving can end the wait
    FakePrinter& p = printer();
    p.onRequest = [&](Received&) {
      c.leave(p);
      return false;
    };
    const int rc = scu.CreateFilmSession(nullptr, 0);
    EXPECT_NE(rc, DICOM_SUCCESS) << c.name;
    // When NOT_CONNECTED is expected, a connection reset is also taken as a valid outcome and the
    // exact code is not checked.
    if (c.expected != DICOM_ERROR_NET_NOT_CONNECTED || rc != DICOM_ERROR_NET_CONNECTION_RESET) {
      EXPECT_EQ(rc, c.expected) << c.name;
    }
    EXPECT_FALSE(scu.IsAssociated()) << c.name;
    // After the printer leaves no contexts remain, so later requests fail with the class error
    // instead of waiting.
    EXPECT_EQ(scu.CreateFilmSession(nullptr, 0), DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED) << c.name;
  }
}

TEST_F(PrintScu, QuitEndsAnUnlimitedWait) {
  RecordingSCU scu;
  ASSERT_EQ(Associate(scu, 0), DICOM_SUCCESS);
  scu.SetTimeout(0);
  // The quit is posted while the SCU waits with no timeout, and the wait ends with
  // DICOM_ERROR_MEMORY.
  printer().onRequest = [](Received&) {
    ZDicomNet::PostQuit();
    return false;
  };
  EXPECT_EQ(scu.CreateFilmSession(nullptr, 0), DICOM_ERROR_MEMORY);
  ZDicomNet::ProcessMessages(0);
}

TEST_F(PrintScu, PrinterQueriesAskForTheNamedAttributes) {
  RecordingSCU scu;
  ASSERT_EQ(Associate(scu, 0), DICOM_SUCCESS);
  // Fields set to "?" choose the attributes to ask for, so the N-GET lists exactly these two tags
  // in record order, sent to the printer class and its fixed instance.
  PRINTERINFO request{};
  request.structSize = sizeof request;
  std::strcpy(request.printerStatus, "?");
  std::strcpy(request.printerName, "?");
  ASSERT_EQ(scu.GetPrinterInfo(&request, 0, 0), DICOM_SUCCESS);
  Received& r = printer().requests[0];
  EXPECT_EQ(r.sopClass, kPrinter);
  EXPECT_EQ(r.instance, kPrinterInstance);
  EXPECT_EQ(r.attributes, (std::vector<uint32_t>{0x21100010, 0x21100030}));
  PRINTERINFO info;
  // A size of 100 bytes is short of the record and is refused.
  EXPECT_EQ(scu.GetPrinterInfo(&info, 100), DICOM_ERROR_STRUCT_SIZE);
  // The two-argument form sends nothing, since the next request is index 1 from the call below,
  // and copies out the answer to the earlier query.
  ASSERT_EQ(scu.GetPrinterInfo(&info, sizeof info), DICOM_SUCCESS);
  EXPECT_STREQ(info.printerStatus, "NORMAL");
  EXPECT_STREQ(info.printerName, "FAKE PRINTER");
  ASSERT_EQ(scu.GetPrinterInfo(nullptr, 1, 0), DICOM_SUCCESS);  // colour not accepted: gray is used
  // A null record asks for nine attributes.
  EXPECT_EQ(printer().requests[1].attributes.size(), 9u);
  // The printer configuration and print job classes were never proposed, so both fail without
  // sending.
  EXPECT_EQ(scu.GetPrinterConfiguration(), DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED);
  EXPECT_EQ(scu.GetPrintJobInfo("1.2.3", nullptr), DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED);
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

TEST_F(PrintScu, EventReportsAreCheckedAndHandedOn) {
  RecordingSCU scu;
  ASSERT_EQ(Associate(scu, PRINT_CLASS_ANNOTATION), DICOM_SUCCESS);
  FakePrinter& p = printer();
  // The same data set goes with every report; only the first case's output shows its two strings.
  ZDicomDS info(nullptr);
  info.FindSetValue(nullptr, 0x21100020, "FILM JAM", 8, 0);
  info.FindSetValue(nullptr, 0x21100030, "LASER", 5, 0);
  struct Case {
    uint8_t context;
    const char* cls;
    const char* instance;
    uint16_t eventType;
    uint16_t status;
  };
  // Only reports to the printer class and instance on context 1 with event types 1 or 2 are
  // answered with 0x0000; a wrong instance, an event type of 4, another context or another class
  // each give the status listed and never reach a callback.
  const Case cases[] = {
      {1, kPrinter, kPrinterInstance, 2, 0x0000},
      {1, kPrinter, kPrinterInstance, 1, 0x0000},
      {1, kPrinter, "1.2.3", 2, 0x0112},
      {1, kPrinter, kPrinterInstance, 4, 0x0115},
      {3, kPrinter, kPrinterInstance, 2, 0x0122},
      {1, "1.2.840.10008.5.1.1.14", "1.2.3", 1, 0x0115},
      {1, "1.2.840.10008.1.1", "1.2.3", 1, 0x0122},
  };
  for (const Case& c : cases) {
    const size_t before = p.reportStatuses.size();
    // Message id 77 is fixed; the wait then lasts until the SCU's response to the report has come
    // back.
    ASSERT_EQ(p.SendNReportRequest(c.context, 77, c.cls, c.instance, c.eventType, &info), DICOM_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return p.reportStatuses.size() > before; }));
    EXPECT_EQ(p.reportStatuses.back(), c.status) << c.cls << " " << c.eventType;
  }
  // Only the two accepted reports reach OnPrinterReport, and the event of type 1 arrives without
  // info even though the data set was sent.
  EXPECT_EQ(scu.reports, (std::vector<std::string>{"printer 2 FILM JAM LASER", "printer 1"}));
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

TEST_F(PrintScu, PreconditionsFailWithoutSending) {
  RecordingSCU scu;
  ASSERT_EQ(Associate(scu, PRINT_CLASS_OVERLAY | PRINT_CLASS_PRESENTATION_LUT), DICOM_SUCCESS);
  ASSERT_EQ(scu.CreateFilmSession(nullptr, 0), DICOM_SUCCESS);
  FILMSESSIONPARAMETERS session;
  ZDicomPrintSCU::GetDefaultFilmSessionParameters(&session, sizeof session);
  FILMBOXPARAMETERS box;
  ZDicomPrintSCU::GetDefaultFilmBoxParameters(&box, sizeof box);
  IMAGEBOXPARAMETERS image;
  ZDicomPrintSCU::GetDefaultImageBoxParameters(&image, sizeof image);
  OVERLAYBOXPARAMETERS overlay;
  ZDicomPrintSCU::GetDefaultOverlayBoxParameters(&overlay, sizeof overlay);
  // Each bad copy keeps the defaults but claims a size smaller than its record, so only the size
  // check can fail.
  FILMSESSIONPARAMETERS badSession = session;
  badSession.structSize = 28;
  FILMBOXPARAMETERS badBox = box;
  badBox.structSize = 60;
  IMAGEBOXPARAMETERS badImage = image;
  badImage.structSize = 40;
  OVERLAYBOXPARAMETERS badOverlay = overlay;
  badOverlay.structSize = 16;
  ZDicomDS empty(nullptr);
  STOREDPRINTSTORAGEINSTANCEINFO stored{};
  stored.structSize = sizeof stored;
  STOREDPRINTSTORAGEINSTANCEINFO badStored{};
  badStored.structSize = 4;
  // Every call must fail with its own code before sending: short records, null or empty arguments,
  // nothing to update, no film box yet, missing sequences, and classes this association did not
  // propose, which here excludes annotation and pull print.
  const struct {
    const char* name;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"session size", [&] { return scu.CreateFilmSession(&badSession, 0); }, DICOM_ERROR_STRUCT_SIZE},
      {"session update nothing", [&] { return scu.UpdateFilmSession(&session); }, DICOM_ERROR_PARAMETER},
      {"session update null", [&] { return scu.UpdateFilmSession(nullptr); }, DICOM_ERROR_PARAMETER},
      {"box size", [&] { return scu.CreateFilmBox(&badBox, nullptr); }, DICOM_ERROR_STRUCT_SIZE},
      {"box null", [&] { return scu.CreateFilmBox(nullptr, nullptr); }, DICOM_ERROR_PARAMETER},
      {"box update without box", [&] { return scu.UpdateFilmBox(&box, nullptr); }, DICOM_ERROR_PARAMETER},
      {"print without box", [&] { return scu.PrintFilmBox(); }, DICOM_ERROR_PARAMETER},
      {"image size", [&] { return scu.UpdateImageBox("1.2.3", nullptr, &badImage, nullptr, nullptr); },
       DICOM_ERROR_STRUCT_SIZE},
      {"image no uid", [&] { return scu.UpdateImageBox(nullptr, nullptr, &image, nullptr, nullptr); },
       DICOM_ERROR_PARAMETER},
      {"image null params", [&] { return scu.UpdateImageBox("1.2.3", nullptr, nullptr, nullptr, nullptr); },
       DICOM_ERROR_PARAMETER},
      {"annotation class", [&] { return scu.UpdateAnnotationBox("1.2.3", 1, "X"); },
       DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED},
      {"lut nothing", [&] { return scu.CreatePresentationLUT(nullptr, ""); }, DICOM_ERROR_PARAMETER},
      {"lut without sequence", [&] { return scu.CreatePresentationLUT(&empty, nullptr); }, DICOM_ERROR_PARAMETER},
      {"lut delete no uid", [&] { return scu.DeletePresentationLUT(""); }, DICOM_ERROR_PARAMETER},
      {"overlay size", [&] { return scu.CreateOverlayBox(&empty, &badOverlay); }, DICOM_ERROR_STRUCT_SIZE},
      {"overlay without sequence", [&] { return scu.CreateOverlayBox(&empty, &overlay); }, DICOM_ERROR_PARAMETER},
      {"overlay update nothing", [&] { return scu.UpdateOverlayBox("1.2.3", nullptr, nullptr, 1); },
       DICOM_ERROR_PARAMETER},
      {"pull print none", [&] { return scu.CreatePullPrintRequest(&stored, 0, nullptr); }, DICOM_ERROR_PARAMETER},
      {"pull print item size", [&] { return scu.CreatePullPrintRequest(&badStored, 1, nullptr); },
       DICOM_ERROR_STRUCT_SIZE},
      {"pull print class", [&] { return scu.CreatePullPrintRequest(&stored, 1, nullptr); },
       DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED},
      {"job without uid", [&] { return scu.GetPrintJobInfo("", nullptr); }, DICOM_ERROR_PARAMETER},
  };
  // The request count before the cases; it must not change after them.
  const size_t sent = printer().requests.size();
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_EQ(printer().requests.size(), sent);
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

// An overlay data set: one (2040,0020) item with the plane and something more.
std::unique_ptr<ZDicomDS> OverlayPlane(bool complete) {
  auto ds = std::make_unique<ZDicomDS>(nullptr);
  DICOMELEMENT* seq = ds->InsertElement(nullptr, false, 0x20400020, VR_SQ, true, 0);
  DICOMELEMENT* item = ds->InsertElement(seq, true, 0xFFFEE000, 0, true, 0xFFFFFFFF);
  const int16_t sixteen = 16, one = 1, origin[2] = {5, 6};
  // The item gets this element first so GetChildElement(item) below has a start for FindSetValue.
  ds->InsertElement(item, true, 0x60000010, VR_US, false, 0);
  ds->FindSetValue(ds->GetChildElement(item, true), 0x60000010, &sixteen, 1, 1);
  ds->FindSetValue(ds->GetChildElement(item, true), 0x60000011, &sixteen, 1, 1);
  ds->FindSetValue(ds->GetChildElement(item, true), 0x60000100, &one, 1, 1);
  ds->FindSetValue(ds->GetChildElement(item, true), 0x60000050, origin, 2, 1);
  // Extra element that the SCU must not forward.
  ds->FindSetValue(ds->GetChildElement(item, true), 0x60000022, "DESCRIPTION", 11, 0);
  if (complete) {
    const int16_t zero = 0;
    ds->FindSetValue(ds->GetChildElement(item, true), 0x60000102, &zero, 1, 1);
    DICOMELEMENT* data = ds->InsertElement(item, true, 0x60003000, VR_OW, false, 0);
    std::vector<uint8_t> bits(32, 0x5A);
    ds->SetBinaryValue(data, bits.data(), 32);
  }
  return ds;
}

// Tags of the first item of a top-level sequence, in order; empty when the sequence or its item is
// missing.
std::vector<uint32_t> ItemTags(ZDicomDS* ds, uint32_t sequence) {
  std::vector<uint32_t> tags;
  DICOMELEMENT* seq = ds->FindFirstElement(nullptr, sequence, true);
  DICOMELEMENT* item = seq == nullptr ? nullptr : ds->GetChildElement(seq, true);
  for (DICOMELEMENT* e = item == nullptr ? nullptr : ds->GetChildElement(item, true); e != nullptr;
       e = ds->GetNextElement(e, true, true)) {
    tags.push_back(e->tag);
  }
  return tags;
}

TEST_F(PrintScu, OverlayBoxesCarryThePlaneAndTheirOrigin) {
  RecordingSCU scu;
  ASSERT_EQ(Associate(scu, PRINT_CLASS_OVERLAY), DICOM_SUCCESS);
  OVERLAYBOXPARAMETERS params;
  ZDicomPrintSCU::GetDefaultOverlayBoxParameters(&params, sizeof params);
  // The origin in the parameters replaces the plane's own (5, 6), negative columns included.
  params.originRow = 3;
  params.originColumn = -2;
  params.overlayOrImageMagnification = "OVERLAY";  // without a column count: not sent
  params.overlayForegroundDensity = "BLACK";
  EXPECT_EQ(scu.CreateOverlayBox(OverlayPlane(false).get(), &params), DICOM_ERROR_PARAMETER);  // no data
  ASSERT_EQ(scu.CreateOverlayBox(OverlayPlane(true).get(), &params), DICOM_SUCCESS);
  Received& r = printer().requests[0];
  EXPECT_EQ(r.sopClass, kOverlay);
  // The item keeps only the plane's image elements in tag order: the 0x60000022 text is dropped.
  EXPECT_EQ(ItemTags(r.data.get(), 0x20400020),
            (std::vector<uint32_t>{0x60000010, 0x60000011, 0x60000050, 0x60000100, 0x60000102, 0x60003000}));
  DICOMELEMENT* seq = r.data->FindFirstElement(nullptr, 0x20400020, true);
  DICOMELEMENT* origin = r.data->FindFirstElement(r.data->GetChildElement(r.data->GetChildElement(seq, true), true),
                                                  0x60000050, true);
  int16_t values[2] = {};
  ASSERT_NE(origin, nullptr);
  r.data->GetBinaryValue(origin, values, 4);
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[1], -2);
  // The foreground density travels at the top level, while the magnification without a column
  // count does not.
  EXPECT_EQ(Text(r.data.get(), nullptr, 0x20400080), "BLACK");
  EXPECT_EQ(Text(r.data.get(), nullptr, 0x20400072), "<absent>");
  const std::string uid = scu.GetOverlayBoxInstanceUID();
  EXPECT_FALSE(uid.empty());

  // Moving the overlay alone: an item with only the origin.
  params.overlayOrImageMagnification = nullptr;
  params.overlayForegroundDensity = nullptr;
  params.originRow = 9;
  ASSERT_EQ(scu.UpdateOverlayBox(uid.c_str(), nullptr, &params, 1), DICOM_SUCCESS);
  EXPECT_EQ(printer().requests[1].field, 0x0120);
  EXPECT_EQ(printer().requests[1].instance, uid);
  EXPECT_EQ(ItemTags(printer().requests[1].data.get(), 0x20400020), std::vector<uint32_t>{0x60000050});
  ASSERT_EQ(scu.DeleteOverlayBox(uid.c_str()), DICOM_SUCCESS);
  EXPECT_EQ(scu.GetOverlayBoxInstanceUID(), uid);  // deleting leaves the stored UID
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

TEST_F(PrintScu, PresentationLutsFromAShapeOrATable) {
  RecordingSCU scu;
  ASSERT_EQ(Associate(scu, PRINT_CLASS_PRESENTATION_LUT), DICOM_SUCCESS);
  // A shape name is sent as text under 0x20500020.
  ASSERT_EQ(scu.CreatePresentationLUT(nullptr, "LIN OD"), DICOM_SUCCESS);
  EXPECT_EQ(Text(printer().requests[0].data.get(), nullptr, 0x20500020), "LIN OD");

  ZDicomDS lut(nullptr);
  DICOMELEMENT* seq = lut.InsertElement(nullptr, false, 0x20500010, VR_SQ, true, 0);
  DICOMELEMENT* item = lut.InsertElement(seq, true, 0xFFFEE000, 0, true, 0xFFFFFFFF);
  // The descriptor gives 256 entries, first mapped value 0 and 12 bits per entry.
  const int16_t descriptor[3] = {256, 0, 12};
  lut.InsertElement(item, true, 0x00283002, VR_US, false, 0);
  lut.FindSetValue(lut.GetChildElement(item, true), 0x00283002, descriptor, 3, 1);
  lut.FindSetValue(lut.GetChildElement(item, true), 0x00283003, "GAMMA", 5, 0);
  lut.FindSetValue(lut.GetChildElement(item, true), 0x00081150, "1.2.3", 5, 0);
  // A LUT item without table data is refused before sending.
  EXPECT_EQ(scu.CreatePresentationLUT(&lut, nullptr), DICOM_ERROR_PARAMETER);  // no LUT data yet
  DICOMELEMENT* data = lut.InsertElement(item, true, 0x00283006, VR_US, false, 0);
  std::vector<int16_t> table(256);
  // i * 16 reaches at most 4080, inside 12 bits.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<int16_t>(i * 16);
  lut.SetShortValue(data, table.data(), 256);
  ASSERT_EQ(scu.CreatePresentationLUT(&lut, nullptr), DICOM_SUCCESS);
  // The item forwarded holds descriptor, explanation and data, while the 0x00081150 element in the
  // source is not sent.
  EXPECT_EQ(ItemTags(printer().requests[1].data.get(), 0x20500010),
            (std::vector<uint32_t>{0x00283002, 0x00283003, 0x00283006}));
  // The second UID the fake generated, after the shape LUT took 1.2.3.4.1.
  EXPECT_EQ(scu.GetPresentationLUTInstanceUID(), std::string("1.2.3.4.2"));
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

TEST_F(PrintScu, PullPrintRequestsNameTheirStoredPrints) {
  RecordingSCU scu;
  ASSERT_EQ(Associate(scu, PRINT_CLASS_REFERENCED_COLOR), DICOM_SUCCESS);
  STOREDPRINTSTORAGEINSTANCEINFO stored[2] = {};
  // The first stored print names an archive title and an ID; the second names study and series
  // UIDs, and null members are left out of its item.
  stored[0] = {sizeof stored[0], "ARCHIVE", "1.2.3.100", nullptr, nullptr, "PID1"};
  stored[1] = {sizeof stored[1], nullptr, "1.2.3.101", "1.2.3.7", "1.2.3.8", nullptr};
  PULLPRINTREQUESTPARAMETERS params;
  ZDicomPrintSCU::GetDefaultPullPrintRequestParameters(&params, sizeof params);
  params.numberOfCopies = 3;
  params.annotationFlag = "NO";
  // The pull print request goes on context 1 with the copy count and annotation flag at the top
  // level and one sequence item per stored print.
  ASSERT_EQ(scu.CreatePullPrintRequest(stored, 2, &params), DICOM_SUCCESS);
  Received& r = printer().requests[0];
  EXPECT_EQ(r.id, 1);
  EXPECT_EQ(r.sopClass, "1.2.840.10008.5.1.1.31");
  EXPECT_EQ(Text(r.data.get(), nullptr, 0x20000010), "3");
  EXPECT_EQ(Text(r.data.get(), nullptr, 0x20000065), "NO");
  DICOMELEMENT* seq = r.data->FindFirstElement(nullptr, 0x20000510, true);
  ASSERT_NE(seq, nullptr);
  DICOMELEMENT* first = r.data->GetChildElement(seq, true);
  DICOMELEMENT* second = r.data->GetNextElement(first, true, true);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Text(r.data.get(), first, 0x00080054), "ARCHIVE");
  // Each item's class element is this fixed UID whatever the record held.
  EXPECT_EQ(Text(r.data.get(), first, 0x00081150), "1.2.840.10008.5.1.1.27");
  EXPECT_EQ(Text(r.data.get(), first, 0x00100020), "PID1");
  EXPECT_EQ(Text(r.data.get(), first, 0x0020000D), "<absent>");
  EXPECT_EQ(Text(r.data.get(), second, 0x00081155), "1.2.3.101");
  EXPECT_EQ(Text(r.data.get(), second, 0x0020000E), "1.2.3.8");
  // Printing is an action, so the job UID again comes from the action response.
  ASSERT_EQ(scu.PrintPullPrintRequestSession(), DICOM_SUCCESS);
  EXPECT_STREQ(scu.GetPrintJobInstanceUID(), "1.2.3.7.1");
  // Deleting the pull print request clears its stored UID.
  ASSERT_EQ(scu.DeletePullPrintRequest(), DICOM_SUCCESS);
  EXPECT_STREQ(scu.GetPullPrintRequestInstanceUID(), "");
  EXPECT_EQ(scu.Release(), DICOM_SUCCESS);
}

}  // namespace
