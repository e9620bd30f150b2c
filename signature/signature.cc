// ZDicomDS: creating, verifying, listing and deleting digital signatures.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/signature.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"
#include "dataset/transfer_syntax.h"
#include "platform/clock.h"
#include "platform/uid.h"
#include "signature/crypto_entry.h"
#include "signature/mac.h"

namespace {

using zd::signature::CertificatePtr;
using zd::signature::CryptoEntryPoints;
using zd::signature::FindAt;
using zd::signature::FirstAt;
using zd::signature::KeyKind;
using zd::signature::KeyPtr;
using zd::signature::MacForm;
using zd::signature::NextAt;

constexpr uint32_t kAppend = 0xFFFFFFFFu;
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
// Only this Certificate Type is written, and VerifySignature refuses any other.
constexpr const char* kCertificateType = "X509_1993_SIG";
// The root of the signature UIDs this library makes.
constexpr const char* kSignatureUidRoot = "1.2.840.987654.0.1";

// Maps MAC algorithm codes to the text stored as MAC Algorithm, and back again.
struct AlgorithmName {
  uint16_t code;
  const char* name;
};
// The classic three first: their codes keep their meaning.
constexpr AlgorithmName kAlgorithms[] = {
    {MAC_ALGORITHM_RIPEMD160, "RIPEMD160"}, {MAC_ALGORITHM_SHA1, "SHA1"},     {MAC_ALGORITHM_MD5, "MD5"},
    {MAC_ALGORITHM_SHA256, "SHA256"},       {MAC_ALGORITHM_SHA384, "SHA384"}, {MAC_ALGORITHM_SHA512, "SHA512"},
};

// An unknown code gives "RIPEMD160", the same default that CreateSignature uses for out-of-range
// codes.
const char* AlgorithmText(uint16_t code) {
  for (const AlgorithmName& a : kAlgorithms) {
    if (a.code == code) return a.name;
  }
  return "RIPEMD160";
}

// The match is exact and case-sensitive, made against text that ReadText has already trimmed. A
// null or unlisted name returns false and leaves *code unchanged.
bool AlgorithmCode(const char* text, uint16_t* code) {
  for (const AlgorithmName& a : kAlgorithms) {
    if (text != nullptr && std::strcmp(a.name, text) == 0) {
      *code = a.code;
      return true;
    }
  }
  return false;
}

// Elements of the signature item that are signed along with the data
// (PS3.15 C.1): all but the certificate, the signature and the time stamp.
bool SignsItemElement(uint32_t tag) {
  return tag != TAG_CERTIFICATE_OF_SIGNER && tag != TAG_SIGNATURE && tag != TAG_CERTIFIED_TIMESTAMP_TYPE &&
         tag != TAG_CERTIFIED_TIMESTAMP;
}

}  // namespace

// --- reading the signature elements

