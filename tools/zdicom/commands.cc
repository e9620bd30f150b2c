// The command list. A new command adds its run function and one row here.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/zdicom/command.h"
#include "tools/zdicom/save_options.h"


// The secure-link options every client command takes.
#define SECURE_LINK_HELP \
  "  --tls             TLS (1.2 or later) with the options below\n" \
  "  --cert FILE       our certificate (PEM; intermediates after it)\n" \
  "  --key FILE        its private key (PEM; default: in the certificate file)\n" \
  "  --password-file F the key's password, on the file's first line\n" \
  "  --ca FILE         trusted CA certificates (PEM) that sign the peer's\n" \
  "  --no-verify       do not check the peer's certificate\n" \
  "  --iscl KEYFILE    ISCL instead, with the DES keys of KEYFILE: lines\n" \
  "                    'auth HEX16' and 'encrypt HEX16', the same at both ends\n"

namespace zdtool {

// Each run function is declared here with the exact signature Command::run expects, so the table
// below can take its address. RunHelp and RunVersion are defined at the end of this file, RunCheck
// in check.cc and RunCid in cid.cc. Every name used in the table needs a definition at link time.
int RunHelp(std::span<char*> args);
int RunVersion(std::span<char*> args);
int RunDump(std::span<char*> args);
int RunConvert(std::span<char*> args);
// RunCheck folds the per-file results with std::max, so one unreadable file (2) outweighs any
// number of files with findings (1). This matches the exit codes the "check" usage text promises.
int RunCheck(std::span<char*> args);
int RunNew(std::span<char*> args);
// RunCid exits 1 when --find matches no group and 2 for an unknown group, as its usage text says.
int RunCid(std::span<char*> args);
int RunEcho(std::span<char*> args);
int RunStore(std::span<char*> args);
int RunServe(std::span<char*> args);
int RunFind(std::span<char*> args);
int RunExtract(std::span<char*> args);
int RunWave(std::span<char*> args);
int RunMkdir(std::span<char*> args);
int RunLs(std::span<char*> args);
int RunImport(std::span<char*> args);
int RunSign(std::span<char*> args);
int RunVerify(std::span<char*> args);
int RunSignatures(std::span<char*> args);
int RunUnsign(std::span<char*> args);
int RunPrint(std::span<char*> args);
int RunPrinter(std::span<char*> args);
int RunPstate(std::span<char*> args);

namespace {

// Rows print in this order in `zdicom help`, and FindCommand returns the first row whose name
// matches, so a second row with the same name could never be reached. Usage texts follow the
// "usage: " prefix PrintUsage prints, so continuation lines start with seven spaces to line up
// under "zdicom". Each usage must end in "\n". ZDICOM_SAVE_OPTIONS_HELP and SECURE_LINK_HELP must
// expand to string literals, because they are joined to the texts around them by literal
// concatenation. The "check" text repeats the finding names of kFindings in check.cc word for
// word.
constexpr Command kCommands[] = {
    {"help", "list the commands, or show one command's usage", "zdicom help [COMMAND]\n", RunHelp},
    {"version", "print the tool's and the library's version", "zdicom version\n", RunVersion},
    {"dump", "list the elements of DICOM files",
     "zdicom dump [--width N] [--raw] FILE|FOLDER...\n"
     "       zdicom dump --json [--bulk-uri [--bulk-min BYTES]] FILE|FOLDER...\n\n"
     "  One line per element: tag, VR, length, name and value, indented by depth.\n"
     "  Items show \"--\" for their VR. Private creators are \"Private Creator\"; a\n"
     "  private element is named only when the dictionary knows its creator.\n"
     "  Values are shown in display form by default (dates 01/19/2004, times\n"
     "  07:27:30.0, ages \"0 years\").\n"
     "  --width N     cut values after N characters (default 64, 0: no limit)\n"
     "  --raw         text values as stored (20040119, 072730, 000Y), without\n"
     "                their trailing padding; numbers and bytes as by default\n"
     "  --json        the DICOM JSON model (PS3.18 F.2) of each file instead: one\n"
     "                JSON object per file, each on its own line, in the order\n"
     "                of the files (folders in sorted path order); a file that\n"
     "                cannot be read gets no line, its error goes to standard\n"
     "                error and the exit code is 1. As pydicom's to_json, the\n"
     "                file meta group (0002,xxxx) is left out, and there are no\n"
     "                group lengths (PS3.18 F.2.2). IS and DS are JSON numbers\n"
     "                with their stored digits (a value that is no number stays a\n"
     "                string); FL/FD NaN and infinities are the strings \"NaN\",\n"
     "                \"Infinity\", \"-Infinity\". Text is UTF-8: decoded as such\n"
     "                under ISO_IR 192, else bytes above 0x7F are read as Latin-1.\n"
     "                OB, OD, OF, OL, OV, OW and UN values are \"InlineBinary\"\n"
     "                (base64 of their little-endian bytes; encapsulated pixel\n"
     "                data as its items with their headers, as pydicom holds it).\n"
     "  --bulk-uri    those values, and numeric arrays (US, SS, UL, SL, FL, FD, SV,\n"
     "                UV), longer than --bulk-min bytes as \"BulkDataURI\":\n"
     "                file:///PATH?offset=O&length=L, the bytes at offset O of the\n"
     "                input file (PATH absolute, percent-encoded). Values whose\n"
     "                bytes are not in the file as the model wants them (from a\n"
     "                deflated file, repaired odd lengths, multi-byte units such\n"
     "                as OW in a big endian file) stay inline.\n"
     "  --bulk-min BYTES  the size above which a value is bulk data (default 1024)\n",
     RunDump},
    {"convert", "write DICOM files in another encoding",
     "zdicom convert [options] IN OUT\n"
     "       zdicom convert [options] IN|FOLDER... OUTFOLDER\n\n"
     "  Without options a file keeps its encoding. With several inputs or a\n"
     "  folder, the outputs go below OUTFOLDER under their relative names.\n"
     "  --ts SYNTAX         another transfer syntax, by UID or name: implicit,\n"
     "                      explicit, big-endian, rle, jpeg-baseline, jpeg-extended,\n"
     "                      jpeg-lossless, jpeg-lossless-sv1, j2k-lossless, j2k,\n"
     "                      jpeg-ls, jpeg-ls-near. HTJ2K files are read and\n"
     "                      decoded (any of the above as target), not written.\n"
     "                      Pixel data is decoded and encoded again; lossless\n"
     "                      targets keep every stored bit. A file that cannot be\n"
     "                      converted is named with its error and not written.\n"
     "  --quality Q         quality factor of jpeg-baseline, jpeg-extended and j2k:\n"
     "                      2 (best) to 255 (smallest); default 10 for JPEG\n"
     "                      (IJG quality 97), 2 for j2k (read as a 2:1 ratio)\n"
     "  --near N            jpeg-ls-near: the largest error of a sample, 1 to 255\n"
     "                      (default 2; capped at what the bit depth allows)\n"
     ZDICOM_SAVE_OPTIONS_HELP,
     RunConvert},
    {"extract", "write frames of an image as PNG pictures or as their decoded samples",
     "zdicom extract [--frame N | --all] [--modality] [--voi | --window C,W] FILE OUT.png\n"
     "       zdicom extract [--frame N | --all] --raw FILE OUT\n"
     "       zdicom extract --overlay P [--frame N] FILE OUT.png\n"
     "       zdicom extract --overlays [options] FILE OUT.png\n"
     "       zdicom extract --pstate GSPS [--frame N] FILE OUT.png\n\n"
     "  --frame N     the frame, counted from 1 (default 1)\n"
     "  --all         every frame, each into its own file: OUT \"dir/name.ext\"\n"
     "                becomes dir/name-01.ext, dir/name-02.ext, ... (numbers\n"
     "                padded to the digits of the frame count)\n"
     "  PNG pictures: colour images as RGB; gray images hold their values, 8- or\n"
     "  16-bit (16-bit values as unsigned numbers, signed ones offset by half\n"
     "  their range), unless a window is asked for:\n"
     "  --modality    apply the modality LUT or rescale first (12- to 16-bit gray)\n"
     "  --voi         show the image through its first window or VOI LUT as\n"
     "                8-bit gray (MONOCHROME1 inverted)\n"
     "  --window C,W  show it through this window instead\n"
     "  --raw         the decoded stored samples, laid out as native pixel data\n"
     "                of the same attributes: little endian, the file's planar\n"
     "                configuration, 1-bit data packed, no pad byte. Colours\n"
     "                stay as coded (YBR stays YBR) unless the codec itself\n"
     "                returns RGB (JPEG 2000 with a component transform).\n"
     "  --overlay P   overlay plane P (1 to 16, in group order) alone as a 1-bit\n"
     "                picture, white where the overlay is set; --frame picks\n"
     "                the overlay's frame. Planes in Overlay Data and in unused\n"
     "                high bits of the pixel data are both read.\n"
     "  --overlays    every overlay plane of the frame burned into the picture\n"
     "                in white (the stored value that shows white for gray\n"
     "                images without a window)\n"
     "  --pstate GSPS the frame as the grayscale softcopy presentation state\n"
     "                shows it, as 8-bit gray: its window (else the image's\n"
     "                own), its presentation LUT shape, and its graphic and text\n"
     "                objects for the image drawn in white (POINT, POLYLINE,\n"
     "                INTERPOLATED, CIRCLE, ELLIPSE, filled or not; text in\n"
     "                zdicom's 5 x 7 font; DISPLAY units over the displayed area).\n"
     "                The presentation state must refer to the image. An\n"
     "                object that cannot be read is named and left out (exit 1).\n"
     "  Every compression is decoded but MPEG2: native, RLE, JPEG (baseline,\n"
     "  extended, lossless), JPEG 2000, HTJ2K, JPEG-LS (lossless and\n"
     "  near-lossless). Exit 0 on success, 1 when a frame cannot be decoded\n"
     "  (its file is not written), 2 on a usage error.\n",
     RunExtract},
    {"pstate", "make or list grayscale softcopy presentation states",
     "zdicom pstate new [options] IMAGE... OUT\n"
     "       zdicom pstate list GSPS\n\n"
     "  new: a presentation state of the images (all of one study): patient and\n"
     "  study of the first, a new series (modality PR) and instance, each image\n"
     "  shown whole (scaled to fit) through an IDENTITY presentation LUT\n"
     "  (INVERSE for MONOCHROME1). Polylines and texts go on one graphic layer,\n"
     "  in one annotation item for every image, in image pixels (column, row;\n"
     "  0,0 is the top-left corner of the first pixel).\n"
     "  --polyline C,R,C,R,...  a polyline of two or more points (repeat)\n"
     "  --text TEXT@COL,ROW     a text whose box has its top-left corner there,\n"
     "                          sized for zdicom's font (repeat)\n"
     "  --window CENTER,WIDTH   a window for every image (width at least 1)\n"
     "  --layer NAME            the layer (default ANNOTATION)\n"
     "  --label LABEL           the content label (default ZDICOM); NAME and\n"
     "                          LABEL: 1 to 16 of A-Z, 0-9, space, underscore\n"
     "  --description TEXT      the content description\n"
     "  --creator NAME          the content creator's name\n"
     "  An image of another study is refused (DICOM_ERROR_PRESENTATION).\n"
     "  list: identification, layers (name, order, display values), each\n"
     "  annotation item (layer, images, graphic objects with type, units,\n"
     "  filling and points, text objects with box and anchor) and the\n"
     "  referenced series and images with their frames. An object that cannot\n"
     "  be read is listed as unreadable and named on standard error (exit 1).\n",
     RunPstate},
    {"check", "check DICOM files against the dictionaries and their IOD class",
     "zdicom check FILE|FOLDER...\n\n"
     "  Prints each file's IOD class, then one line per element with a finding:\n"
     "  its path of sequence tags and [item] numbers, VR, name and what was found\n"
     "  (unknown tag, unknown vr, vr mismatch, too few values, too many values,\n"
     "  values not a multiple, image cannot be described; a data set whose SOP\n"
     "  Class UID names no class: unknown class). An empty type 1 value counts\n"
     "  as too few values.\n"
     "  Exit 0 when no file has findings, 1 when some have, 2 when a file\n"
     "  could not be read.\n",
     RunCheck},
    {"new", "write an empty instance of an IOD class",
     "zdicom new [options] CLASS OUT\n"
     "       zdicom new --list\n\n"
     "  CLASS is a class code or a class's whole name (any letter case), as\n"
     "  --list shows them. Values are left empty; the SOP Class UID and the\n"
     "  modality are filled in. The file is explicit VR little endian unless an\n"
     "  option says otherwise.\n"
     "  --list              list every class: code and name\n"
     "  --all               every attribute of the class's modules, not only\n"
     "                      those of type 1 and 2\n"
     ZDICOM_SAVE_OPTIONS_HELP,
     RunNew},
    {"cid", "list the context groups and their coded concepts",
     "zdicom cid [GROUP]\n"
     "       zdicom cid --find DESIGNATOR VALUE [GROUP]\n\n"
     "  Without GROUP: every context group of the library's table, one line\n"
     "  each: identifier, number of concepts (with those of included groups),\n"
     "  version date, name. With GROUP (\"CID 244\" or 244): its concepts, one\n"
     "  line each: coding scheme designator, code value, code meaning.\n"
     "  --find             the groups holding the concept (99SDM is looked up\n"
     "                     as SNM3); exit 1 when none does\n",
     RunCid},
    {"wave", "list the waveform groups and channels of a file, or write a group's samples",
     "zdicom wave [--group N] FILE\n"
     "       zdicom wave [--group N] --csv OUT.csv [--raw] FILE\n"
     "       zdicom wave [--group N] --wav OUT.wav FILE\n"
     "       zdicom wave [--group N] --png OUT.png FILE\n"
     "       zdicom wave --from-wav IN.wav OUT.dcm\n\n"
     "  --wav writes a voice-audio group (one or two channels of UB, MB or AB)\n"
     "  as a WAVE file; --from-wav makes a Basic Voice Audio instance of a WAVE\n"
     "  file (PCM 8 or 16-bit, A-law, mu-law).\n"
     "  Without --csv: each multiplex group (label, channels, samples, sampling\n"
     "  frequency, sample interpretation, originality) and its channels, one\n"
     "  line each: label, source, units, sampling frequency, samples and the\n"
     "  range of values in those units.\n"
     "  --group N       only group N (from 1); the group --csv writes (default 1)\n"
     "  --csv OUT.csv   the group's samples, one column per channel headed by its\n"
     "                  label (or source), one row per sample, in physical units:\n"
     "                  sample x sensitivity x correction factor + baseline\n"
     "                  (stored values for a channel without sensitivity)\n"
     "  --raw           stored sample values instead\n"
     "  --png OUT.png   the group's channels drawn as traces on a grid, one lane\n"
     "                  each: channels in mV, uV or V at 10 mm/mV and then the\n"
     "                  time at 25 mm/s (up to 120 s), as on ECG paper; other\n"
     "                  channels scaled to their lane, other groups to the\n"
     "                  picture's width (mu-law and A-law drawn as linear)\n",
     RunWave},
    {"import", "make a Secondary Capture instance of a PNG or JPEG picture",
     "zdicom import [options] IMAGE.png|IMAGE.jpg OUT.dcm\n\n"
     "  A new Secondary Capture instance (new study, series and instance UIDs)\n"
     "  holding the picture: gray pictures as MONOCHROME2 (8 bits, 16 for 16-bit\n"
     "  gray PNG), colour as RGB, palette pictures as PALETTE COLOR when native\n"
     "  or RLE. Alpha is dropped; 16-bit colour PNG is refused.\n"
     "  --ts SYNTAX         explicit (default), rle, jpeg-baseline,\n"
     "                      jpeg-lossless-sv1, j2k-lossless or j2k, or its UID\n"
     "  --quality Q         quality factor of jpeg-baseline and j2k: 2 (best) to\n"
     "                      255; default 10 for JPEG, 2 for j2k\n"
     "  --patient-name PN   Patient's Name (default John^Doe)\n"
     "  --patient-id ID     Patient ID (default 123-45-6789)\n"
     "  --study-uid UID     Study Instance UID instead of a new one\n"
     "  --series-uid UID    Series Instance UID instead of a new one\n",
     RunImport},
    {"echo", "check that a DICOM peer answers (C-ECHO)",
     "zdicom echo HOST PORT [--aet TITLE] [--call TITLE] [--timeout SECONDS] [--tls ...]\n\n"
     "  One C-ECHO with the Verification SOP class over a new association.\n"
     "  --aet TITLE       our AE title (default ZDICOM)\n"
     "  --call TITLE      the peer's AE title (default ANY-SCP)\n"
     "  --timeout SECONDS how long to wait for each answer (default 30)\n"
     SECURE_LINK_HELP,
     RunEcho},
    {"print", "print images on a DICOM print SCP",
     "zdicom print HOST PORT IMAGE... [options] [--aet TITLE] [--call TITLE] [--timeout SECONDS]\n\n"
     "  One film session: as many film boxes as the images need, each image box\n"
     "  filled from its image's first frame (gray, or colour when the printer\n"
     "  takes colour and --color is given), each film printed, then the session\n"
     "  deleted. Every request and the status of its answer are shown.\n"
     "  --format TEXT           image display format (default STANDARD\\1,1)\n"
     "  --film-size ID          film size, e.g. 8INX10IN, 14INX17IN\n"
     "  --orientation WHICH     PORTRAIT or LANDSCAPE\n"
     "  --magnification TYPE    REPLICATE, BILINEAR, CUBIC or NONE\n"
     "  --medium TYPE           medium, e.g. PAPER, CLEAR FILM, BLUE FILM\n"
     "  --copies N              copies of each film (1 to 99)\n"
     "  --color                 print in colour when the printer can\n"
     "  --annotation TEXT       text for each film's first annotation box\n"
     "  --presentation-lut SHAPE  a presentation LUT of that shape (IDENTITY, LIN OD)\n"
     "                          for every film\n"
     "  --verbose               show the association steps too\n"
     "  --aet TITLE             our AE title (default ZDICOM)\n"
     "  --call TITLE            the printer's AE title (default ANY-SCP)\n"
     "  --timeout SECONDS       how long to wait for each answer (default 30)\n",
     RunPrint},
    {"printer", "show a DICOM printer's status, name and configuration",
     "zdicom printer HOST PORT [--verbose] [--aet TITLE] [--call TITLE] [--timeout SECONDS]\n\n"
     "  Asks the printer for its status and description (N-GET of the Printer\n"
     "  SOP instance) and, when it offers it, for its configuration.\n",
     RunPrinter},
    {"store", "send DICOM files to a storage SCP (C-STORE)",
     "zdicom store HOST PORT FILE|FOLDER... [--aet TITLE] [--call TITLE] [--timeout SECONDS]\n"
     "             [--tls ...]\n\n"
     "  Sends every file over one association, each in its own transfer syntax\n"
     "  when the peer takes it (uncompressed files may go in another uncompressed\n"
     "  one), and prints how many were sent and failed. Exit 1 when any failed.\n"
     "  --aet TITLE       our AE title (default ZDICOM)\n"
     "  --call TITLE      the peer's AE title (default ANY-SCP)\n"
     "  --timeout SECONDS how long to wait for each answer (default 30)\n"
     SECURE_LINK_HELP,
     RunStore},
    {"serve", "receive DICOM files into a folder (storage SCP)",
     "zdicom serve PORT --out FOLDER [--aet TITLE] [--sync] [--idle SECONDS] [--tls ...]\n\n"
     "  Accepts C-ECHO and C-STORE of every storage SOP class, uncompressed or\n"
     "  compressed, from any number of peers at once, and writes each instance\n"
     "  to FOLDER/<SOP Instance UID>.dcm as it arrived. Port 0 picks a free\n"
     "  port; the port is printed. Runs until SIGINT or SIGTERM.\n"
     "  --out FOLDER      where the files go (must exist)\n"
     "  --aet TITLE       answer only associations calling this AE title\n"
     "  --sync            flush each file to disk before confirming it\n"
     "  --idle SECONDS    drop connections silent this long (default 120)\n"
     "  --tls             TLS (1.2 or later); needs --cert\n"
     "  --cert FILE       our certificate (PEM; intermediates after it)\n"
     "  --key FILE        its private key (PEM; default: in the certificate file)\n"
     "  --password-file F the key's password, on the file's first line\n"
     "  --ca FILE         require a client certificate signed by these CAs (PEM)\n"
     "  --iscl KEYFILE    ISCL instead, with the DES keys of KEYFILE (see echo)\n",
     RunServe},
    {"find", "query a DICOM archive (C-FIND)",
     "zdicom find HOST PORT -k TAG=VALUE... [--level LEVEL] [--model MODEL]\n"
     "            [--aet TITLE] [--call TITLE] [--timeout SECONDS] [--tls ...]\n\n"
     "  Lists each match the peer returns, like dump. TAG is gggg,eeee; an\n"
     "  empty VALUE asks for the attribute to be returned.\n"
     "  -k, --key TAG=VALUE  a matching or return key\n"
     "  --level LEVEL     PATIENT, STUDY (default), SERIES or IMAGE\n"
     "  --model MODEL     study (default) or patient root\n"
     "  --aet TITLE       our AE title (default ZDICOM)\n"
     "  --call TITLE      the peer's AE title (default ANY-SCP)\n"
     "  --timeout SECONDS how long to wait for each answer (default 30)\n"
     SECURE_LINK_HELP,
     RunFind},
    {"mkdir", "write the DICOMDIR of every DICOM file below a folder",
     "zdicom mkdir ROOT [--icons] [--strict-ids] [--fileset-id ID]\n\n"
     "  Files every DICOM file below ROOT (in name order; linked folders are not\n"
     "  entered) into PATIENT, STUDY, SERIES and IMAGE records and writes\n"
     "  ROOT/DICOMDIR. Prints how many files were filed and each file skipped\n"
     "  with the reason. Exit 1 when nothing could be filed or writing failed.\n"
     "  --icons           a 128 x 128 8-bit gray icon of each image's middle frame\n"
     "  --strict-ids      skip files whose path is not 1 to 8 components of 1 to 8\n"
     "                    characters (the File ID rules media need)\n"
     "  --fileset-id ID   the File-set ID (up to 16 of A-Z, 0-9, space, underscore)\n",
     RunMkdir},
    {"ls", "list the record tree of a DICOMDIR",
     "zdicom ls DICOMDIR\n\n"
     "  One line per record, indented by level: its type, its keys and the file it\n"
     "  refers to (File='A\\B'). A reference that would leave the file-set is\n"
     "  marked, reported on standard error and never followed; exit 1 then.\n",
     RunLs},
    {"sign", "add a digital signature to a DICOM file",
     "zdicom sign --key KEY --cert CERT [options] IN OUT\n\n"
     "  Signs the elements of the top level (or of one item) with the key and\n"
     "  its certificate and writes OUT in IN's encoding. Keys: PEM, DER, PKCS#8\n"
     "  (plain or encrypted), PKCS#12; certificates: PEM or DER X.509, PKCS#7,\n"
     "  PKCS#12. RSA, DSA and EC keys.\n"
     "  --password-file F  the password of an encrypted key or PKCS#12 file, the\n"
     "                     file's first line; else the environment variable\n"
     "                     ZDICOM_KEY_PASSWORD. Never taken on the command line.\n"
     "  --profile P        none (default), base, creator or authorization: the\n"
     "                     profile's elements are signed too; its key must be RSA\n"
     "  --mac ALG          ripemd160 (default), sha1, md5, sha256, sha384, sha512\n"
     "  --tag TAG          sign this element (gggg,eeee; repeat); default: every\n"
     "                     element that may be signed\n"
     "  --item PATH        sign inside an item: TAG[N] steps joined by '/', items\n"
     "                     counted from 1, e.g. (0040,A730)[2]\n",
     RunSign},
    {"verify", "verify the digital signatures of DICOM files",
     "zdicom verify FILE|FOLDER...\n\n"
     "  Each signature, at any level: its UID and date-time, the signer's\n"
     "  subject, MAC algorithm and transfer syntax, the signed tags and the\n"
     "  verdict. Exit 0 only when every signature verifies; 1 when one fails\n"
     "  or a file has none; 2 when a file cannot be read.\n",
     RunVerify},
    {"signatures", "list the digital signatures of DICOM files",
     "zdicom signatures FILE|FOLDER...\n\n"
     "  As verify, without verifying. Exit 2 when a file cannot be read.\n",
     RunSignatures},
    {"unsign", "remove every digital signature from a DICOM file",
     "zdicom unsign IN OUT\n\n"
     "  Removes the signatures and their MAC parameters at every level and\n"
     "  writes OUT in IN's encoding.\n",
     RunUnsign},
};

}  // namespace

// The span covers the whole constexpr array, which has static storage, so it stays valid for the
// whole run. Its size is the row count; there is no end marker.
std::span<const Command> Commands() { return kCommands; }

// The scan is linear and the comparison is an exact, case-sensitive match of the whole name, so
// "Dump" or "dum" gives nullptr, which every caller must test (RunHelp does).
const Command* FindCommand(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The string_view is printed with "%.*s" and its size because it need not be null-terminated. A
// code for which ZDicomGetErrorName returns nullptr is printed as "error".
int ReportError(std::string_view what, uint16_t code) {
  const char* name = ZDicomGetErrorName(code);
  std::fprintf(stderr, "zdicom: %.*s: %s: %s\n", static_cast<int>(what.size()), what.data(),
               name != nullptr ? name : "error", ZDicomGetErrorText(code));
  // The result is always 1 whatever the code. CheckFile in check.cc ignores it and returns 2
  // instead, while RunCid returns it directly, so a failed context-group load exits 1.
  return 1;
}

// Every usage message gets " (see zdicom help)" appended and goes to standard error.
int ReportUsage(std::string_view message) {
  std::fprintf(stderr, "zdicom: %.*s (see zdicom help)\n", static_cast<int>(message.size()),
               message.data());
  // Exit 2 is the usage-error code the help texts describe, and callers return this value as their
  // exit status directly.
  return 2;
}

// Every argument is scanned, so "-h" or "--help" counts even where it is the value of another
// option. Only the exact strings match; "--help=x" and "-hv" do not. Each element is passed to
// strcmp, so none may be null.
bool WantsHelp(std::span<char*> args) {
  for (char* a : args) {
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) return true;
  }
  return false;
}

// The output is the summary, a blank line, then "usage: " and the usage text. No newline is added
// after the usage, which is why each usage string ends with its own "\n".
void PrintUsage(const Command& command) {
  std::printf("%.*s\n\nusage: %.*s", static_cast<int>(command.summary.size()),
              command.summary.data(), static_cast<int>(command.usage.size()),
              command.usage.data());
}

int RunHelp(std::span<char*> args) {
  // Only args[0] is looked up; any further arguments are ignored, so "zdicom help dump x" shows
  // dump's usage.
  if (!args.empty()) {
    const Command* c = FindCommand(args[0]);
    // An unknown command name is a usage error (exit 2), not an empty help page.
    if (c == nullptr) return ReportUsage(std::string("unknown command '") + args[0] + "'");
    PrintUsage(*c);
    return 0;
  }
  std::printf("zdicom %s: read, write, exchange, print and sign DICOM data\n\n", ZDICOM_VERSION_STRING);
  std::printf("usage: zdicom <command> [options] [arguments]\n\ncommands:\n");
  // Names are left-justified in a 10-column field. The precision equals the name's own length, so
  // nothing is cut, but a name longer than 10 pushes its summary out of line. "signatures" is
  // exactly 10 characters, so its summary follows after the single space.
  for (const Command& c : kCommands) {
    std::printf("  %-10.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                static_cast<int>(c.summary.size()), c.summary.data());
  }
  // Only the hint is printed here; per-command options come from PrintUsage.
  std::printf("\n'zdicom <command> --help' shows a command's options.\n");
  return 0;
}

int RunVersion(std::span<char*> args) {
  // Any argument at all makes this a usage error with exit 2.
  if (!args.empty()) return ReportUsage("version takes no arguments");
  // The first version comes from the ZDICOM_VERSION_STRING macro, fixed when this file is
  // compiled. The second comes from a library call made at run time, so both show even if they
  // differ.
  std::printf("zdicom %s (library %s)\n", ZDICOM_VERSION_STRING, ZDicomGetLibraryVersion());
  return 0;
}

}  // namespace zdtool
