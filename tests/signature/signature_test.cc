// Digital signatures: every key and certificate form, each MAC algorithm and
// key type, profiles, levels and encodings; MAC IDs, listing and deletion;
// and the files DCMTK's dcmsign signed.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"
#include "tests/common/temp_paths.h"
#include "tests/signature/signature_keys.h"

namespace {

using zdtest::TestKeys;

// Builds a path under the test data directory.
std::string Data(const std::string& name) { return std::string(ZDICOM_TEST_DATA_DIR) + "/" + name; }

// A data set whose crypto table a test can clear.
class SignDS : public ZDicomDS {
 public:
  SignDS() : ZDicomDS(nullptr) {}
  // Exposes the data set's crypto entry-point table, so a test can null one function.
  zd::signature::CryptoEntryPoints& Crypto() { return aux_->crypto; }
  bool Open(const std::string& name) { return LoadDS(Data(name).c_str(), DS_LOAD_CLOSE) == DICOM_SUCCESS; }
  DICOMELEMENT* Top(uint32_t tag) { return FindFirstElement(nullptr, tag, true); }
  // The first item of a top-level sequence.
  DICOMELEMENT* FirstItem(uint32_t tag) {
    DICOMELEMENT* seq = Top(tag);
    return seq != nullptr ? GetChildElement(seq, true) : nullptr;
  }
  // Wraps CreateSignature with key and certificate paths taken from the temporary key directory.
  // An empty tag list is passed as nullptr with a count of 0. The algorithm and profile default to
  // 0, and the last argument is always 0.
  uint16_t Sign(DICOMELEMENT* item, const std::string& key, const std::string& cert, uint16_t algorithm = 0,
                uint16_t profile = 0, const char* password = nullptr, DICOMELEMENT** out = nullptr,
                const std::vector<uint32_t>& tags = {}) {
    const TestKeys& k = TestKeys::Get();
    return CreateSignature(item, k.Path(key).c_str(), k.Path(cert).c_str(), password, out, nullptr, algorithm,
                           tags.empty() ? nullptr : tags.data(), static_cast<uint32_t>(tags.size()), profile, 0);
  }
  // ASSERT_NE inside this void helper returns only from the helper, so the calling test carries on
  // after a failed set.
  void SetText(DICOMELEMENT* e, const char* text) {
    FreeValue(e);
    ASSERT_NE(SetStringValue(e, text, 1), 0u);
  }
};

// Saved to a temporary file and read back.
bool Reload(SignDS& ds, SignDS& into, uint16_t flags) {
  // Saves ds with the given flags into a unique temporary file and loads it into `into`. The load
  // is skipped if the save fails, and the file is removed in every case.
  const std::string path = zd::test::UniqueTempName("zdsig_reload") + ".dcm";
  const bool ok = ds.SaveDS(path.c_str(), flags) == DICOM_SUCCESS &&
                  into.LoadDS(path.c_str(), DS_LOAD_CLOSE) == DICOM_SUCCESS;
  std::remove(path.c_str());
  return ok;
}

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test of this fixture is skipped when the keys could not be made, since all of them
    // sign.
    if (!TestKeys::Get().ok()) GTEST_SKIP() << "the openssl tool could not make the test keys";
  }
};

TEST_F(SignatureTest, EveryKeyAndCertificateFormSigns) {
  struct Case {
    const char* key;
    const char* cert;
    bool password;
  };
  // Each private key form is paired with a certificate form: PEM, DER, PKCS#8 plain and encrypted,
  // PKCS#7 in both encodings, and one PKCS#12 file used as both key and certificate. Encrypted
  // forms get the shared password.
  const Case cases[] = {
      {"rsa.pem", "rsa_cert.pem", false},       {"rsa.der", "rsa_cert.der", false},
      {"rsa_p8.der", "rsa_cert.p7b", false},    {"rsa_p8_enc.der", "rsa_cert.p7b.der", true},
      {"rsa_enc.pem", "rsa_cert.pem", true},    {"rsa.p12", "rsa.p12", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " + " + c.cert);
    SignDS ds;
    ASSERT_TRUE(ds.Open("pydicom/test_files/MR_small.dcm"));
    DICOMELEMENT* item = nullptr;
    ASSERT_EQ(ds.Sign(nullptr, c.key, c.cert, MAC_ALGORITHM_SHA256, SECURITY_PROFILE_BASE_RSA,
                      c.password ? TestKeys::kPassword : nullptr, &item),
              DICOM_SUCCESS);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ds.VerifySignature(item, 0), DICOM_SUCCESS);
  }
}

