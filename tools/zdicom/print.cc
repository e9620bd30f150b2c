// zdicom print and zdicom printer: films on a DICOM print SCP, and what the
// printer says about itself.
#include <zdicom/zdicom.h>
#include <zdicom/print.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/net_common.h"
#include "tools/zdicom/print_elements.h"

namespace zdtool {
namespace {

// The step each status code of the SCU stands for.
const char* StepName(uint16_t code) {
  // Codes 1 to 10 are association and connection events, named one by one; anything else falls
  // through to the operation table below.
  switch (code) {
    case 1: return "connecting";
    case 2: return "association requested";
    case 3: return "association rejected";
    case 4: return "association accepted";
    case 5: return "release requested";
    case 6: return "connection closed";
    case 7: return "released";
    case 8: return "the printer asks to release";
    case 9: return "release answered";
    case 10: return "the printer aborted the association";
    default: break;
  }
  // 21 operations, each using two codes in turn: the odd one is the request going out and the even
  // one is its answer.
  static const char* const kOperations[] = {
      "create film session", "update film session", "print film session", "delete film session",
      "create film box",     "update film box",     "print film box",     "delete film box",
      "set image box",       "set annotation box",  "get printer",        "get print job",
      "get configuration",   "create presentation LUT", "delete presentation LUT", "create overlay box",
      "update overlay box",  "delete overlay box",  "create pull print request", "print pull print request",
      "delete pull print request"};
  // Halving pairs each request with its answer. For example, 11 and 12 both give index 0, "create
  // film session", and 51 and 52 give index 20, the last entry. Codes past 52 get the generic
  // "step".
  if (code >= 11 && code <= 52) return kOperations[(code - 11) / 2];
  return "step";
}

// Shows each step: requests as they go out, answers with their status.
class Printer : public ZDicomPrintSCU {
 public:
  // The SCU is built with a null argument; it is kept for the whole command and torn down before
  // the network shuts down.
  explicit Printer(bool verbose) : ZDicomPrintSCU(nullptr), verbose_(verbose) {}
  std::string lastReport;

  // Answers (even codes above 10) are always printed, under the name of their request. For
  // example, code 14 prints as StepName(13), "update film session". A status of 0 falls back to
  // the library's last operation status.
  void OnStatus(uint16_t code, uint16_t status) override {
    if (code > 10 && code % 2 == 0) {
      std::printf("%s: status 0x%04X\n", StepName(code - 1), status != 0 ? status : GetLastOperationStatus());
    } else if (verbose_ || code == 3 || code == 10) {
      std::printf("%s\n", StepName(code));
    }
    // Flushing keeps these stdout lines in order with the error lines that Failed writes to
    // stderr.
    std::fflush(stdout);
  }
  void OnPrinterReport(uint16_t eventType, PRINTERREPORTINFO* info) override {
    // Event types 1 to 3 index the table directly. 0 gives an empty name and anything above 3
    // prints "?".
    static const char* const kEvents[] = {"", "NORMAL", "WARNING", "FAILURE"};
    std::printf("printer event: %s", eventType <= 3 ? kEvents[eventType] : "?");
    if (info != nullptr && info->printerStatusInfo != nullptr) std::printf(" (%s)", info->printerStatusInfo);
    std::printf("\n");
  }
  void OnPrintJobReport(const char* uid, uint16_t eventType, PRINTJOBREPORTINFO* info) override {
    // Same scheme as printer events, with four job states; values above 4 print "?".
    static const char* const kEvents[] = {"", "PENDING", "PRINTING", "DONE", "FAILURE"};
    std::printf("print job %s: %s", uid, eventType <= 4 ? kEvents[eventType] : "?");
    if (info != nullptr && info->executionStatusInfo != nullptr) std::printf(" (%s)", info->executionStatusInfo);
    std::printf("\n");
  }