namespace zd::signature::detail {

bool ReadUS(ZDicomDS& ds, DICOMELEMENT* e, uint16_t* value) {
  // Another VR, or a value shorter than 2 bytes, counts as absent.
  if (e == nullptr || e->vr != VR_US || e->length < 2) return false;
  const int16_t* v = ds.GetShortValue(e, 0, 1);
  if (v == nullptr) return false;
  *value = static_cast<uint16_t>(*v);
  return true;
}

bool ReadBytes(ZDicomDS& ds, DICOMELEMENT* e, std::vector<uint8_t>* out) {
  out->clear();
  // An empty or undefined-length value is reported as absent, and *out is left empty.
  if (e == nullptr || e->length == UNDEFINED_LENGTH || e->length == 0) return false;
  out->resize(e->length);
  return ds.GetBinaryValue(e, out->data(), 0, e->length) != 0;
}

std::string ReadText(ZDicomDS& ds, DICOMELEMENT* e) {
  // Values over 1024 bytes, empty values and failed reads all yield an empty string, which callers
  // treat as missing.
  if (e == nullptr || e->length == UNDEFINED_LENGTH || e->length == 0 || e->length > 1024) return {};
  std::string s(e->length, '\0');
  if (ds.GetBinaryValue(e, s.data(), 0, e->length) == 0) return {};
  // Text pads with a space, UIDs with a NUL.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

}  // namespace zd::signature::detail

namespace {

using namespace zd::signature::detail;

bool IsSignatureItem(ZDicomDS& ds, DICOMELEMENT* item) {
  // ExistsElement makes a pointer the data set no longer holds count as no signature item.
  if (item == nullptr || item->tag != TAG_ITEM || !ds.ExistsElement(item)) return false;
  DICOMELEMENT* sequence = ds.GetParentElement(item);
  return sequence != nullptr && sequence->tag == TAG_DIGITAL_SIGNATURES_SEQUENCE;
}

// The level a signature item signs: the item (or top level) holding its sequence.
DICOMELEMENT* SignedLevel(ZDicomDS& ds, DICOMELEMENT* signatureItem) {
  // Goes from the item up to its Digital Signatures Sequence, then up to the item holding that
  // sequence. Null stands for the top level, as in FirstAt.
  return ds.GetParentElement(ds.GetParentElement(signatureItem));
}

// The MAC parameters item of the level with that MAC ID; *count says how
// many there are, since a duplicated ID says nothing certain.
DICOMELEMENT* FindMacParameters(ZDicomDS& ds, DICOMELEMENT* level, uint16_t macId, uint32_t* count) {
  *count = 0;
  DICOMELEMENT* found = nullptr;
  DICOMELEMENT* sequence = FindAt(ds, level, TAG_MAC_PARAMETERS_SEQUENCE);
  if (sequence == nullptr) return nullptr;
  // All items with the ID are counted but the first is returned. VerifySignature refuses any count
  // other than one, while the accessors below take the first.
  for (DICOMELEMENT* item = ds.GetChildElement(sequence, true); item != nullptr; item = NextAt(ds, item)) {
    uint16_t id = 0;
    // Items without a readable MAC ID Number are passed over.
    if (item->tag == TAG_ITEM && ReadUS(ds, FindAt(ds, item, TAG_MAC_ID_NUMBER), &id) && id == macId) {
      if (found == nullptr) found = item;
      ++*count;
    }
  }
  return found;
}

DICOMELEMENT* MacParametersOf(ZDicomDS& ds, DICOMELEMENT* signatureItem) {
  uint16_t id = 0;
  uint32_t count = 0;
  // Gives null when the item is not a signature item or has no readable MAC ID.
  if (!IsSignatureItem(ds, signatureItem) || !ReadUS(ds, FindAt(ds, signatureItem, TAG_MAC_ID_NUMBER), &id))
    return nullptr;
  return FindMacParameters(ds, SignedLevel(ds, signatureItem), id, &count);
}

std::vector<uint32_t> SignedTags(ZDicomDS& ds, DICOMELEMENT* macItem, bool* present) {
  std::vector<uint32_t> tags;
  DICOMELEMENT* e = FindAt(ds, macItem, TAG_DATA_ELEMENTS_SIGNED);
  *present = e != nullptr && e->vr == VR_AT && e->length != UNDEFINED_LENGTH && e->length >= 4;
  if (!*present) return tags;
  std::vector<uint8_t> bytes;
  if (!ReadBytes(ds, e, &bytes)) {
    *present = false;
    return tags;
  }
  // AT in host order: two 16-bit units, group first.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint16_t group, element;
    std::memcpy(&group, bytes.data() + i, 2);
    std::memcpy(&element, bytes.data() + i + 2, 2);
    tags.push_back((static_cast<uint32_t>(group) << 16) | element);
  }
  return tags;
}

bool SyntaxForm(const std::string& uid, MacForm* form) {
  // An empty UID returns false and leaves form as it was. The two stream variants always keep the
  // values already in form.
  if (uid.empty()) return false;
  const zd::TransferSyntaxInfo info = zd::LookupTransferSyntax(uid.c_str());
  form->little = (info.encoding & DS_BIG_ENDIAN) == 0;
  form->explicitVr = (info.encoding & DS_IMPLICIT_VR) == 0;
  return true;
}

// The MAC of a level's signed elements, then (when itemElements) of the
// signature item's own elements. False when a value could not be read;
// *missing when a signed tag has no element at the level.
bool ComputeMac(ZDicomDS& ds, DICOMELEMENT* level, const std::vector<uint32_t>& tags, DICOMELEMENT* signatureItem,
                bool itemElements, const MacForm& form, const EVP_MD* md, std::vector<uint8_t>* mac, bool* missing) {
  *missing = false;
  // The digest is finished only after the encoder's scope closes below.
  zd::signature::Digest digest(md);
  {
    // The encoder's destructor flushes its buffered tail into the digest at the closing brace,
    // before Final. Without this scope the last bytes would be missing from the MAC.
    zd::signature::MacEncoder encoder(ds, digest, form);
    // Tags are fed in the list's order, which is ascending when made by ChooseTags and stored
    // order when read back from the file.
    for (uint32_t tag : tags) {
      DICOMELEMENT* e = FindAt(ds, level, tag);
      // A signed tag that has gone from the level fails at once and sets *missing, so verification
      // can tell a changed data set from a read error.
      if (e == nullptr) {
        *missing = true;
        return false;
      }
      // A listed element that is no longer eligible, for example because its VR is now UN, is
      // skipped instead of failing.
      if (!zd::signature::IsEligible(ds, e)) continue;
      if (!encoder.Feed(e)) return false;
    }
    if (itemElements) {
      // The signature item's own elements follow the data, in level order, less those that
      // SignsItemElement excludes.
      for (DICOMELEMENT* e = FirstAt(ds, signatureItem); e != nullptr; e = NextAt(ds, e)) {
        if (SignsItemElement(e->tag) && zd::signature::IsEligible(ds, e) && !encoder.Feed(e)) return false;
      }
    }
  }
  return digest.Final(mac);
}

DICOMELEMENT* FindOrInsertSequence(ZDicomDS& ds, DICOMELEMENT* level, uint32_t tag) {
  // An existing element with this tag but a defined length is not used as a sequence; null is
  // returned, and CreateSignature reports that as a memory error.
  if (DICOMELEMENT* e = FindAt(ds, level, tag)) return e->length == UNDEFINED_LENGTH ? e : nullptr;
  return ds.InsertElement(level, level != nullptr, tag, VR_SQ, true, 0);
}

DICOMELEMENT* InsertValue(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag, uint16_t vr) {
  return ds.InsertElement(item, true, tag, vr, false, 0);
}

// Text values as their bytes, padded to even length (UI with a NUL, the
// rest with a space): one path for UI, CS and DT alike.
bool SetText(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag, uint16_t vr, std::string text) {
  DICOMELEMENT* e = InsertValue(ds, item, tag, vr);
  // text is a copy, so the padding never reaches the caller's string. Example: "RIPEMD160" has 9
  // characters and gains a space; an odd-length UID gains a NUL.
  if (text.size() % 2 != 0) text.push_back(vr == VR_UI ? '\0' : ' ');
  return e != nullptr && ds.SetBinaryValue(e, text.data(), static_cast<uint32_t>(text.size())) != 0;
}

bool SetUS(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag, uint16_t value) {
  DICOMELEMENT* e = InsertValue(ds, item, tag, VR_US);
  // The cast keeps the bit pattern, and ReadUS casts it back.
  const int16_t v = static_cast<int16_t>(value);
  return e != nullptr && ds.SetShortValue(e, &v, 1) != 0;
}

bool SetBytes(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag, const std::vector<uint8_t>& bytes) {
  DICOMELEMENT* e = InsertValue(ds, item, tag, VR_OB);
  return e != nullptr && ds.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
}

// "YYYYMMDDHHMMSS.FFFFFF+ZZZZ", the local time now.
std::string NowDateTime() {
  const zd::platform::LocalTime t = zd::platform::NowLocal();
  char offset[6];
  zd::platform::FormatUtcOffset(t.utcOffsetMinutes, offset);
  char text[32];
  // Fourteen date and time digits, a dot, six fraction digits and the offset fit within the
  // 32-byte buffer.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%06d%s", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.microsecond, offset);
  return text;
}

}  // namespace

