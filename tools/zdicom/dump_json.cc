/*
 * Renders a loaded DICOM dataset as one line of DICOM JSON model text. DatasetJson builds a
 * JsonWriter, whose Write walks the top level with WriteLevel. Each level drops group lengths,
 * group FFFE entries and, at the top only, the file meta group; it takes its character set, sorts
 * by tag and hands each element to WriteElement. That method picks the VR and passes the element
 * to WriteItems (which recurses into WriteLevel for each item), to WriteEncapsulated for
 * fragments, or to WriteValue, which emits a BulkDataURI, base64 InlineBinary, numbers or text.
 * All output accumulates in out_, and any failed read sets readFailed_, which makes Write return
 * false.
 */
#include "tools/zdicom/dump_json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zdtool {
namespace {

// Values come from the library in host order; the model wants little endian.
static_assert(std::endian::native == std::endian::little, "the JSON writer assumes a little endian host");

// Kind picks the writer for a value: text kinds go to WriteTextValues, binary numbers and AT to
// WriteBinaryNumbers, bulk to base64 or a URI, and sequences to WriteItems.
enum class Kind {
  kStrings,    // multi-valued text
  kText,       // one text value (LT, ST, UT, UR)
  kPersonName,
  kNumberText, // IS, DS
  kBinaryNumbers,
  kTag,        // AT
  kBulk,       // OB, OD, OF, OL, OV, OW, UN
  kSequence,
};

// WriteBinaryNumbers uses unit to count values, and WriteValue uses it in its big-endian test.
// trimLeading says whether leading spaces are also dropped from each text value.
struct VrInfo {
  uint16_t vr;
  Kind kind;
  unsigned unit;  // bytes of one binary value
  bool trimLeading;
};

// InfoOf searches this table linearly, so order does not matter. A VR missing from it is treated
// as UN bulk data.
constexpr VrInfo kVrs[] = {
    {VR_AE, Kind::kStrings, 1, true},       {VR_AS, Kind::kStrings, 1, true},
    {VR_AT, Kind::kTag, 4, false},          {VR_CS, Kind::kStrings, 1, true},
    {VR_DA, Kind::kStrings, 1, true},       {VR_DS, Kind::kNumberText, 1, true},
    {VR_DT, Kind::kStrings, 1, true},       {VR_FD, Kind::kBinaryNumbers, 8, false},
    {VR_FL, Kind::kBinaryNumbers, 4, false}, {VR_IS, Kind::kNumberText, 1, true},
    {VR_LO, Kind::kStrings, 1, false},      {VR_LT, Kind::kText, 1, false},
    {VR_OB, Kind::kBulk, 1, false},         {VR_OD, Kind::kBulk, 8, false},
    {VR_OF, Kind::kBulk, 4, false},         {VR_OL, Kind::kBulk, 4, false},
    {VR_OV, Kind::kBulk, 8, false},         {VR_OW, Kind::kBulk, 2, false},
    {VR_PN, Kind::kPersonName, 1, false},   {VR_SH, Kind::kStrings, 1, false},
    {VR_SL, Kind::kBinaryNumbers, 4, false}, {VR_SQ, Kind::kSequence, 1, false},
    {VR_SS, Kind::kBinaryNumbers, 2, false}, {VR_ST, Kind::kText, 1, false},
    {VR_SV, Kind::kBinaryNumbers, 8, false}, {VR_TM, Kind::kStrings, 1, true},
    {VR_UC, Kind::kStrings, 1, false},      {VR_UI, Kind::kStrings, 1, true},
    {VR_UL, Kind::kBinaryNumbers, 4, false}, {VR_UN, Kind::kBulk, 1, false},
    {VR_UR, Kind::kText, 1, false},         {VR_US, Kind::kBinaryNumbers, 2, false},
    {VR_UT, Kind::kText, 1, false},         {VR_UV, Kind::kBinaryNumbers, 8, false},
};

// An unrecognised VR code gets kUnknown, so its value is written in base64 with "vr":"UN" rather
// than being skipped.
const VrInfo& InfoOf(uint16_t vr) {
  for (const VrInfo& info : kVrs) {
    if (info.vr == vr) return info;
  }
  static constexpr VrInfo kUnknown = {VR_UN, Kind::kBulk, 1, false};
  return kUnknown;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// --- text

// A JSON string of `bytes`: UTF-8 kept when `utf8`, every other byte above
// 0x7F taken as the Latin-1 character of its number.
void AppendString(std::string& out, std::string_view bytes, bool utf8) {
  out += '"';
  // The index advances inside the loop because one well-formed UTF-8 sequence uses up to four
  // bytes.
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    if (utf8) {
      // One well-formed UTF-8 sequence (no overlongs, surrogates or values past U+10FFFF).
      size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      bool ok = n != 0 && i + n <= bytes.size();
      // Every continuation byte must have the bit pattern 10xxxxxx. Otherwise the lead byte alone
      // is taken as Latin-1.
      for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
      if (ok && n >= 3) {
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // These second-byte limits reject overlong forms after E0 and F0, UTF-16 surrogates after
        // ED, and values above U+10FFFF after F4.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F)) {
          ok = false;
        }
      }
      if (ok) {
        out.append(bytes.substr(i, n));
        i += n;
        continue;
      }
    }
    // A Latin-1 byte becomes two UTF-8 bytes; for example, 0xE9 gives 0xC3 0xA9. A byte that
    // failed the UTF-8 checks above is converted the same way.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
    ++i;
  }
  out += '"';
}