 private:
  bool verbose_;
};

// "zdicom: HOST:PORT: <step>: <error>" with the refusing status when there is one.
int Failed(const PeerOptions& peer, const Printer& scu, const char* step, int rc) {
  // Every failure line names the peer and the step. ErrorText gives the error's name and message.
  std::string line = "zdicom: " + peer.host + ":" + std::to_string(peer.port) + ": " + step + ": " + ErrorText(rc);
  // Only a refused DIMSE operation carries a status, so it is printed in hex as the printer
  // returned it.
  if (rc == DICOM_ERROR_PRINT_FAILURE_STATUS) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%04X", scu.GetLastOperationStatus());
    line += std::string(" (status ") + status + ")";
  } else if (rc == DICOM_ERROR_PRINT_ASSOCIATION_REJECTED) {
    // A rejection's three A-ASSOCIATE-RJ fields are printed as plain decimal numbers.
    uint8_t result = 0, source = 0, reason = 0;
    scu.GetAssociateRejectInfo(&result, &source, &reason);
    line += " (result " + std::to_string(result) + ", source " + std::to_string(source) + ", reason " +
            std::to_string(reason) + ")";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  // Always 1, so callers can treat the report as a failed exit code.
  return 1;
}

// N-GET of the printer without an attribute list: whatever it knows of
// itself (a list naming attributes it lacks is refused by some printers).
int AskPrinter(Printer& scu) {
  // Zero-filled with structSize set, so the library knows how large the caller's struct is.
  PRINTERINFO everything{};
  everything.structSize = sizeof everything;
  return scu.GetPrinterInfo(&everything, 0, 0);
}

uint16_t TimeoutSeconds(const PeerOptions& peer) {
  // Rounds milliseconds up to whole seconds and clamps to 1..65535. For example, 30000 gives 30,
  // 1500 gives 2, and 0 or a negative value gives 1, so the SCU never gets a zero timeout.
  return static_cast<uint16_t>(std::clamp((peer.timeoutMs + 999) / 1000, 1, 65535));
}

// Image boxes of a display format: "STANDARD\C,R" has C x R; ROW\a,b,… and
// COL\a,b,… the sum of their numbers. 0 when the text is none of these.
uint32_t BoxesOf(const std::string& format) {
  // The text before the backslash picks the kind; anything without a backslash is rejected.
  const size_t slash = format.find('\\');
  if (slash == std::string::npos) return 0;
  const std::string kind = format.substr(0, slash);
  std::vector<long> numbers;
  const char* p = format.c_str() + slash + 1;
  while (*p != '\0') {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    // Each number must be 1 to 64. strtol stops at the first non-digit, so "2x" leaves 'x', which
    // the separator check below rejects.
    if (end == p || n <= 0 || n > 64) return 0;
    numbers.push_back(n);
    p = end;
    // A trailing comma is accepted. "ROW\2," reads as [2] and gives 2, while "STANDARD\2," has
    // only one number and gives 0.
    if (*p == ',') ++p;
    else if (*p != '\0') return 0;
  }
  // For example, "STANDARD\3,4" gives 12 boxes, at most 64 × 64 = 4096.
  if (kind == "STANDARD") return numbers.size() == 2 ? static_cast<uint32_t>(numbers[0] * numbers[1]) : 0;
  if (kind == "ROW" || kind == "COL") {
    long sum = 0;
    for (long n : numbers) sum += n;
    // For example, "ROW\2,1,3" gives 6. "ROW\" with no numbers gives 0.
    return numbers.empty() ? 0 : static_cast<uint32_t>(sum);
  }
  return 0;
}

struct PrintOptions {
  std::string format = "STANDARD\\1,1";
  std::string filmSize, orientation, magnification, medium, annotation, lutShape;
  // -1 until --copies sets a value from 1 to 99. It is handed to the film session as it stands.
  int32_t copies = -1;
  bool color = false;
  bool verbose = false;
};

}  // namespace

int RunPrint(std::span<char*> args) {
  PeerOptions peer;
  std::vector<char*> rest;
  // Passed to ParsePeer so each of these options reaches `rest` still followed by its value.
  static constexpr std::string_view kValueOptions[] = {"--format",     "--film-size",  "--orientation",
                                                       "--copies",     "--annotation", "--magnification",
                                                       "--medium",     "--presentation-lut"};
  if (const int rc = ParsePeer(args, &peer, &rest, kValueOptions); rc >= 0) return rc;
  PrintOptions o;
  std::vector<std::string> files;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string_view a = rest[i];
    const bool needsValue = std::find(std::begin(kValueOptions), std::end(kValueOptions), a) != std::end(kValueOptions);
    // Checked before the `++i` below, so an option given last never reads past `rest`.
    if (needsValue && i + 1 == rest.size()) return ReportUsage(std::string(a) + " needs a value");
    if (a == "--format") o.format = rest[++i];
    else if (a == "--film-size") o.filmSize = rest[++i];
    else if (a == "--orientation") o.orientation = rest[++i];
    else if (a == "--magnification") o.magnification = rest[++i];
    else if (a == "--medium") o.medium = rest[++i];
    else if (a == "--annotation") o.annotation = rest[++i];
    else if (a == "--presentation-lut") o.lutShape = rest[++i];
    else if (a == "--copies") {
      char* end = nullptr;
      const long n = std::strtol(rest[++i], &end, 10);
      // An empty value leaves `end` at the terminator with n = 0, so it fails the range check like
      // "abc" or "5x".
      if (*end != '\0' || n < 1 || n > 99) return ReportUsage("--copies needs a number from 1 to 99");
      o.copies = static_cast<int32_t>(n);
    } else if (a == "--color") o.color = true;
    else if (a == "--verbose") o.verbose = true;
    else if (!a.empty() && a[0] == '-') return ReportUsage(std::string("unknown option ") + rest[i]);
    else files.emplace_back(a);
  }
  if (files.empty()) return ReportUsage("needs at least one IMAGE");
  const uint32_t perFilm = BoxesOf(o.format);
  if (perFilm == 0) return ReportUsage("bad --format '" + o.format + "' (STANDARD\\C,R, ROW\\… or COL\\…)");