uint16_t ZDicomDS::CreateSignature(DICOMELEMENT* item, const char* privateKeyFile, const char* certificateFile,
                                   const char* password, DICOMELEMENT** signatureItemOut,
                                   const char* macTransferSyntax, uint16_t macAlgorithm, const uint32_t* tagsToSign,
                                   uint32_t tagCount, uint16_t securityProfile, uint32_t /*flags*/) {
  // The output is cleared first, so every early return leaves it null.
  if (signatureItemOut != nullptr) *signatureItemOut = nullptr;
  if (privateKeyFile == nullptr || certificateFile == nullptr) return DICOM_ERROR_PARAMETER;
  // A non-null item must pass CheckElement and be an undefined-length item, so that it can hold
  // the new sequences.
  if (item != nullptr && (!CheckElement(item) || item->tag != TAG_ITEM || item->length != UNDEFINED_LENGTH))
    return DICOM_ERROR_PARAMETER;
  if (securityProfile > SECURITY_PROFILE_AUTHORIZATION_RSA) return DICOM_ERROR_PARAMETER;
  const CryptoEntryPoints& crypto = aux_->crypto;
  if (!zd::signature::IsComplete(crypto)) return DICOM_ERROR_CRYPTO_LIBRARY;

  KeyPtr key;
  CertificatePtr certificate;
  // Key and certificate are loaded with the same password and must match before anything in the
  // data set is changed.
  if (uint16_t r = crypto.loadPrivateKey(privateKeyFile, password, &key)) return r;
  if (uint16_t r = crypto.loadCertificate(certificateFile, password, &certificate)) return r;
  if (!crypto.keyMatchesCertificate(certificate.get(), key.get())) return DICOM_ERROR_KEY_MISMATCH;

  // An out-of-range algorithm code falls back to RIPEMD160 instead of failing.
  if (macAlgorithm > MAC_ALGORITHM_SHA512) macAlgorithm = MAC_ALGORITHM_RIPEMD160;
  const KeyKind kind = zd::signature::KindOf(key.get());
  // Both security profiles need an RSA key; SECURITY_PROFILE_NONE accepts any kind of key.
  if (securityProfile != SECURITY_PROFILE_NONE && kind != KeyKind::kRsa) return DICOM_ERROR_KEY_PROFILE;
  const EVP_MD* md = crypto.digestOf(macAlgorithm);
  if (md == nullptr) return DICOM_ERROR_CRYPTO;

  // PS3.3 C.12.1.1.3.1.1 allows only explicit VR little endian syntaxes for
  // the MAC: implicit and big endian requests are served with the data
  // set's own syntax when that is one, else with explicit little endian.
  std::string syntax = macTransferSyntax != nullptr ? macTransferSyntax : "";
  // Example: if implicit little endian is requested and the data set is held as explicit little
  // endian, the UID read from the data set's own transfer syntax element is used. If the data set
  // is held otherwise, or that UID is empty or is one of the two refused syntaxes, explicit little
  // endian is used.
  if (syntax.empty() || syntax == kImplicitLittle || syntax == kExplicitBig) {
    const bool ownExplicitLittle = (flags_ & DS_EXPLICIT_VR) != 0 && (flags_ & DS_LITTLE_ENDIAN) != 0;
    DICOMELEMENT* own = FindAt(*this, nullptr, 0x00020010u);
    syntax = ownExplicitLittle ? ReadText(*this, own) : std::string();
    if (syntax.empty() || syntax == kImplicitLittle || syntax == kExplicitBig) syntax = kExplicitLittle;
  } else if (!zd::platform::IsValidUid(syntax)) {
    return DICOM_ERROR_PARAMETER;
  }
  MacForm form;
  SyntaxForm(syntax, &form);
  // Any other UID that the lookup reports as big endian or implicit VR is refused outright.
  if (!form.little || !form.explicitVr) return DICOM_ERROR_PARAMETER;
  // Pixel data is digested as it is held: a syntax that would code it
  // otherwise would sign bytes the file does not contain.
  int32_t ownCompression = 0, macCompression = 0;
  GetTS(nullptr, &ownCompression, nullptr);
  GetTS(nullptr, &macCompression, syntax.c_str());
  // Only pixel data directly at the signed level triggers this check.
  if (ownCompression != macCompression && FindAt(*this, item, TAG_PIXEL_DATA) != nullptr) return DICOM_ERROR_FORMAT;

  // The tags are chosen before the sequences below are created, so a sequence inserted here for
  // the first time is not among the signed tags.
  const std::vector<uint32_t> tags = zd::signature::ChooseTags(*this, item, securityProfile, tagsToSign, tagCount);

  DICOMELEMENT* macSequence = FindOrInsertSequence(*this, item, TAG_MAC_PARAMETERS_SEQUENCE);
  DICOMELEMENT* signatureSequence = FindOrInsertSequence(*this, item, TAG_DIGITAL_SIGNATURES_SEQUENCE);
  if (macSequence == nullptr || signatureSequence == nullptr) return DICOM_ERROR_MEMORY;

  // The lowest MAC ID no MAC parameters item (nor signature) of the level uses.
  std::vector<bool> used(65536, false);
  for (DICOMELEMENT* seq : {macSequence, signatureSequence}) {
    for (DICOMELEMENT* i = GetChildElement(seq, true); i != nullptr; i = NextAt(*this, i)) {
      uint16_t id = 0;
      if (ReadUS(*this, FindAt(*this, i, TAG_MAC_ID_NUMBER), &id)) used[id] = true;
    }
  }
  const auto free = std::find(used.begin(), used.end(), false);
  // Fails only when all 65536 IDs are taken.
  if (free == used.end()) return DICOM_ERROR_MAC_ID;
  const uint16_t macId = static_cast<uint16_t>(free - used.begin());

  std::vector<uint8_t> der;
  if (!crypto.certificateToDer(certificate.get(), &der)) return DICOM_ERROR_CRYPTO;

  // The item's MAC ID, UID, date-time and certificate type must exist before ComputeMac, which
  // signs them along with the data. The certificate is stored now as well, but SignsItemElement
  // leaves it out of the MAC.
  DICOMELEMENT* signatureItem = InsertElement(signatureSequence, true, TAG_ITEM, 0, true, kAppend);
  if (signatureItem == nullptr) return DICOM_ERROR_MEMORY;
  const std::string uid = zd::platform::NewUid(kSignatureUidRoot);
  if (!SetUS(*this, signatureItem, TAG_MAC_ID_NUMBER, macId) ||
      !SetText(*this, signatureItem, TAG_DIGITAL_SIGNATURE_UID, VR_UI, uid) ||
      !SetText(*this, signatureItem, TAG_DIGITAL_SIGNATURE_DATETIME, VR_DT, NowDateTime()) ||
      !SetText(*this, signatureItem, TAG_CERTIFICATE_TYPE, VR_CS, kCertificateType) ||
      !SetBytes(*this, signatureItem, TAG_CERTIFICATE_OF_SIGNER, der))
    return DICOM_ERROR_MEMORY;

  std::vector<uint8_t> mac;
  bool missing = false;
  // The item's elements are included, which is the first form VerifySignature tries.
  if (!ComputeMac(*this, item, tags, signatureItem, true, form, md, &mac, &missing)) return DICOM_ERROR_READ;
  std::vector<uint8_t> signature;
  if (uint16_t r = crypto.signDigest(key.get(), md, mac, &signature)) return r;
  // The Signature element is added only after the MAC is computed, and SignsItemElement excludes
  // it in any case.
  if (!SetBytes(*this, signatureItem, TAG_SIGNATURE, signature)) return DICOM_ERROR_MEMORY;

  // The MAC parameters item is written last. It sits in the MAC Parameters Sequence, which
  // IsEligible never lets be signed.
  DICOMELEMENT* macItem = InsertElement(macSequence, true, TAG_ITEM, 0, true, kAppend);
  if (macItem == nullptr || !SetUS(*this, macItem, TAG_MAC_ID_NUMBER, macId) ||
      !SetText(*this, macItem, TAG_MAC_CALCULATION_TRANSFER_SYNTAX_UID, VR_UI, syntax) ||
      !SetText(*this, macItem, TAG_MAC_ALGORITHM, VR_CS, AlgorithmText(macAlgorithm)))
    return DICOM_ERROR_MEMORY;
  DICOMELEMENT* signedList = InsertValue(*this, macItem, TAG_DATA_ELEMENTS_SIGNED, VR_AT);
  // Each tag goes into one 32-bit slot of the AT value; an empty list leaves the element without a
  // value.
  std::vector<int32_t> values(tags.begin(), tags.end());
  if (signedList == nullptr ||
      (!values.empty() && SetLongValue(signedList, values.data(), static_cast<uint32_t>(values.size())) == 0))
    return DICOM_ERROR_MEMORY;
  if (signatureItemOut != nullptr) *signatureItemOut = signatureItem;
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::VerifySignature(DICOMELEMENT* signatureItem, uint32_t flags) {
  const CryptoEntryPoints& crypto = aux_->crypto;
  if (!zd::signature::IsComplete(crypto)) return DICOM_ERROR_CRYPTO_LIBRARY;
  // A null item verifies every signature item the traversal finds. The first failure stops the
  // walk and its code is returned, and a data set with no signatures gives success.
  if (signatureItem == nullptr) {
    // Collected first: verification reads values, which may fill caches
    // but never changes the tree.
    std::vector<DICOMELEMENT*> items;
    for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e != nullptr; e = GetNextElement(e, false, true)) {
      if (e->tag == TAG_ITEM && IsSignatureItem(*this, e)) items.push_back(e);
    }
    for (DICOMELEMENT* item : items) {
      if (uint16_t r = VerifySignature(item, flags)) return r;
    }
    return DICOM_SUCCESS;
  }
  if (!CheckElement(signatureItem) || !IsSignatureItem(*this, signatureItem)) return DICOM_ERROR_PARAMETER;
  uint16_t macId = 0;
  // The checks run in order, each with its own error code: MAC ID, a single MAC parameters item,
  // its algorithm, syntax and tag list, a known algorithm name, the certificate type, a decodable
  // certificate with a usable key, and finally the signature value.
  if (!ReadUS(*this, FindAt(*this, signatureItem, TAG_MAC_ID_NUMBER), &macId)) return DICOM_ERROR_MAC_ID;
  DICOMELEMENT* level = SignedLevel(*this, signatureItem);
  uint32_t macCount = 0;
  DICOMELEMENT* macItem = FindMacParameters(*this, level, macId, &macCount);
  // A duplicated MAC ID is refused, since it leaves open which parameters apply.
  if (macItem == nullptr || macCount != 1) return DICOM_ERROR_MAC_PARAMETERS;
  const std::string algorithm = ReadText(*this, FindAt(*this, macItem, TAG_MAC_ALGORITHM));
  const std::string syntax = ReadText(*this, FindAt(*this, macItem, TAG_MAC_CALCULATION_TRANSFER_SYNTAX_UID));
  bool listed = false;
  const std::vector<uint32_t> tags = SignedTags(*this, macItem, &listed);
  if (algorithm.empty() || syntax.empty() || !listed) return DICOM_ERROR_MAC_PARAMETERS;
  uint16_t code = 0;
  if (!AlgorithmCode(algorithm.c_str(), &code)) return DICOM_ERROR_MAC_ALGORITHM;

  if (ReadText(*this, FindAt(*this, signatureItem, TAG_CERTIFICATE_TYPE)) != kCertificateType)
    return DICOM_ERROR_SIGNER_CERTIFICATE;
  std::vector<uint8_t> der;
  if (!ReadBytes(*this, FindAt(*this, signatureItem, TAG_CERTIFICATE_OF_SIGNER), &der))
    return DICOM_ERROR_SIGNER_CERTIFICATE;
  CertificatePtr certificate = crypto.certificateFromDer(der);
  if (certificate == nullptr) return DICOM_ERROR_SIGNER_CERTIFICATE;
  KeyPtr publicKey = crypto.publicKeyOf(certificate.get());
  if (publicKey == nullptr) return DICOM_ERROR_MEMORY;
  // Keys that KindOf reports as other are refused.
  if (zd::signature::KindOf(publicKey.get()) == KeyKind::kOther) return DICOM_ERROR_SIGNER_CERTIFICATE;
  std::vector<uint8_t> signature;
  if (!ReadBytes(*this, FindAt(*this, signatureItem, TAG_SIGNATURE), &signature)) return DICOM_ERROR_SIGNATURE_MISSING;

  MacForm form;
  // The stored syntax is used as it stands; unlike CreateSignature, this path does not limit it to
  // explicit little endian.
  SyntaxForm(syntax, &form);
  const EVP_MD* md = crypto.digestOf(code);
  if (md == nullptr) return DICOM_ERROR_CRYPTO;
  // Writers differ on a few details of the stream (see mac.h); a signature
  // stands when any of the forms in use gives its MAC. Ours comes first.
  for (bool itemElements : {true, false}) {
    for (bool delimiterLength : {false, true}) {
      for (bool fragmentLength : {false, true}) {
        MacForm variant = form;
        variant.delimiterLength = delimiterLength;
        variant.fragmentLength = fragmentLength;
        std::vector<uint8_t> mac;
        bool missing = false;
        if (!ComputeMac(*this, level, tags, signatureItem, itemElements, variant, md, &mac, &missing))
          return missing ? DICOM_ERROR_SIGNATURE_INVALID : DICOM_ERROR_READ;
        const uint16_t r = crypto.verifyDigest(publicKey.get(), md, mac, signature);
        // Success, or any error other than an invalid signature, ends the search at once.
        if (r != DICOM_ERROR_SIGNATURE_INVALID) return r;
      }
    }
  }
  return DICOM_ERROR_SIGNATURE_INVALID;
}