TEST_F(SignatureTest, KeyAndCertificateRefusals) {
  struct Case {
    const char* key;
    const char* cert;
    const char* password;
    uint16_t profile;
    uint16_t expected;
  };
  // Refusals include a wrong or missing password, a missing file, a certificate given as the key,
  // an Ed25519 key, a key given as the certificate, a key that does not match its certificate, and
  // DSA or EC keys under RSA profiles.
  const Case cases[] = {
      {"rsa_enc.pem", "rsa_cert.pem", "wrong", 0, DICOM_ERROR_PRIVATE_KEY},
      {"rsa_p8_enc.der", "rsa_cert.pem", nullptr, 0, DICOM_ERROR_PRIVATE_KEY},
      {"rsa.p12", "rsa_cert.pem", "wrong", 0, DICOM_ERROR_PRIVATE_KEY},
      {"missing.pem", "rsa_cert.pem", nullptr, 0, DICOM_ERROR_PRIVATE_KEY},
      {"rsa_cert.pem", "rsa_cert.pem", nullptr, 0, DICOM_ERROR_PRIVATE_KEY},
      {"ed.pem", "ed_cert.pem", nullptr, 0, DICOM_ERROR_PRIVATE_KEY},
      {"rsa.pem", "missing.pem", nullptr, 0, DICOM_ERROR_CERTIFICATE},
      {"rsa.pem", "rsa.pem", nullptr, 0, DICOM_ERROR_CERTIFICATE},
      {"rsa.pem", "rsa.p12", "wrong", 0, DICOM_ERROR_CERTIFICATE},
      {"rsa_other.pem", "rsa_cert.pem", nullptr, 0, DICOM_ERROR_KEY_MISMATCH},
      {"dsa.pem", "rsa_cert.pem", nullptr, 0, DICOM_ERROR_KEY_MISMATCH},
      {"dsa.pem", "dsa_cert.pem", nullptr, SECURITY_PROFILE_BASE_RSA, DICOM_ERROR_KEY_PROFILE},
      {"ec.pem", "ec_cert.pem", nullptr, SECURITY_PROFILE_AUTHORIZATION_RSA, DICOM_ERROR_KEY_PROFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " + " + c.cert);
    SignDS ds;
    ASSERT_TRUE(ds.Open("pydicom/test_files/MR_small.dcm"));
    // A non-null placeholder address, so the test can prove that a refused signing writes nullptr
    // to the output pointer.
    DICOMELEMENT* item = reinterpret_cast<DICOMELEMENT*>(&ds);  // must be cleared
    EXPECT_EQ(ds.Sign(nullptr, c.key, c.cert, 0, c.profile, c.password, &item), c.expected);
    EXPECT_EQ(item, nullptr);
    // A refused signing must leave no signature behind.
    EXPECT_EQ(ds.GetSignaturesCount(nullptr), 0u);
  }
  SignDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/MR_small.dcm"));
  // A null key path, or a null certificate path, gives a parameter error.
  EXPECT_EQ(ds.CreateSignature(nullptr, nullptr, "x", nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0),
            DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.CreateSignature(nullptr, "x", nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0),
            DICOM_ERROR_PARAMETER);
}