  // Every image is loaded before the network starts, so an unreadable file stops the command
  // before any association is made.
  std::vector<std::unique_ptr<ZDicomDS>> images;
  for (const std::string& file : files) {
    auto ds = std::make_unique<ZDicomDS>(nullptr);
    if (const uint16_t rc = ds->LoadDS(file.c_str(), 0); rc != DICOM_SUCCESS) return ReportError(file, rc);
    images.push_back(std::move(ds));
  }
  if (const int32_t rc = ZDicomNet::StartUp(); rc != DICOM_SUCCESS) {
    return ReportError("network start-up", static_cast<uint16_t>(rc));
  }

  // Stays 1 unless the whole film session, release aside, succeeds.
  int result = 1;
  {
    // The block ends the SCU's lifetime before ZDicomNet::ShutDown below.
    Printer scu(o.verbose);
    scu.SetTimeout(TimeoutSeconds(peer));
    // Grayscale is always proposed. The other classes are proposed only when an option needs them,
    // so a printer lacking them is not asked for them.
    uint16_t classes = PRINT_CLASS_GRAYSCALE;
    if (o.color) classes |= PRINT_CLASS_COLOR;
    if (!o.annotation.empty()) classes |= PRINT_CLASS_ANNOTATION;
    if (!o.lutShape.empty()) classes |= PRINT_CLASS_PRESENTATION_LUT;
    int rc = scu.Associate(peer.host.c_str(), peer.port, peer.call.c_str(), peer.aet.c_str(), classes);
    if (rc != DICOM_SUCCESS) {
      Failed(peer, scu, "association", rc);
    } else {
      // Each `return` inside skips straight to the release below. `rc` is captured by reference,
      // so the outcome of the last step decides `result`.
      [&] {
        if (o.color && scu.IsClassSupported(PRINT_CLASS_COLOR) == 0) {
          std::printf("the printer takes no colour: printing gray\n");
        }
        if (!o.annotation.empty() && scu.IsClassSupported(PRINT_CLASS_ANNOTATION) == 0) {
          std::printf("the printer takes no annotations: the text is left out\n");
        }
        FILMSESSIONPARAMETERS session;
        ZDicomPrintSCU::GetDefaultFilmSessionParameters(&session, sizeof session);
        session.numberOfCopies = o.copies;
        if (!o.medium.empty()) session.mediumType = o.medium.c_str();
        // If this fails, nothing has been created yet, so there is nothing to delete.
        if (rc = scu.CreateFilmSession(&session, o.color ? 1 : 0); rc != DICOM_SUCCESS) {
          Failed(peer, scu, "film session", rc);
          return;
        }
        std::string lut;
        if (!o.lutShape.empty()) {
          // A LUT failure comes after the session exists, so the session is deleted here before
          // giving up.
          if (rc = scu.CreatePresentationLUT(nullptr, o.lutShape.c_str()); rc != DICOM_SUCCESS) {
            Failed(peer, scu, "presentation LUT", rc);
            scu.DeleteFilmSession();
            return;
          }
          lut = scu.GetPresentationLUTInstanceUID();
        }
        FILMBOXPARAMETERS box;
        ZDicomPrintSCU::GetDefaultFilmBoxParameters(&box, sizeof box);
        box.imageDisplayFormat = o.format.c_str();
        if (!o.filmSize.empty()) box.filmSizeID = o.filmSize.c_str();
        if (!o.orientation.empty()) box.filmOrientation = o.orientation.c_str();
        if (!o.magnification.empty()) box.magnificationType = o.magnification.c_str();
        // The annotation format is set only when the printer accepted the annotation class;
        // otherwise the text is dropped, as announced above.
        const bool annotate = !o.annotation.empty() && scu.IsClassSupported(PRINT_CLASS_ANNOTATION) != 0;
        if (annotate) box.annotationDisplayFormatID = "ANNOTATION";
        // Ceiling division. For example, 5 images at 4 per film give 2 films: the first takes 4
        // images and the second takes 1.
        const size_t films = (images.size() + perFilm - 1) / perFilm;
        for (size_t film = 0; film < films; ++film) {
          std::printf("film %zu of %zu\n", film + 1, films);
          if (rc = scu.CreateFilmBox(&box, lut.empty() ? nullptr : lut.c_str()); rc != DICOM_SUCCESS) {
            Failed(peer, scu, "film box", rc);
            break;
          }
          // Only the images this film will carry need boxes. The last film may need fewer than
          // perFilm.
          if (scu.GetImageBoxesCount() < std::min<size_t>(perFilm, images.size() - film * perFilm)) {
            std::fprintf(stderr, "zdicom: %s:%u: the film box has %u image boxes, %u asked for\n", peer.host.c_str(),
                         peer.port, scu.GetImageBoxesCount(), perFilm);
            rc = DICOM_ERROR_BAD_DATA;
            break;
          }
          IMAGEBOXPARAMETERS imageBox;
          ZDicomPrintSCU::GetDefaultImageBoxParameters(&imageBox, sizeof imageBox);
          // `i` indexes the film's box UIDs from 0, while imagePosition counts from 1.
          for (uint32_t i = 0; i < perFilm && film * perFilm + i < images.size(); ++i) {
            const size_t index = film * perFilm + i;
            imageBox.imagePosition = static_cast<int32_t>(i + 1);
            rc = scu.UpdateImageBox(scu.GetImageBoxInstanceUID(i), images[index].get(), &imageBox, nullptr, nullptr);
            if (rc != DICOM_SUCCESS) {
              Failed(peer, scu, files[index].c_str(), rc);
              break;
            }
          }
          if (rc == DICOM_SUCCESS && annotate && scu.GetAnnotationBoxesCount() > 0) {
            // Only the first annotation box is filled, at position 1.
            rc = scu.UpdateAnnotationBox(scu.GetAnnotationBoxInstanceUID(0), 1, o.annotation.c_str());
            if (rc != DICOM_SUCCESS) Failed(peer, scu, "annotation", rc);
          }
          if (rc == DICOM_SUCCESS && (rc = scu.PrintFilmBox()) != DICOM_SUCCESS) Failed(peer, scu, "print", rc);
          if (rc == DICOM_SUCCESS && scu.GetPrintJobInstanceUID()[0] != '\0') {
            std::printf("print job %s\n", scu.GetPrintJobInstanceUID());
          }
          if (rc != DICOM_SUCCESS) break;
          // Each film box is deleted before the next one is created, so only one exists at a time.
          if (rc = scu.DeleteFilmBox(); rc != DICOM_SUCCESS) {
            Failed(peer, scu, "film box deletion", rc);
            break;
          }
        }
        // If the association is gone, for example after a printer abort, the session cannot be
        // deleted, so that step is skipped.
        if (!scu.IsAssociated()) return;
        // The session is deleted even after a failure. Its own result replaces `rc` only when
        // everything before it succeeded, so the first error is the one reported.
        const int deleted = scu.DeleteFilmSession();
        if (deleted != DICOM_SUCCESS) Failed(peer, scu, "film session deletion", deleted);
        if (rc == DICOM_SUCCESS) rc = deleted;
      }();
      if (rc == DICOM_SUCCESS) result = 0;
      // Responses that matched no pending request are only counted and reported; they do not
      // change `result`.
      if (const uint32_t dropped = scu.GetDroppedResponseCount(); dropped != 0) {
        std::printf("%u late or unknown response(s) dropped\n", dropped);
      }
      // A release failure is reported but leaves `result` as it is.
      if (scu.IsAssociated()) {
        if (const int released = scu.Release(); released != DICOM_SUCCESS) Failed(peer, scu, "release", released);
      } else {
        // Release is still called when the association has ended, but its result is not reported.
        scu.Release();
      }
    }
    // Counts every loaded image, printed on however many films.
    if (result == 0) std::printf("%zu image(s) printed\n", images.size());
  }
  ZDicomNet::ShutDown();
  return result;
}

