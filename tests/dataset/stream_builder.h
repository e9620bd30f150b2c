// Hand-built DICOM byte streams for reader tests.
#ifndef ZDICOM_TESTS_DATASET_STREAM_BUILDER_H
#define ZDICOM_TESTS_DATASET_STREAM_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zdtest {

// The three encodings the builder can write; implicit VR exists only in little endian here.
enum class Syntax { kImplicitLittle, kExplicitLittle, kExplicitBig };

class StreamBuilder {
 public:
  // Explicit VR little endian is the default; Use() switches the syntax for any later elements.
  explicit StreamBuilder(Syntax syntax = Syntax::kExplicitLittle) : syntax_(syntax) {}

  // 128 zero bytes and "DICM".
  StreamBuilder& Preamble() {
    // assign() replaces anything already built, so Preamble must come before every other call.
    bytes_.assign(128, 0);
    Raw("DICM");
    return *this;
  }
  // A meta group in explicit VR little endian naming `transferSyntax`.
  StreamBuilder& Meta(const std::string& transferSyntax) {
    // Meta writes in explicit VR little endian whatever syntax is current, then puts the caller's
    // syntax back for the data set that follows.
    Syntax saved = syntax_;
    syntax_ = Syntax::kExplicitLittle;
    Element(0x00020001, "OB", std::string("\0\1", 2));
    Element(0x00020002, "UI", Pad("1.2.840.10008.5.1.4.1.1.7", '\0'));
    Element(0x00020003, "UI", Pad("1.2.3.4", '\0'));
    Element(0x00020010, "UI", Pad(transferSyntax, '\0'));
    syntax_ = saved;
    return *this;
  }
  // One element; the value goes in as given (lengths are not padded).
  StreamBuilder& Element(uint32_t tag, const char* vr, const std::string& value) {
    // The length written is the value's exact size, so an odd-length value stays odd unless the
    // caller passes it through Pad first.
    return Header(tag, vr, static_cast<uint32_t>(value.size())).Raw(value);
  }
  StreamBuilder& Header(uint32_t tag, const char* vr, uint32_t length) {
    // Group 0002 is always written as explicit VR little endian; every other group follows
    // syntax_.
    const bool little = syntax_ != Syntax::kExplicitBig || (tag >> 16) == 0x0002;
    const bool explicitVr = syntax_ != Syntax::kImplicitLittle || (tag >> 16) == 0x0002;
    U16(tag >> 16, little);
    U16(tag & 0xFFFF, little);
    const std::string v = vr;
    // Item and delimiter tags (group FFFE) and implicit VR carry no VR, only a 4-byte length:
    // Item() in little endian gives FE FF 00 E0 FF FF FF FF.
    if ((tag >> 16) == 0xFFFE || !explicitVr) {
      U32(length, little);
    } else if (v == "OB" || v == "OW" || v == "OF" || v == "SQ" || v == "UT" || v == "UN" || v == "OL" ||
               v == "OD" || v == "OV" || v == "SV" || v == "UV" || v == "UC" || v == "UR") {
      // These VRs take the long form: the VR, two zero bytes, then a 32-bit length.
      Raw(v);
      U16(0, little);
      U32(length, little);
    } else {
      Raw(v);
      // In the short form the length is cast to 16 bits, so any length above 0xFFFF is cut to its
      // low bits.
      U16(static_cast<uint16_t>(length), little);
    }
    return *this;
  }
  // The default length 0xFFFFFFFF is the undefined length, which a later ItemEnd closes.
  StreamBuilder& Item(uint32_t length = 0xFFFFFFFF) { return Header(0xFFFEE000, "", length); }
  StreamBuilder& ItemEnd() { return Header(0xFFFEE00D, "", 0); }
  StreamBuilder& SequenceEnd() { return Header(0xFFFEE0DD, "", 0); }
  StreamBuilder& Raw(const std::string& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  StreamBuilder& U16(uint32_t v, bool little) {
    // Only the low 16 bits of v are written; the flag only picks which byte goes first.
    uint8_t b[2] = {static_cast<uint8_t>(little ? v : v >> 8), static_cast<uint8_t>(little ? v >> 8 : v)};
    bytes_.insert(bytes_.end(), b, b + 2);
    return *this;
  }
  StreamBuilder& U32(uint32_t v, bool little) {
    // Little endian shifts by 0, 8, 16, 24, so the low byte comes first; big endian shifts by 24
    // first.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (little ? 8 * i : 24 - 8 * i)));
    return *this;
  }
  StreamBuilder& Use(Syntax syntax) {
    syntax_ = syntax;
    return *this;
  }

  static std::string Pad(const std::string& text, char pad) { return text.size() % 2 ? text + pad : text; }
  // Always little endian, whatever the syntax: 0x1234 gives the bytes 34 12.
  static std::string Us(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  Syntax syntax_;
  std::vector<uint8_t> bytes_;
};

}  // namespace zdtest

#endif