// Each algorithm with each key type, in each encoding a data set can have:
// verified at once, after a save and reload in the same and another
// encoding, and failed by a changed signed value but not by an unsigned one.
TEST_F(SignatureTest, AlgorithmsKeysAndEncodingsRoundTrip) {
  // For every file encoding, key type and algorithm code, the test signs three tags, 0x7FE00010
  // among them. It then checks the reported algorithm name and verifies right away and after
  // reloads in three save encodings. Finally it edits an unsigned element and then a signed one.
  struct Key {
    const char* key;
    const char* cert;
  };
  const Key keys[] = {{"rsa.pem", "rsa_cert.pem"}, {"dsa.pem", "dsa_cert.pem"}, {"ec.pem", "ec_cert.pem"}};
  const char* files[] = {"pydicom/test_files/MR_small.dcm", "pydicom/test_files/MR_small_implicit.dcm",
                         "pydicom/test_files/MR_small_bigendian.dcm"};
  for (const char* file : files) {
    for (const Key& k : keys) {
      // Runs through each algorithm code from 0 up to MAC_ALGORITHM_SHA512. The names table below
      // is indexed by this code, so 0 expects RIPEMD160 and 3 expects SHA256.
      for (uint16_t algorithm = 0; algorithm <= MAC_ALGORITHM_SHA512; ++algorithm) {
        SCOPED_TRACE(std::string(file) + " " + k.key + " algorithm " + std::to_string(algorithm));
        SignDS ds;
        ASSERT_TRUE(ds.Open(file));
        DICOMELEMENT* item = nullptr;
        ASSERT_EQ(ds.Sign(nullptr, k.key, k.cert, algorithm, SECURITY_PROFILE_NONE, nullptr, &item,
                          {0x00100010u, 0x00080018u, 0x7FE00010u}),
                  DICOM_SUCCESS);
        // The big-endian and implicit files report the same MAC transfer syntax UID as the
        // explicit one. The MAC is therefore reckoned in one fixed syntax, whatever the encoding
        // the file is later saved in.
        EXPECT_STREQ(ds.GetMacTransferSyntax(item), "1.2.840.10008.1.2.1");
        const char* names[] = {"RIPEMD160", "SHA1", "MD5", "SHA256", "SHA384", "SHA512"};
        EXPECT_STREQ(ds.GetMacAlgorithm(item), names[algorithm]);
        EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_SUCCESS);
        // Flags 0, then explicit big endian, then implicit little endian. Each reload must verify,
        // whatever encoding it was written in.
        for (uint16_t flags : {uint16_t(0), uint16_t(DS_BIG_ENDIAN | DS_EXPLICIT_VR),
                               uint16_t(DS_IMPLICIT_VR | DS_LITTLE_ENDIAN)}) {
          SignDS again;
          ASSERT_TRUE(Reload(ds, again, flags));
          EXPECT_EQ(again.VerifySignature(nullptr, 0), DICOM_SUCCESS) << "saved with flags " << flags;
        }
        // 0x00100020 is not in the signed list, so editing it leaves the signature valid. Making
        // this change first ensures that the later failure comes only from 0x00100010, which is
        // signed.
        ds.SetText(ds.Top(0x00100020u), "unsigned change");
        EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_SUCCESS);
        ds.SetText(ds.Top(0x00100010u), "Changed^Name");
        EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_ERROR_SIGNATURE_INVALID);
      }
    }
  }
}

TEST_F(SignatureTest, ChangedPixelSampleFailsAWholeDataSetSignature) {
  SignDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/CT_small.dcm"));
  // No tag list is given, so the signature covers the whole data set, pixel data included.
  ASSERT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem", MAC_ALGORITHM_SHA1), DICOM_SUCCESS);
  EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_SUCCESS);
  DICOMELEMENT* pixels = ds.Top(TAG_PIXEL_DATA);
  ASSERT_NE(pixels, nullptr);
  uint8_t byte = 0;
  // Reads the byte at offset 1000 of the pixel data; the nonzero return shows the data is at least
  // that long. One bit is flipped and the byte is written back in place, changing a single sample.
  ASSERT_NE(ds.GetBinaryValue(pixels, &byte, 1000, 1), 0u);
  byte ^= 1;
  ASSERT_NE(ds.InsertBinaryValue(pixels, &byte, 1000, 1), 0u);
  EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_ERROR_SIGNATURE_INVALID);
}