uint32_t ZDicomDS::GetSignaturesCount(DICOMELEMENT* item) {
  // Only item children of the level's Digital Signatures Sequence are counted; a rejected item or
  // an absent sequence gives 0.
  if (item != nullptr && !CheckElement(item)) return 0;
  DICOMELEMENT* sequence = FindAt(*this, item, TAG_DIGITAL_SIGNATURES_SEQUENCE);
  uint32_t n = 0;
  if (sequence == nullptr) return 0;
  for (DICOMELEMENT* i = GetChildElement(sequence, true); i != nullptr; i = NextAt(*this, i)) {
    if (i->tag == TAG_ITEM) ++n;
  }
  return n;
}

DICOMELEMENT* ZDicomDS::GetSignature(DICOMELEMENT* item, uint32_t index) {
  if (item != nullptr && !CheckElement(item)) return nullptr;
  DICOMELEMENT* sequence = FindAt(*this, item, TAG_DIGITAL_SIGNATURES_SEQUENCE);
  if (sequence == nullptr) return nullptr;
  for (DICOMELEMENT* i = GetChildElement(sequence, true); i != nullptr; i = NextAt(*this, i)) {
    // index counts items only, starting from 0. With index 1, the first item sees 1 and leaves 0,
    // and the second item matches.
    if (i->tag == TAG_ITEM && index-- == 0) return i;
  }
  return nullptr;
}