// Trailing spaces and NULs are always removed, leading spaces only when asked. For example, "  CT
// " becomes "CT" for a trimLeading VR and "  CT" otherwise.
std::string_view Trim(std::string_view value, bool leading) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.remove_suffix(1);
  while (leading && !value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

// Empty values are kept in place: the text a, backslash, backslash, b gives the three values "a",
// "" and "b". Text without a backslash, or any text with multi false, gives one value.
std::vector<std::string_view> SplitValues(std::string_view text, bool multi) {
  std::vector<std::string_view> values;
  if (!multi) {
    values.push_back(text);
    return values;
  }
  size_t start = 0;
  while (true) {
    const size_t at = text.find('\\', start);
    values.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return values;
}

// IS and DS text as a JSON number of the same decimal value (sign '+',
// leading zeros and a bare point dropped, a missing integer digit added);
// false when the text is no number.
bool DecimalAsJson(std::string_view s, std::string* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t intStart = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  std::string_view integer = s.substr(intStart, i - intStart);
  std::string_view fraction;
  if (i < s.size() && s[i] == '.') {
    const size_t fracStart = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    fraction = s.substr(fracStart, i - fracStart);
  }
  // A lone sign or a lone point, such as "-" or ".", is not a number.
  if (integer.empty() && fraction.empty()) return false;
  std::string_view exponent;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    const size_t expStart = i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t digits = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    // An exponent needs at least one digit, so "1e+" fails.
    if (i == digits) return false;
    exponent = s.substr(expStart, i - expStart);
  }
  // Anything left over, such as an inner space or a second point, fails the whole value. The
  // caller then writes it as a string.
  if (i != s.size()) return false;
  while (integer.size() > 1 && integer.front() == '0') integer.remove_prefix(1);
  out->assign(negative ? "-" : "");
  out->append(integer.empty() ? std::string_view("0") : integer);
  if (!fraction.empty()) out->append(".").append(fraction);
  out->append(exponent);
  return true;
}

void AppendDouble(std::string& out, double v) {
  // JSON has no literals for NaN or infinity, so these are written as quoted strings instead of
  // numbers.
  if (std::isnan(v)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  char text[32];
  // to_chars with no format argument gives the shortest text that reads back to the same double;
  // 32 characters hold its longest form.
  const auto r = std::to_chars(text, text + sizeof text, v);  // shortest form that reads back exactly
  out.append(text, r.ptr);
}

// memcpy lets a value be read at any byte offset of the buffer, whatever the alignment of T.
template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each three bytes become four characters. A leftover single byte is padded with "==" and two
// leftover bytes with "="; for example, bytes 4D 61 give "TWE=".
void AppendBase64(std::string& out, const std::vector<uint8_t>& bytes) {
  out += '"';
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64[(v >> shift) & 0x3F];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = bytes[i] << 16;
    out += kBase64[(v >> 18) & 0x3F];
    out += kBase64[(v >> 12) & 0x3F];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kBase64[(v >> 18) & 0x3F];
    out += kBase64[(v >> 12) & 0x3F];
    out += kBase64[(v >> 6) & 0x3F];
    out += '=';
  }
  out += '"';
}

// A file URI of an absolute path, with the bytes outside RFC 3986's
// unreserved set (and '/') percent-encoded.
std::string FileUri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(static_cast<char>(c)) || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

// Builds one dataset's JSON in out_ and records whether any value failed to read. DatasetJson
// creates and uses each writer exactly once.
class JsonWriter {
 public:
  JsonWriter(ZDicomDS& ds, const JsonOptions& options) : ds_(ds), options_(options) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(options.path, ec);
    // If absolute fails, the path is used as given. Otherwise it is made absolute and normalised,
    // so /cwd/./x/../b.dcm becomes /cwd/b.dcm before encoding.
    uri_ = FileUri(ec ? options.path : absolute.lexically_normal().string());
    // WriteValue reads this flag to decide whether the file's bytes can stand in for the model's
    // little-endian bytes in a BulkDataURI.
    bigEndian_ = (ds.GetFlags() & DS_BIG_ENDIAN) != 0;
  }

  // False when a value could not be read from its file.
  bool Write(std::string* json) {
    // The top level starts with utf8 false, so text is read as Latin-1 until a Specific Character
    // Set names ISO_IR 192.
    WriteLevel(ds_.GetFirstElement(nullptr, true, true), true, false);
    *json = std::move(out_);
    // The JSON is handed over even when a read failed; the false result tells the caller that some
    // value is missing.
    return !readFailed_;
  }

 private:
  // The elements of one level (from `first` on) as an object; `utf8` is the
  // character set the level inherits.
  void WriteLevel(DICOMELEMENT* first, bool top, bool utf8) {
    std::vector<DICOMELEMENT*> elements;
    for (DICOMELEMENT* e = first; e != nullptr; e = ds_.GetNextElement(e, true, true)) {
      const uint32_t tag = e->tag;
      if ((tag & 0xFFFF) == 0 || (tag >> 16) == 0xFFFE) continue;  // group lengths, stray items
      // The file meta group is skipped only at the top; group 0002 elements inside items are kept.
      if (top && (tag >> 16) == 0x0002) continue;  // the file meta group
      elements.push_back(e);
    }
    // A level's own Specific Character Set replaces the one it inherits (PS3.5 7.5.3).
    for (DICOMELEMENT* e : elements) {
      if (e->tag == 0x00080005) utf8 = IsUtf8CharacterSet(e);
    }
    // The model lists keys in ascending tag order. A stable sort keeps elements with equal tags in
    // their dataset order.
    std::stable_sort(elements.begin(), elements.end(),
                     [](const DICOMELEMENT* a, const DICOMELEMENT* b) { return a->tag < b->tag; });
    out_ += '{';
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i != 0) out_ += ',';
      WriteElement(elements[i], utf8);
    }
    out_ += '}';
  }

  // Specific Character Set names UTF-8 (PS3.3 C.12.1.1.2: ISO_IR 192 has no code extensions).
  bool IsUtf8CharacterSet(DICOMELEMENT* e) {
    const std::vector<uint8_t> bytes = ValueBytes(e);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only the first value counts, so "ISO_IR 192" alone or followed by further values gives true.
    // An empty value splits into one empty string and gives false.
    return Trim(SplitValues(text, true).front(), true) == "ISO_IR 192";
  }

  std::vector<uint8_t> ValueBytes(DICOMELEMENT* e) {
    // An undefined or zero length reads nothing and gives an empty vector. A failed read also
    // gives an empty vector and marks the whole output as failed.
    std::vector<uint8_t> bytes(e->length == UNDEFINED_LENGTH ? 0 : e->length);
    if (!bytes.empty() && !ds_.GetBinaryValue(e, bytes.data(), 0, e->length)) {
      bytes.clear();
      readFailed_ = true;  // the model would lie about this value
    }
    return bytes;
  }

  void WriteElement(DICOMELEMENT* e, bool utf8) {
    const bool container = e->length == UNDEFINED_LENGTH || ds_.GetChildElement(e, true) != nullptr;
    // Items under anything but bulk data make a sequence, whatever VR it was given.
    const VrInfo& info = InfoOf(container && InfoOf(e->vr).kind != Kind::kBulk ? VR_SQ : e->vr);
    char head[32];
    // %08X gives the model's key; for example, tag 0x00100010 becomes "00100010". The VR's two
    // letters come from its high and low bytes.
    std::snprintf(head, sizeof head, "\"%08X\":{\"vr\":\"%c%c\"", e->tag, info.vr >> 8, info.vr & 0xFF);
    out_ += head;
    if (info.kind == Kind::kSequence) {
      WriteItems(e, utf8);
    } else if (container) {
      WriteEncapsulated(e);
    } else if (e->length != 0) {
      WriteValue(e, info, utf8);
    }
    out_ += '}';
  }

  void WriteItems(DICOMELEMENT* sequence, bool utf8) {
    DICOMELEMENT* item = ds_.GetChildElement(sequence, true);
    if (item == nullptr) return;  // no items: no "Value" (F.2.5)
    out_ += ",\"Value\":[";
    for (bool first = true; item != nullptr; item = ds_.GetNextElement(item, true, true), first = false) {
      if (!first) out_ += ',';
      // Each item becomes a nested object that inherits the sequence's character set. top is
      // false, so group 0002 inside items is kept.
      WriteLevel(ds_.GetChildElement(item, true), false, utf8);
    }
    out_ += ']';
  }

  // Encapsulated data (pixel data fragments, or another element of undefined
  // length holding items): its items, headers included, little endian; the
  // closing delimiter is the encoding's, not the value's (as pydicom holds it).
  void WriteEncapsulated(DICOMELEMENT* e) {
    std::vector<uint8_t> bytes;
    std::vector<DICOMELEMENT*> items;
    for (DICOMELEMENT* item = ds_.GetChildElement(e, true); item != nullptr;
         item = ds_.GetNextElement(item, true, true)) {
      items.push_back(item);
      const std::vector<uint8_t> value = ValueBytes(item);
      // Each fragment gets an 8-byte item header: four fixed tag bytes, then its length in
      // little-endian order. For example, a length of 0x1234 gives 34 12 00 00.
      const uint8_t header[8] = {0xFE, 0xFF, 0x00, 0xE0, static_cast<uint8_t>(value.size()),
                                 static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size() >> 16),
                                 static_cast<uint8_t>(value.size() >> 24)};
      bytes.insert(bytes.end(), header, header + 8);
      bytes.insert(bytes.end(), value.begin(), value.end());
    }
    // A URI is written only when the whole run of items is stored back to back in the input. Its
    // length includes every header, so fragments of 100 and 200 bytes give 316.
    if (options_.bulkUri && bytes.size() > options_.bulkMin && !items.empty() && ItemsLieInInput(items)) {
      WriteBulkUri(items.front()->offset, static_cast<uint32_t>(bytes.size()));
      return;
    }
    out_ += ",\"InlineBinary\":";
    AppendBase64(out_, bytes);
  }

  // The items follow one another in the input file, each fragment read from it.
  bool ItemsLieInInput(const std::vector<DICOMELEMENT*>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      const DICOMELEMENT* item = items[i];
      if (item->length == UNDEFINED_LENGTH) return false;
      if (item->length != 0 && !InInput(item)) return false;
      // Each next item must start exactly after this one's 8-byte header and value; an item at
      // offset 1000 with length 200 requires the next at 1208.
      if (i + 1 < items.size() && items[i + 1]->offset != item->offset + 8 + item->length) return false;
    }
    return true;
  }

  // The value is one piece of the input file (not of a temporary stream).
  bool InInput(const DICOMELEMENT* e) const {
    // The value must come from a single piece read from a stream whose path matches options_.path
    // and that covers the full length. Anything split across pieces or held elsewhere is written
    // inline.
    if (e->pieceCount != 1 || e->pieceStreams == nullptr || e->pieceStreams[0] == nullptr) return false;
    const char* path = e->pieceStreams[0]->GetPath();
    return path != nullptr && options_.path == path && e->pieceLengths[0] == e->length;
  }

  void WriteBulkUri(uint32_t offset, uint32_t length) {
    out_ += ",\"BulkDataURI\":\"" + uri_ + "?offset=" + std::to_string(offset) + "&length=" + std::to_string(length) +
            "\"";
  }

  void WriteValue(DICOMELEMENT* e, const VrInfo& info, bool utf8) {
    const bool bulkCandidate = info.kind == Kind::kBulk || info.kind == Kind::kBinaryNumbers;
    // The file's bytes are the model's little-endian bytes unless a big
    // endian file holds units of more than one byte.
    if (options_.bulkUri && bulkCandidate && e->length > options_.bulkMin && InInput(e) &&
        (!bigEndian_ || info.unit == 1 || (e->tag >> 16) == 0x0002)) {
      WriteBulkUri(e->pieceOffsets[0], e->length);
      return;
    }
    // Values come in host order, every unit turned around as its VR says.
    std::vector<uint8_t> bytes = ValueBytes(e);
    // An empty or unreadable value writes no Value member.
    if (bytes.empty()) return;

    switch (info.kind) {
      case Kind::kBulk:
        out_ += ",\"InlineBinary\":";
        AppendBase64(out_, bytes);
        return;
      case Kind::kBinaryNumbers:
      case Kind::kTag:
        WriteBinaryNumbers(e->vr, info, bytes);
        return;
      default:
        WriteTextValues(info, bytes, utf8);
        return;
    }
  }

  void WriteBinaryNumbers(uint16_t vr, const VrInfo& info, const std::vector<uint8_t>& bytes) {
    // Trailing bytes short of a whole unit are dropped; for example, 7 bytes of US give 3 values.
    const size_t count = bytes.size() / info.unit;
    if (count == 0) return;
    out_ += ",\"Value\":[";
    for (size_t i = 0; i < count; ++i) {
      if (i != 0) out_ += ',';
      const uint8_t* p = bytes.data() + i * info.unit;
      switch (vr) {
        case VR_US: out_ += std::to_string(Load<uint16_t>(p)); break;
        case VR_SS: out_ += std::to_string(Load<int16_t>(p)); break;
        case VR_UL: out_ += std::to_string(Load<uint32_t>(p)); break;
        case VR_SL: out_ += std::to_string(Load<int32_t>(p)); break;
        case VR_UV: out_ += std::to_string(Load<uint64_t>(p)); break;
        case VR_SV: out_ += std::to_string(Load<int64_t>(p)); break;
        // FL is widened to double before printing, so 0.1f appears as 0.10000000149011612.
        case VR_FL: AppendDouble(out_, Load<float>(p)); break;
        case VR_FD: AppendDouble(out_, Load<double>(p)); break;
        case VR_AT: {
          char tag[16];
          // AT holds the group and then the element, each as 16 bits; bytes 10 00 10 00 give
          // "00100010".
          std::snprintf(tag, sizeof tag, "\"%04X%04X\"", Load<uint16_t>(p), Load<uint16_t>(p + 2));
          out_ += tag;
          break;
        }
        default: break;
      }
    }
    out_ += ']';
  }

  void WriteTextValues(const VrInfo& info, const std::vector<uint8_t>& bytes, bool utf8) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::string_view> values = SplitValues(text, info.kind != Kind::kText);
    for (std::string_view& v : values) v = Trim(v, info.trimLeading);
    // Text of only spaces writes no Value, while A, backslash, space gives ["A",null] because the
    // trimmed second value is empty.
    if (values.size() == 1 && values[0].empty()) return;  // padding only: no value
    out_ += ",\"Value\":[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ += ',';
      const std::string_view v = values[i];
      if (v.empty()) {
        out_ += "null";
      } else if (info.kind == Kind::kPersonName) {
        WritePersonName(v, utf8);
      } else if (info.kind == Kind::kNumberText) {
        std::string number;
        // IS and DS text that does not parse is written as a string rather than dropped.
        if (DecimalAsJson(v, &number)) {
          out_ += number;
        } else {
          AppendString(out_, v, utf8);
        }
      } else {
        AppendString(out_, v, utf8);
      }
    }
    out_ += ']';
  }

  // The value splits at '=' into at most three groups, and empty groups are left out. For example,
  // "Doe^J==Phon" gives Alphabetic "Doe^J" and Phonetic "Phon"; text after a third '=' is ignored.
  void WritePersonName(std::string_view value, bool utf8) {
    static constexpr const char* kGroups[] = {"Alphabetic", "Ideographic", "Phonetic"};
    out_ += '{';
    bool first = true;
    size_t start = 0;
    // start may equal the size after a trailing '=', which yields an empty last group that is then
    // skipped.
    for (int group = 0; group < 3 && start <= value.size(); ++group) {
      const size_t at = value.find('=', start);
      const std::string_view part =
          value.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
      if (!part.empty()) {
        if (!first) out_ += ',';
        first = false;
        out_ += '"';
        out_ += kGroups[group];
        out_ += "\":";
        AppendString(out_, part, utf8);
      }
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
    out_ += '}';
  }

  ZDicomDS& ds_;
  // options_ is a reference, so the options passed in must outlive the writer; DatasetJson uses
  // the writer within a single expression.
  const JsonOptions& options_;
  std::string uri_;
  bool bigEndian_;
  bool readFailed_ = false;
  std::string out_;
};

}  // namespace

// A fresh writer per call means each call builds its text from an empty buffer, with readFailed_
// reset.
bool DatasetJson(ZDicomDS& ds, const JsonOptions& options, std::string* json) {
  return JsonWriter(ds, options).Write(json);
}

}  // namespace zdtool