TEST_F(SignatureTest, MacIdsListingAndDeletion) {
  SignDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/MR_small.dcm"));
  DICOMELEMENT* first = nullptr;
  DICOMELEMENT* second = nullptr;
  // The first signature covers one tag with algorithm 0. The second uses a DSA key with algorithm
  // 1 and lists two tags, out of order.
  ASSERT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem", 0, 0, nullptr, &first, {0x00100010u}), DICOM_SUCCESS);
  ASSERT_EQ(ds.Sign(nullptr, "dsa.pem", "dsa_cert.pem", 1, 0, nullptr, &second, {0x00100020u, 0x00080020u}),
            DICOM_SUCCESS);
  ASSERT_EQ(ds.GetSignaturesCount(nullptr), 2u);
  // Signatures are listed in the order they were made; an index past the end yields nullptr.
  EXPECT_EQ(ds.GetSignature(nullptr, 0), first);
  EXPECT_EQ(ds.GetSignature(nullptr, 1), second);
  EXPECT_EQ(ds.GetSignature(nullptr, 2), nullptr);
  // Reads the MAC ID held in element 0x04000005 of each signature item. The IDs are handed out as
  // 0, then 1.
  int16_t* id0 = ds.GetShortValue(ds.FindFirstElement(ds.GetChildElement(first, true), 0x04000005u, true), 0, 1);
  int16_t* id1 = ds.GetShortValue(ds.FindFirstElement(ds.GetChildElement(second, true), 0x04000005u, true), 0, 1);
  ASSERT_TRUE(id0 && id1);
  EXPECT_EQ(*id0, 0);
  EXPECT_EQ(*id1, 1);
  EXPECT_EQ(ds.GetSignedElementsCount(first), 1u);
  EXPECT_EQ(ds.GetSignedElement(first, 0), ds.Top(0x00100010u));
  EXPECT_EQ(ds.GetSignedElementsCount(second), 2u);
  // Given as {0x00100020, 0x00080020}, the signed tags come back sorted, so index 0 is 0x00080020
  // and index 1 resolves to the element 0x00100020.
  EXPECT_EQ(ds.GetSignedTag(second, 0), 0x00080020u);  // ascending
  EXPECT_EQ(ds.GetSignedElement(second, 1), ds.Top(0x00100020u));
  EXPECT_EQ(ds.GetSignedElement(second, 2), nullptr);
  const std::string uid = ds.GetSignatureUID(second);
  // The UID must start with the fixed prefix and fit in 64 characters, and the two signatures must
  // have different UIDs. FindSignature needs an exact match, so one extra digit finds nothing.
  EXPECT_TRUE(uid.rfind("1.2.840.987654.0.1.", 0) == 0) << uid;
  EXPECT_LE(uid.size(), 64u);
  EXPECT_NE(uid, ds.GetSignatureUID(first));
  EXPECT_EQ(ds.FindSignature(uid.c_str()), second);
  EXPECT_EQ(ds.FindSignature((uid + "9").c_str()), nullptr);
  // Only a lower bound on the year is checked; the signing time is taken from the clock.
  VALUEDATETIME* when = ds.GetSignatureDateTime(first);
  ASSERT_NE(when, nullptr);
  EXPECT_GE(when->year, 2024);

  // Deleting the first takes exactly its MAC parameters item.
  ASSERT_EQ(ds.DeleteSignature(first), DICOM_SUCCESS);
  EXPECT_EQ(ds.GetSignaturesCount(nullptr), 1u);
  DICOMELEMENT* macSeq = ds.Top(TAG_MAC_PARAMETERS_SEQUENCE);
  ASSERT_NE(macSeq, nullptr);
  DICOMELEMENT* macItem = ds.GetChildElement(macSeq, true);
  ASSERT_NE(macItem, nullptr);
  // Only one MAC parameters item is left, and it still holds ID 1. IDs are not renumbered after a
  // deletion, and the surviving signature still verifies.
  EXPECT_EQ(ds.GetNextElement(macItem, true, true), nullptr);
  EXPECT_EQ(*ds.GetShortValue(ds.FindFirstElement(ds.GetChildElement(macItem, true), 0x04000005u, true), 0, 1), 1);
  EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_SUCCESS);
  // A new signature takes the freed ID 0.
  DICOMELEMENT* third = nullptr;
  // The lowest free ID, 0, is reused rather than 2.
  ASSERT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem", 0, 0, nullptr, &third, {0x00100010u}), DICOM_SUCCESS);
  EXPECT_EQ(*ds.GetShortValue(ds.FindFirstElement(ds.GetChildElement(third, true), 0x04000005u, true), 0, 1), 0);
  ASSERT_EQ(ds.DeleteSignature(second), DICOM_SUCCESS);
  ASSERT_EQ(ds.DeleteSignature(third), DICOM_SUCCESS);
  // Deleting the last signatures removes both sequences, not just their items.
  EXPECT_EQ(ds.Top(TAG_MAC_PARAMETERS_SEQUENCE), nullptr);
  EXPECT_EQ(ds.Top(TAG_DIGITAL_SIGNATURES_SEQUENCE), nullptr);
  // Passing an element that is not a signature item is refused with a parameter error.
  EXPECT_EQ(ds.DeleteSignature(ds.Top(0x00100010u)), DICOM_ERROR_PARAMETER);
}