DICOMELEMENT* ZDicomDS::FindSignature(const char* signatureUID) {
  if (signatureUID == nullptr) return nullptr;
  for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e != nullptr; e = GetNextElement(e, false, true)) {
    // Returns the first signature item in traversal order whose trimmed UID equals the given text
    // exactly, so NUL padding on a stored UID does not prevent a match.
    if (e->tag == TAG_ITEM && IsSignatureItem(*this, e) &&
        ReadText(*this, FindAt(*this, e, TAG_DIGITAL_SIGNATURE_UID)) == signatureUID)
      return e;
  }
  return nullptr;
}

char* ZDicomDS::GetSignatureUID(DICOMELEMENT* signatureItem) {
  if (!CheckElement(signatureItem) || !IsSignatureItem(*this, signatureItem)) return nullptr;
  DICOMELEMENT* e = FindAt(*this, signatureItem, TAG_DIGITAL_SIGNATURE_UID);
  // The UID is read through the data set's own string accessor, not ReadText.
  return e != nullptr ? GetStringValue(e, 0, 1) : nullptr;
}

VALUEDATETIME* ZDicomDS::GetSignatureDateTime(DICOMELEMENT* signatureItem) {
  if (!CheckElement(signatureItem) || !IsSignatureItem(*this, signatureItem)) return nullptr;
  DICOMELEMENT* e = FindAt(*this, signatureItem, TAG_DIGITAL_SIGNATURE_DATETIME);
  return e != nullptr ? GetDateTimeValue(e, 0, 1) : nullptr;
}