int RunPrinter(std::span<char*> args) {
  PeerOptions peer;
  std::vector<char*> rest;
  // No value options here, so `rest` can hold only --verbose.
  if (const int rc = ParsePeer(args, &peer, &rest); rc >= 0) return rc;
  bool verbose = false;
  for (char* a : rest) {
    if (std::string_view(a) == "--verbose") verbose = true;
    else return ReportUsage(std::string("unexpected argument ") + a);
  }
  if (const int32_t rc = ZDicomNet::StartUp(); rc != DICOM_SUCCESS) {
    return ReportError("network start-up", static_cast<uint16_t>(rc));
  }
  int result = 1;
  {
    Printer scu(verbose);
    scu.SetTimeout(TimeoutSeconds(peer));
    // All three classes are proposed so the acceptance shows what the printer offers.
    // Configuration is queried only if it was accepted.
    const uint16_t classes = PRINT_CLASS_GRAYSCALE | PRINT_CLASS_COLOR | PRINT_CLASS_CONFIGURATION;
    if (const int rc = scu.Associate(peer.host.c_str(), peer.port, peer.call.c_str(), peer.aet.c_str(), classes);
        rc != DICOM_SUCCESS) {
      Failed(peer, scu, "association", rc);
    } else if (const int rc = AskPrinter(scu); rc != DICOM_SUCCESS) {
      Failed(peer, scu, "printer", rc);
      scu.Release();
    } else {
      PRINTERINFO info;
      // This reads back what AskPrinter fetched into a struct of this size.
      scu.GetPrinterInfo(&info, sizeof info);
      const struct {
        const char* label;
        const char* value;
      } lines[] = {{"status", info.printerStatus},
                   {"status info", info.printerStatusInfo},
                   {"name", info.printerName},
                   {"manufacturer", info.manufacturer},
                   {"model", info.manufacturerModelName},
                   {"serial number", info.deviceSerialNumber},
                   {"software", info.softwareVersions},
                   {"calibrated", info.dateOfLastCalibration},
                   {"calibration time", info.timeOfLastCalibration}};
      for (const auto& line : lines) {
        // Fields the printer left empty are skipped.
        if (line.value[0] != '\0') std::printf("%-17s %s\n", line.label, line.value);
      }
      std::printf("%-17s %s%s\n", "classes", scu.IsClassSupported(PRINT_CLASS_GRAYSCALE) ? "grayscale " : "",
                  scu.IsClassSupported(PRINT_CLASS_COLOR) ? "colour" : "");
      // Set before the configuration query. The configuration failing sets it back to 1, while the
      // class being absent does not.
      result = 0;
      if (scu.IsClassSupported(PRINT_CLASS_CONFIGURATION) == 0) {
        std::printf("%-17s not offered by the printer\n", "configuration");
      } else if (const int rc = scu.GetPrinterConfiguration(); rc != DICOM_SUCCESS) {
        Failed(peer, scu, "configuration", rc);
        result = 1;
      } else {
        std::printf("configuration:\n");
        // Values longer than 64 characters are cut and shown with "...".
        PrintElements(*scu.GetPrinterConfigurationDS(), 64);
      }
      // A failed release is reported but does not change the exit code.
      if (const int rc = scu.Release(); rc != DICOM_SUCCESS) Failed(peer, scu, "release", rc);
    }
  }
  ZDicomNet::ShutDown();
  return result;
}

}  // namespace zdtool