TEST_F(SignatureTest, ItemSignaturesAndDeletingEverything) {
  SignDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/test-SR.dcm"));
  DICOMELEMENT* content = ds.FirstItem(0x0040A730u);
  ASSERT_NE(content, nullptr);
  DICOMELEMENT* inItem = nullptr;
  // The content item is signed with SHA512 and profile code 1. The top level is then signed with
  // an EC key and SHA384.
  ASSERT_EQ(ds.Sign(content, "rsa.pem", "rsa_cert.pem", MAC_ALGORITHM_SHA512, 1, nullptr, &inItem),
            DICOM_SUCCESS);
  ASSERT_EQ(ds.Sign(nullptr, "ec.pem", "ec_cert.pem", MAC_ALGORITHM_SHA384), DICOM_SUCCESS);
  // GetSignaturesCount counts only the signatures at the level asked for, so the item and the top
  // level each report one.
  EXPECT_EQ(ds.GetSignaturesCount(content), 1u);
  EXPECT_EQ(ds.GetSignaturesCount(nullptr), 1u);
  EXPECT_EQ(ds.GetSignature(content, 0), inItem);
  EXPECT_EQ(ds.FindSignature(ds.GetSignatureUID(inItem)), inItem);
  EXPECT_EQ(ds.VerifySignature(inItem, 0), DICOM_SUCCESS);
  SignDS again;
  ASSERT_TRUE(Reload(ds, again, DS_IMPLICIT_VR | DS_LITTLE_ENDIAN));
  EXPECT_EQ(again.VerifySignature(nullptr, 0), DICOM_SUCCESS);
  // A change inside the item fails both the item's and the top level's.
  DICOMELEMENT* innerValue = nullptr;
  // Scans the first content item's children. The loop runs to the end, so the last matching
  // element is the one kept.
  for (DICOMELEMENT* e = again.GetChildElement(again.FirstItem(0x0040A730u), true); e; e = again.GetNextElement(e, true, true)) {
    if (e->tag == 0x0040A010u) innerValue = e;  // Relationship Type
  }
  ASSERT_NE(innerValue, nullptr);
  again.SetText(innerValue, "HAS PROPERTIES");
  // The top-level signature covered the content item as well, so one change inside the item fails
  // both signatures.
  EXPECT_EQ(again.VerifySignature(again.GetSignature(again.FirstItem(0x0040A730u), 0), 0),
            DICOM_ERROR_SIGNATURE_INVALID);
  EXPECT_EQ(again.VerifySignature(again.GetSignature(nullptr, 0), 0), DICOM_ERROR_SIGNATURE_INVALID);
  // nullptr deletes every signature at each level, and with them both the signatures and the MAC
  // parameters sequences.
  ASSERT_EQ(again.DeleteSignature(nullptr), DICOM_SUCCESS);
  EXPECT_EQ(again.FindFirstElement(nullptr, TAG_DIGITAL_SIGNATURES_SEQUENCE, false), nullptr);
  EXPECT_EQ(again.FindFirstElement(nullptr, TAG_MAC_PARAMETERS_SEQUENCE, false), nullptr);
  EXPECT_EQ(again.VerifySignature(nullptr, 0), DICOM_SUCCESS);  // nothing left to fail
}