uint32_t ZDicomDS::GetSignedElementsCount(DICOMELEMENT* signatureItem) {
  if (!CheckElement(signatureItem)) return 0;
  DICOMELEMENT* macItem = MacParametersOf(*this, signatureItem);
  bool listed = false;
  // The list is re-read from the AT value on each call; without a MAC parameters item the count is
  // 0.
  return macItem != nullptr ? static_cast<uint32_t>(SignedTags(*this, macItem, &listed).size()) : 0;
}

uint32_t ZDicomDS::GetSignedTag(DICOMELEMENT* signatureItem, uint32_t index) {
  if (!CheckElement(signatureItem)) return 0;
  DICOMELEMENT* macItem = MacParametersOf(*this, signatureItem);
  bool listed = false;
  if (macItem == nullptr) return 0;
  const std::vector<uint32_t> tags = SignedTags(*this, macItem, &listed);
  // An index past the end of the list gives 0, so 0 also means no tag.
  return index < tags.size() ? tags[index] : 0;
}

DICOMELEMENT* ZDicomDS::GetSignedElement(DICOMELEMENT* signatureItem, uint32_t index) {
  const uint32_t tag = GetSignedTag(signatureItem, index);
  // The element is looked up at the signed level at call time, so a signed element that has since
  // been removed gives null.
  return tag != 0 ? FindAt(*this, SignedLevel(*this, signatureItem), tag) : nullptr;
}

