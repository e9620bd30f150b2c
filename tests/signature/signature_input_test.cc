// Verification of signature material that is damaged or incomplete: each
// fault gives its code and nothing crashes.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/signature/signature_keys.h"

namespace {

using zdtest::TestKeys;

// Walks from the parent's first child onward with GetNextElement and returns the first element
// whose tag matches, or nullptr once the walk ends without a match.
DICOMELEMENT* Child(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag) {
  for (DICOMELEMENT* e = ds.GetChildElement(parent, true); e; e = ds.GetNextElement(e, true, true)) {
    if (e->tag == tag) return e;
  }
  return nullptr;
}

// Holds one freshly signed data set and pointers into it. Make must succeed before any edit,
// because the edits and the checks dereference sig and mac.
struct Signed {
  ZDicomDS ds{nullptr};
  DICOMELEMENT* sig = nullptr;
  DICOMELEMENT* mac = nullptr;  // the MAC parameters item
  // Loads the small MR file and signs tags 0x00100010 and 0x00080018 with algorithm code 0 and
  // profile 0. It returns false if the load or the signing fails, or if either pointer is still
  // null.
  bool Make(const char* key = "rsa.pem", const char* cert = "rsa_cert.pem") {
    const std::string path = std::string(ZDICOM_TEST_DATA_DIR) + "/pydicom/test_files/MR_small.dcm";
    if (ds.LoadDS(path.c_str(), DS_LOAD_CLOSE) != DICOM_SUCCESS) return false;
    const TestKeys& k = TestKeys::Get();
    const uint32_t tags[] = {0x00100010u, 0x00080018u};
    if (ds.CreateSignature(nullptr, k.Path(key).c_str(), k.Path(cert).c_str(), nullptr, &sig, nullptr, 0, tags, 2,
                           0, 0) != DICOM_SUCCESS)
      return false;
    // Takes the first item of the first MAC Parameters Sequence found from the top. The edits
    // below then damage that item.
    mac = ds.GetChildElement(ds.FindFirstElement(nullptr, TAG_MAC_PARAMETERS_SEQUENCE, true), true);
    return sig != nullptr && mac != nullptr;
  }
  // Frees the old value first, so the element ends up holding just the one new string.
  void SetText(DICOMELEMENT* e, const char* text) {
    ds.FreeValue(e);
    ds.SetStringValue(e, text, 1);
  }
  // Replaces the value with the vector's bytes. The length comes from the vector size, so an empty
  // vector leaves a zero-length value.
  void SetBytes(DICOMELEMENT* e, const std::vector<uint8_t>& bytes) {
    ds.FreeValue(e);
    ds.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Copies e->length bytes from offset 0. An element of length zero yields an empty vector.
  std::vector<uint8_t> Bytes(DICOMELEMENT* e) {
    std::vector<uint8_t> out(e->length);
    ds.GetBinaryValue(e, out.data(), 0, e->length);
    return out;
  }
};

// Each case damages one part of a good signature. The same code must come back whether the
// signature item is verified alone or every signature is verified through nullptr.
TEST(SignatureInput, DamagedMaterialGivesItsCode) {
  if (!TestKeys::Get().ok()) GTEST_SKIP() << "the openssl tool could not make the test keys";
  using Edit = std::function<void(Signed&)>;
  struct Case {
    const char* what;
    Edit edit;
    uint16_t expected;
  };
  // Overwrites Data Elements Signed in the MAC parameters item with the given tags as long values.
  // The signature bytes stay as they were, so any change to the list breaks the match.
  auto setTags = [](Signed& s, std::vector<int32_t> tags) {
    DICOMELEMENT* e = Child(s.ds, s.mac, TAG_DATA_ELEMENTS_SIGNED);
    s.ds.FreeValue(e);
    s.ds.SetLongValue(e, tags.data(), static_cast<uint32_t>(tags.size()));
  };
  // The first six cases break the MAC parameters and all expect DICOM_ERROR_MAC_PARAMETERS. The
  // rest damage the signature item itself or the signed data.
  const Case cases[] = {
      {"no MAC parameters sequence",
       [](Signed& s) { s.ds.DeleteElement(s.ds.GetParentElement(s.mac)); }, DICOM_ERROR_MAC_PARAMETERS},
      {"no matching MAC ID",
       [](Signed& s) {
         // Once the parameters item holds MAC ID 7, it no longer matches the ID in the signature
         // item, so the parameters count as absent.
         const int16_t other = 7;
         DICOMELEMENT* e = Child(s.ds, s.mac, TAG_MAC_ID_NUMBER);
         s.ds.FreeValue(e);
         s.ds.SetShortValue(e, &other, 1);
       },
       DICOM_ERROR_MAC_PARAMETERS},
      {"duplicated MAC parameters",
       [](Signed& s) {
         // Adds a second item of undefined length to the same sequence. It holds only MAC ID 0,
         // giving two parameter items that claim one ID.
         DICOMELEMENT* extra = s.ds.InsertElement(s.ds.GetParentElement(s.mac), true, TAG_ITEM, 0, true, 0xFFFFFFFFu);
         const int16_t zero = 0;
         s.ds.SetShortValue(s.ds.InsertElement(extra, true, TAG_MAC_ID_NUMBER, VR_US, false, 0), &zero, 1);
       },
       DICOM_ERROR_MAC_PARAMETERS},
      {"no MAC algorithm", [](Signed& s) { s.ds.DeleteElement(Child(s.ds, s.mac, TAG_MAC_ALGORITHM)); },
       DICOM_ERROR_MAC_PARAMETERS},
      {"no MAC transfer syntax",
       [](Signed& s) { s.ds.DeleteElement(Child(s.ds, s.mac, TAG_MAC_CALCULATION_TRANSFER_SYNTAX_UID)); },
       DICOM_ERROR_MAC_PARAMETERS},
      {"no Data Elements Signed", [](Signed& s) { s.ds.DeleteElement(Child(s.ds, s.mac, TAG_DATA_ELEMENTS_SIGNED)); },
       DICOM_ERROR_MAC_PARAMETERS},
      {"unknown MAC algorithm", [](Signed& s) { s.SetText(Child(s.ds, s.mac, TAG_MAC_ALGORITHM), "SHA3"); },
       DICOM_ERROR_MAC_ALGORITHM},
      {"no MAC ID", [](Signed& s) { s.ds.DeleteElement(Child(s.ds, s.sig, TAG_MAC_ID_NUMBER)); },
       DICOM_ERROR_MAC_ID},
      {"other certificate type", [](Signed& s) { s.SetText(Child(s.ds, s.sig, TAG_CERTIFICATE_TYPE), "X509_1993"); },
       DICOM_ERROR_SIGNER_CERTIFICATE},
      {"truncated certificate",
       [](Signed& s) {
         // Halving the certificate bytes, for example 900 to 450, leaves a certificate that cannot
         // be parsed. Verification fails on the signer's certificate before any signature check.
         DICOMELEMENT* e = Child(s.ds, s.sig, TAG_CERTIFICATE_OF_SIGNER);
         std::vector<uint8_t> b = s.Bytes(e);
         b.resize(b.size() / 2);
         s.SetBytes(e, b);
       },
       DICOM_ERROR_SIGNER_CERTIFICATE},
      {"no certificate", [](Signed& s) { s.ds.DeleteElement(Child(s.ds, s.sig, TAG_CERTIFICATE_OF_SIGNER)); },
       DICOM_ERROR_SIGNER_CERTIFICATE},
      {"no signature", [](Signed& s) { s.ds.DeleteElement(Child(s.ds, s.sig, TAG_SIGNATURE)); },
       DICOM_ERROR_SIGNATURE_MISSING},
      {"truncated signature",
       [](Signed& s) {
         // Dropping one byte keeps the element present and the certificate whole. The signature
         // check itself must then reject it, which gives INVALID rather than MISSING.
         DICOMELEMENT* e = Child(s.ds, s.sig, TAG_SIGNATURE);
         std::vector<uint8_t> b = s.Bytes(e);
         b.resize(b.size() - 1);
         s.SetBytes(e, b);
       },
       DICOM_ERROR_SIGNATURE_INVALID},
      {"signed element removed",
       [](Signed& s) { s.ds.DeleteElement(s.ds.FindFirstElement(nullptr, 0x00100010u, true)); },
       DICOM_ERROR_SIGNATURE_INVALID},
      {"signed list names an absent tag", [&](Signed& s) { setTags(s, {0x00080018, 0x00100010, 0x00991000}); },
       DICOM_ERROR_SIGNATURE_INVALID},
      {"signed list names a tag of an item only", [&](Signed& s) { setTags(s, {0x00080018, 0x00081150}); },
       DICOM_ERROR_SIGNATURE_INVALID},
      {"signed list shortened", [&](Signed& s) { setTags(s, {0x00080018}); }, DICOM_ERROR_SIGNATURE_INVALID},
  };
  // Each case builds its own Signed, so edits never pile up across cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Signed s;
    ASSERT_TRUE(s.Make());
    // The intact signature must verify first. This shows that the failure below comes from the
    // edit alone.
    ASSERT_EQ(s.ds.VerifySignature(s.sig, 0), DICOM_SUCCESS);
    c.edit(s);
    EXPECT_EQ(s.ds.VerifySignature(s.sig, 0), c.expected);
    EXPECT_EQ(s.ds.VerifySignature(nullptr, 0), c.expected);
  }
}

// Swaps the certificates between an RSA-signed and an EC-signed data set. Each certificate still
// parses, so the mismatch surfaces as an invalid signature, not as a certificate error.
TEST(SignatureInput, CertificateOfAnotherKeyFails) {
  if (!TestKeys::Get().ok()) GTEST_SKIP() << "the openssl tool could not make the test keys";
  Signed rsa, ec;
  ASSERT_TRUE(rsa.Make());
  ASSERT_TRUE(ec.Make("ec.pem", "ec_cert.pem"));
  // The RSA signature checked against the EC certificate, and the reverse.
  DICOMELEMENT* rsaCert = Child(rsa.ds, rsa.sig, TAG_CERTIFICATE_OF_SIGNER);
  DICOMELEMENT* ecCert = Child(ec.ds, ec.sig, TAG_CERTIFICATE_OF_SIGNER);
  // Both byte copies are taken before either write, so the second swap cannot read a value the
  // first one has just replaced.
  const std::vector<uint8_t> r = rsa.Bytes(rsaCert), e = ec.Bytes(ecCert);
  rsa.SetBytes(rsaCert, e);
  ec.SetBytes(ecCert, r);
  EXPECT_EQ(rsa.ds.VerifySignature(rsa.sig, 0), DICOM_ERROR_SIGNATURE_INVALID);
  EXPECT_EQ(ec.ds.VerifySignature(ec.sig, 0), DICOM_ERROR_SIGNATURE_INVALID);
}

TEST(SignatureInput, ItemsThatAreNoSignatures) {
  ZDicomDS ds(nullptr);
  // Builds an item in a sequence with tag 0x00081115 rather than the Digital Signatures Sequence.
  // The verify, query and delete calls all refuse this item or return empty results, and they do
  // the same for the sequence element itself.
  DICOMELEMENT* seq = ds.InsertElement(nullptr, false, 0x00081115u, VR_SQ, true, 0);
  DICOMELEMENT* item = ds.InsertElement(seq, true, TAG_ITEM, 0, true, 0xFFFFFFFFu);
  EXPECT_EQ(ds.VerifySignature(item, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.VerifySignature(seq, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.GetSignatureUID(item), nullptr);
  EXPECT_EQ(ds.GetSignedElementsCount(item), 0u);
  EXPECT_EQ(ds.GetMacAlgorithm(item), nullptr);
  EXPECT_EQ(ds.DeleteSignature(item), DICOM_ERROR_PARAMETER);
  // An empty signature item: no MAC ID.
  DICOMELEMENT* sigSeq = ds.InsertElement(nullptr, false, TAG_DIGITAL_SIGNATURES_SEQUENCE, VR_SQ, true, 0);
  // An empty item in a Digital Signatures Sequence is counted as a signature. It fails for lack of
  // a MAC ID, and deleting it removes the sequence that is left empty.
  DICOMELEMENT* empty = ds.InsertElement(sigSeq, true, TAG_ITEM, 0, true, 0xFFFFFFFFu);
  EXPECT_EQ(ds.VerifySignature(empty, 0), DICOM_ERROR_MAC_ID);
  EXPECT_EQ(ds.GetSignaturesCount(nullptr), 1u);
  EXPECT_EQ(ds.DeleteSignature(empty), DICOM_SUCCESS);
  EXPECT_EQ(ds.FindFirstElement(nullptr, TAG_DIGITAL_SIGNATURES_SEQUENCE, true), nullptr);
}

// A signature made later inside an item of a signed sequence adds its own
// sequences there; they are never part of a MAC, so the outer signature stands.
TEST(SignatureInput, SignatureInsideASignedSequence) {
  if (!TestKeys::Get().ok()) GTEST_SKIP() << "the openssl tool could not make the test keys";
  ZDicomDS ds(nullptr);
  const std::string path = std::string(ZDICOM_TEST_DATA_DIR) + "/pydicom/test_files/test-SR.dcm";
  ASSERT_EQ(ds.LoadDS(path.c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS);
  const TestKeys& k = TestKeys::Get();
  DICOMELEMENT* outer = nullptr;
  ASSERT_EQ(ds.CreateSignature(nullptr, k.Path("rsa.pem").c_str(), k.Path("rsa_cert.pem").c_str(), nullptr, &outer,
                               nullptr, MAC_ALGORITHM_SHA256, nullptr, 0, 0, 0),
            DICOM_SUCCESS);
  // First item of the top-level 0x0040A730 sequence. It lies inside what the outer signature
  // signed before the inner signature is added.
  DICOMELEMENT* item = ds.GetChildElement(ds.FindFirstElement(nullptr, 0x0040A730u, true), true);
  ASSERT_EQ(ds.CreateSignature(item, k.Path("dsa.pem").c_str(), k.Path("dsa_cert.pem").c_str(), nullptr, nullptr,
                               nullptr, MAC_ALGORITHM_SHA1, nullptr, 0, 0, 0),
            DICOM_SUCCESS);
  // The outer signature must verify alone, and every signature, the inner DSA one included, must
  // verify through nullptr.
  EXPECT_EQ(ds.VerifySignature(outer, 0), DICOM_SUCCESS);
  EXPECT_EQ(ds.VerifySignature(nullptr, 0), DICOM_SUCCESS);
}

}  // namespace