TEST_F(SignatureTest, TagListAndProfilesChooseTheElements) {
  SignDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/CT_small.dcm"));
  DICOMELEMENT* sig = nullptr;
  // Tags that may not be signed are dropped; absent ones are not invented.
  ASSERT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem", 0, 0, nullptr, &sig,
                    {0x00020010u, 0xFFFAFFFAu, 0x00100010u, 0x00991234u}),
            DICOM_SUCCESS);
  // 0x00020010 and 0xFFFAFFFA are dropped as not signable, and 0x00991234 is absent from CT_small,
  // so only 0x00100010 remains.
  ASSERT_EQ(ds.GetSignedElementsCount(sig), 1u);
  EXPECT_EQ(ds.GetSignedTag(sig, 0), 0x00100010u);

  auto signedTags = [&](DICOMELEMENT* s) {
    std::vector<uint32_t> tags;
    for (uint32_t i = 0; i < ds.GetSignedElementsCount(s); ++i) tags.push_back(ds.GetSignedTag(s, i));
    return tags;
  };
  auto has = [](const std::vector<uint32_t>& v, uint32_t t) { return std::find(v.begin(), v.end(), t) != v.end(); };
  // An application's own edit of the IOD table is neither used nor undone.
  ZDicomIOD::Reset();
  // Reset empties the IOD table, which GetRoot confirms after the signing. Both profile signatures
  // still gain their module elements, so signing relies on its own table and leaves the emptied
  // one as it is. Default() then loads the table again.
  DICOMELEMENT* creator = nullptr;
  DICOMELEMENT* authorization = nullptr;
  ASSERT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem", 0, SECURITY_PROFILE_CREATOR_RSA, nullptr, &creator,
                    {0x00100010u}),
            DICOM_SUCCESS);
  ASSERT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem", 0, SECURITY_PROFILE_AUTHORIZATION_RSA, nullptr,
                    &authorization, {0x00100010u}),
            DICOM_SUCCESS);
  EXPECT_EQ(ZDicomIOD::GetRoot(nullptr), nullptr);
  ZDicomIOD::Default();
  const std::vector<uint32_t> c = signedTags(creator), a = signedTags(authorization);
  // Both profiles add these elements to the one listed tag.
  for (uint32_t tag : {0x00100010u, 0x00080016u, 0x00080018u, 0x0020000Du, 0x0020000Eu, 0x00280010u, 0x7FE00010u,
                       0x00080008u /* General Image */}) {
    EXPECT_TRUE(has(c, tag)) << std::hex << tag;
    EXPECT_TRUE(has(a, tag)) << std::hex << tag;
  }
  // The creator profile adds 0x00080012 and 0x00080070, while the authorization profile does not.
  // Neither adds 0x00100020, because it was not listed.
  EXPECT_TRUE(has(c, 0x00080012u));  // Instance Creation Date
  EXPECT_FALSE(has(a, 0x00080012u));
  EXPECT_TRUE(has(c, 0x00080070u));  // Manufacturer, General Equipment
  EXPECT_FALSE(has(a, 0x00080070u));
  EXPECT_FALSE(has(c, 0x00100020u));  // Patient ID: no profile asks for it
  EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_SUCCESS);
}