char* ZDicomDS::GetMacTransferSyntax(DICOMELEMENT* signatureItem) {
  if (!CheckElement(signatureItem)) return nullptr;
  // MacParametersOf takes the first item with the ID, even where VerifySignature would refuse the
  // duplicate.
  DICOMELEMENT* macItem = MacParametersOf(*this, signatureItem);
  DICOMELEMENT* e = macItem != nullptr ? FindAt(*this, macItem, TAG_MAC_CALCULATION_TRANSFER_SYNTAX_UID) : nullptr;
  return e != nullptr ? GetStringValue(e, 0, 1) : nullptr;
}

char* ZDicomDS::GetMacAlgorithm(DICOMELEMENT* signatureItem) {
  if (!CheckElement(signatureItem)) return nullptr;
  DICOMELEMENT* macItem = MacParametersOf(*this, signatureItem);
  DICOMELEMENT* e = macItem != nullptr ? FindAt(*this, macItem, TAG_MAC_ALGORITHM) : nullptr;
  return e != nullptr ? GetStringValue(e, 0, 1) : nullptr;
}

uint16_t ZDicomDS::SaveCertificate(DICOMELEMENT* signatureItem, const char* fileName, uint32_t format) {
  if (signatureItem == nullptr || fileName == nullptr) return DICOM_ERROR_PARAMETER;
  if (!CheckElement(signatureItem) || !IsSignatureItem(*this, signatureItem)) return DICOM_ERROR_PARAMETER;
  const CryptoEntryPoints& crypto = aux_->crypto;
  if (!zd::signature::IsComplete(crypto)) return DICOM_ERROR_CRYPTO_LIBRARY;
  std::vector<uint8_t> der;
  if (!ReadBytes(*this, FindAt(*this, signatureItem, TAG_CERTIFICATE_OF_SIGNER), &der))
    return DICOM_ERROR_SIGNER_CERTIFICATE;
  CertificatePtr certificate = crypto.certificateFromDer(der);
  if (certificate == nullptr) return DICOM_ERROR_SIGNER_CERTIFICATE;
  // DER is written only when format is CERTIFICATE_FORMAT_DER; any other value selects
  // writeCertificate's other output.
  return crypto.writeCertificate(certificate.get(), fileName, format == CERTIFICATE_FORMAT_DER);
}