TEST_F(SignatureTest, CertificateExportAndSubject) {
  SignDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/MR_small.dcm"));
  DICOMELEMENT* sig = nullptr;
  ASSERT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem", 0, 0, nullptr, &sig), DICOM_SUCCESS);
  const TestKeys& k = TestKeys::Get();
  const std::string der = k.Path("out.der"), pem = k.Path("out.pem");
  // Both exports must match, byte for byte, the DER and PEM files that openssl wrote for the
  // signing certificate.
  ASSERT_EQ(ds.SaveCertificate(sig, der.c_str(), CERTIFICATE_FORMAT_DER), DICOM_SUCCESS);
  ASSERT_EQ(ds.SaveCertificate(sig, pem.c_str(), CERTIFICATE_FORMAT_PEM), DICOM_SUCCESS);
  auto bytes = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(bytes(der), bytes(k.Path("rsa_cert.der")));
  EXPECT_EQ(bytes(pem), bytes(k.Path("rsa_cert.pem")));
  // The directory was never created, so opening the file fails with a file error.
  EXPECT_EQ(ds.SaveCertificate(sig, (k.Path("no/such/dir") + "/c.pem").c_str(), 0), DICOM_ERROR_FILE);
  EXPECT_EQ(ds.SaveCertificate(nullptr, pem.c_str(), 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.SaveCertificate(sig, nullptr, 0), DICOM_ERROR_PARAMETER);
  char subject[256];
  // A positive return means a subject was written to the 256-byte buffer. The CN set when the
  // certificates were made must appear in it.
  ASSERT_GT(ds.GetSignerSubject(sig, subject, sizeof subject), 0u);
  EXPECT_NE(std::strstr(subject, "CN=zdicom test signer"), nullptr) << subject;
}

TEST_F(SignatureTest, MissingCryptoFunctionGivesTheLibraryCode) {
  SignDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/MR_small.dcm"));
  DICOMELEMENT* sig = nullptr;
  ASSERT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem", 0, 0, nullptr, &sig), DICOM_SUCCESS);
  // Once verifyDigest is null, verification, a new signing and a certificate export each give
  // DICOM_ERROR_CRYPTO_LIBRARY.
  ds.Crypto().verifyDigest = nullptr;
  EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_ERROR_CRYPTO_LIBRARY);
  EXPECT_EQ(ds.Sign(nullptr, "rsa.pem", "rsa_cert.pem"), DICOM_ERROR_CRYPTO_LIBRARY);
  EXPECT_EQ(ds.SaveCertificate(sig, TestKeys::Get().Path("x.pem").c_str(), 0), DICOM_ERROR_CRYPTO_LIBRARY);
  // The refused signing added nothing, so only the first signature remains.
  EXPECT_EQ(ds.GetSignaturesCount(nullptr), 1u);
}

// Files signed by DCMTK's dcmsign (RSA and ECDSA, RIPEMD-160, SHA-256 and
// SHA-512, whole data set and one item, big endian, two signatures).
TEST(SignaturePeerFiles, DcmsignFilesVerifyAndTheTamperedOneFails) {
  // These files were signed elsewhere: RSA and ECDSA keys, several digests, the whole data set or
  // a single item, big endian, and one file signed twice.
  const char* good[] = {"CT_small_signed_base_profile_sha256.dcm", "MR_small_bigendian_signed_ecdsa_sha256.dcm",
                        "MR_small_signed_rsa_ripemd160.dcm",      "MR_small_signed_twice.dcm",
                        "test-SR_signed_item.dcm",                "test-SR_signed_sr_profile.dcm"};
  for (const char* name : good) {
    SCOPED_TRACE(name);
    SignDS ds;
    ASSERT_TRUE(ds.Open(std::string("peer-generated/signed/") + name));
    uint32_t count = 0;
    // Walks the whole data set and verifies every item of each Digital Signatures Sequence found,
    // item signatures included. A file that yields no signature fails the count check.
    for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e; e = ds.GetNextElement(e, false, true)) {
      if (e->tag == TAG_DIGITAL_SIGNATURES_SEQUENCE) {
        for (DICOMELEMENT* i = ds.GetChildElement(e, true); i; i = ds.GetNextElement(i, true, true)) {
          EXPECT_EQ(ds.VerifySignature(i, 0), DICOM_SUCCESS) << ds.GetSignatureUID(i);
          ++count;
        }
      }
    }
    EXPECT_GE(count, 1u);
    EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_SUCCESS);
  }
  SignDS tampered;
  ASSERT_TRUE(tampered.Open("peer-generated/signed/MR_small_signed_TAMPERED.dcm"));
  // The tampered file must fail as an invalid signature, not because of a parsing or parameter
  // error.
  EXPECT_EQ(tampered.VerifySignature(nullptr, 0), DICOM_ERROR_SIGNATURE_INVALID);
}

}  // namespace