uint32_t ZDicomDS::GetSignerSubject(DICOMELEMENT* signatureItem, char* buffer, uint32_t size) {
  if (!CheckElement(signatureItem) || !IsSignatureItem(*this, signatureItem)) return 0;
  std::vector<uint8_t> der;
  if (!ReadBytes(*this, FindAt(*this, signatureItem, TAG_CERTIFICATE_OF_SIGNER), &der)) return 0;
  // The certificate is decoded with zd::signature::CertificateFromDer and SubjectOf directly, not
  // through the entry-point table, and without the IsComplete check.
  CertificatePtr certificate = zd::signature::CertificateFromDer(der);
  if (certificate == nullptr) return 0;
  const std::string subject = zd::signature::SubjectOf(certificate.get());
  // A null buffer or a zero size only reports the size.
  if (buffer != nullptr && size > 0) {
    const size_t n = std::min<size_t>(subject.size(), size - 1);
    std::memcpy(buffer, subject.data(), n);
    buffer[n] = '\0';
  }
  // The full size including the NUL is returned whatever was copied, so a caller can size its
  // buffer. A 10-character subject with size 5 copies 4 characters and a NUL and returns 11.
  return static_cast<uint32_t>(subject.size() + 1);
}

uint16_t ZDicomDS::DeleteSignature(DICOMELEMENT* signatureItem) {
  // A null item deletes every MAC Parameters and Digital Signatures Sequence anywhere in the tree.
  if (signatureItem == nullptr) {
    std::vector<DICOMELEMENT*> doomed;
    for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e != nullptr; e = GetNextElement(e, false, true)) {
      if (e->tag == TAG_MAC_PARAMETERS_SEQUENCE || e->tag == TAG_DIGITAL_SIGNATURES_SEQUENCE) doomed.push_back(e);
    }
    // An inner sequence may go with an outer one: delete only what still exists.
    for (DICOMELEMENT* e : doomed) {
      if (ExistsElement(e)) DeleteElement(e);
    }
    return DICOM_SUCCESS;
  }
  if (!CheckElement(signatureItem) || !IsSignatureItem(*this, signatureItem)) return DICOM_ERROR_PARAMETER;
  // The parents and the MAC ID are read before the item is deleted, since the later steps need
  // them.
  DICOMELEMENT* sequence = GetParentElement(signatureItem);
  DICOMELEMENT* level = GetParentElement(sequence);
  uint16_t macId = 0;
  const bool hasId = ReadUS(*this, FindAt(*this, signatureItem, TAG_MAC_ID_NUMBER), &macId);
  DeleteElement(signatureItem);
  if (hasId) {
    // The MAC parameters are kept while another item in the same signatures sequence still uses
    // the same ID.
    bool shared = false;
    for (DICOMELEMENT* i = GetChildElement(sequence, true); i != nullptr; i = NextAt(*this, i)) {
      uint16_t id = 0;
      if (ReadUS(*this, FindAt(*this, i, TAG_MAC_ID_NUMBER), &id) && id == macId) shared = true;
    }
    DICOMELEMENT* macSequence = FindAt(*this, level, TAG_MAC_PARAMETERS_SEQUENCE);
    if (!shared && macSequence != nullptr) {
      std::vector<DICOMELEMENT*> matching;
      for (DICOMELEMENT* i = GetChildElement(macSequence, true); i != nullptr; i = NextAt(*this, i)) {
        uint16_t id = 0;
        if (ReadUS(*this, FindAt(*this, i, TAG_MAC_ID_NUMBER), &id) && id == macId) matching.push_back(i);
      }
      // Every item with the ID is deleted, duplicates included, and then the MAC sequence if it is
      // left empty.
      for (DICOMELEMENT* i : matching) DeleteElement(i);
      if (GetChildElement(macSequence, true) == nullptr) DeleteElement(macSequence);
    }
  }
  // The signatures sequence is deleted once its last item is gone.
  if (GetChildElement(sequence, true) == nullptr) DeleteElement(sequence);
  return DICOM_SUCCESS;
}
