// Secure-link ciphers against published vectors (NBS/FIPS 81 DES, RFC 1321
// MD5), padding, the default challenge operations, and packet framing.
#include <zdicom/errors.h>

#include "network/iscl_crypto.h"
#include "network/iscl_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace iscl = zd::net::iscl;

// Reads two hex digits at a time; a trailing odd digit is ignored, and std::stoul throws on a pair
// that is not hex.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Copies the characters as bytes, with no terminator.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(IsclCrypto, DesBlockVectors) {
  // Checked first so a build without the cipher fails once here, not at every vector.
  ASSERT_TRUE(iscl::CryptoAvailable());
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // FIPS 81 ECB, "Now is t"
      {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // NBS variable plaintext
      {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // NBS variable key
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    // Key and plaintext are each 8 bytes; a false result means the block was not computed.
    ASSERT_TRUE(iscl::DesEcbBlock(Hex(c.key).data(), Hex(c.plain).data(), out)) << c.key;
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Hex(c.cipher)) << c.key;
  }
}

TEST(IsclCrypto, DesCbcCarriesTheChainingValueAcrossCalls) {
  // FIPS 81 CBC example: key 0123456789abcdef, IV 1234567890abcdef.
  const std::vector<uint8_t> key = Hex("0123456789abcdef");
  const std::vector<uint8_t> plain = Bytes("Now is the time for all ");
  const std::vector<uint8_t> expected = Hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  // `chain` is the IV on entry and the last ciphertext block on exit. It ends equal to the final 8
  // bytes of `expected`, which is what lets the second call continue where the first stopped.
  std::vector<uint8_t> chain = Hex("1234567890abcdef");
  std::vector<uint8_t> out(plain.size());
  // Two calls (8 then 16 bytes) must equal one pass over the whole.
  ASSERT_TRUE(iscl::DesCbcEncrypt(key.data(), chain.data(), plain.data(), 8, out.data()));
  ASSERT_TRUE(iscl::DesCbcEncrypt(key.data(), chain.data(), plain.data() + 8, 16, out.data() + 8));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(chain, Hex("683788499a7c05f6"));

  chain = Hex("1234567890abcdef");
  // Decryption uses the same buffer for input and output and splits 16 then 8, the reverse of the
  // encryption split. `chain` again ends as the last ciphertext block.
  std::vector<uint8_t> back = out;  // in place
  ASSERT_TRUE(iscl::DesCbcDecrypt(key.data(), chain.data(), back.data(), 16, back.data()));
  ASSERT_TRUE(iscl::DesCbcDecrypt(key.data(), chain.data(), back.data() + 16, 8, back.data() + 16));
  EXPECT_EQ(back, plain);
  EXPECT_EQ(chain, Hex("683788499a7c05f6"));

  // 7 is not a multiple of the 8-byte block, so both directions return false.
  uint8_t odd[7] = {};
  EXPECT_FALSE(iscl::DesCbcEncrypt(key.data(), chain.data(), odd, sizeof odd, odd));
  EXPECT_FALSE(iscl::DesCbcDecrypt(key.data(), chain.data(), odd, sizeof odd, odd));
}

TEST(IsclCrypto, Md5Rfc1321Suite) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The suite includes the empty string. `out` holds kMd5Size bytes, and 16 of them are compared.
  for (const auto& [text, digest] : cases) {
    uint8_t out[iscl::kMd5Size];
    ASSERT_TRUE(iscl::Md5(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Hex(digest)) << text;
  }
}

TEST(IsclCrypto, DesMacIsTheLastBlockOverThePaddedMessage) {
  // Reference values from another DES implementation (the openssl tool, CBC
  // from a zero IV over the message with 0x80 padding).
  const std::vector<uint8_t> key = Hex("0123456789abcdef");
  const std::pair<std::string, const char*> cases[] = {
      {"Now is the time for all ", "10e1f0f108341b6d"},
      {"7654321 Now is the time for ", "d0163999b2406ded"},
  };
  // The 24-byte message gains a whole extra block because the marker is always added, so its MAC
  // is the fourth CBC block. The 28-byte message pads to 32.
  for (const auto& [text, mac] : cases) {
    uint8_t out[8];
    ASSERT_TRUE(iscl::DesMac(key.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Hex(mac)) << text;
  }
}

TEST(IsclCrypto, PaddingAlwaysAddsAMarker) {
  // The padded length is always the next multiple of 8 strictly above n: 0→8, 7→8, 8→16, 15→16,
  // 16→24.
  for (size_t n : {0u, 1u, 7u, 8u, 10u, 15u, 16u}) {
    const std::vector<uint8_t> data(n, 0x80);  // marker-like bytes must not confuse unpadding
    const std::vector<uint8_t> padded = iscl::Pad(data.data(), n);
    ASSERT_EQ(padded.size(), iscl::PaddedLength(n));
    EXPECT_EQ(padded.size() % 8, 0u);
    EXPECT_GT(padded.size(), n);
    // The marker sits right after the data, at index n.
    EXPECT_EQ(padded[n], 0x80);
    // 99 is a value Unpad must overwrite with n.
    size_t plain = 99;
    ASSERT_TRUE(iscl::Unpad(padded.data(), padded.size(), &plain));
    EXPECT_EQ(plain, n);
  }
  EXPECT_EQ(iscl::PaddedLength(10), 16u);
  EXPECT_EQ(iscl::PaddedLength(8), 16u);
  size_t plain = 0;
  // dirtyTail has its marker at index 10 but a 01 byte at index 14, so what follows the marker is
  // not all zero.
  const std::vector<uint8_t> noMarker(16, 0), dirtyTail = Hex("00000000000000000000800000000100");
  EXPECT_FALSE(iscl::Unpad(noMarker.data(), noMarker.size(), &plain));
  EXPECT_FALSE(iscl::Unpad(dirtyTail.data(), dirtyTail.size(), &plain));
  // 12 bytes is not a whole number of blocks.
  EXPECT_FALSE(iscl::Unpad(noMarker.data(), 12, &plain));
}

TEST(IsclCrypto, KeysTravelLeastSignificantByteFirst) {
  uint8_t bytes[8];
  // 0x0123456789ABCDEF is laid out as EF CD AB 89 67 45 23 01, and FromBytes reverses that layout.
  iscl::KeyBytes(0x0123456789ABCDEFull, bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), Hex("efcdab8967452301"));
  EXPECT_EQ(iscl::FromBytes(bytes), 0x0123456789ABCDEFull);
}

TEST(IsclCrypto, DefaultChallengeAnswerAndCheck) {
  // Laid out least significant byte first, this key equals the ECB test key 0123456789abcdef, so
  // the answer must equal that vector's ciphertext.
  const uint64_t key = 0xEFCDAB8967452301ull;  // bytes 01 23 45 67 89 ab cd ef
  uint64_t a = 0, b = 0;
  // Two challenges under the same key differ, so a challenge is not a fixed function of the key.
  ASSERT_EQ(iscl::DefaultChallenge(&a, key), 0);
  ASSERT_EQ(iscl::DefaultChallenge(&b, key), 0);
  EXPECT_NE(a, b);
  // The answer is DES of the challenge's bytes under the key's bytes.
  const uint64_t challenge = iscl::FromBytes(Bytes("Now is t").data());
  uint64_t answer = 0;
  ASSERT_EQ(iscl::DefaultAnswer(challenge, &answer, key), 0);
  EXPECT_EQ(answer, iscl::FromBytes(Hex("3fa40e8a984d4815").data()));
  EXPECT_EQ(iscl::DefaultCheck(challenge, answer, key), 0);
  EXPECT_NE(iscl::DefaultCheck(challenge, answer ^ 1, key), 0);
  // 0x0200 flips bit 1 of key byte 1 (0x23 → 0x21). DES ignores bit 0 of every key byte, so
  // flipping 0x0100 would leave the answer unchanged and the check would pass.
  EXPECT_NE(iscl::DefaultCheck(challenge, answer, key ^ 0x0200), 0);  // a key bit, not a parity bit
  EXPECT_EQ(iscl::DefaultChallenge(nullptr, key), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(iscl::DefaultAnswer(challenge, nullptr, key), DICOM_ERROR_NULL_ARGUMENT);
}

TEST(IsclPacket, HeaderLayoutAndBounds) {
  // The body is a 16-byte protocol identifier followed by the block size 8160 in little-endian, e0
  // 1f 00 00.
  const std::vector<uint8_t> body = iscl::LineCheckBody(8160);
  const std::vector<uint8_t> p = iscl::BuildPacket(iscl::kLineCheckRequest, iscl::kStatusRefused, body);
  // 52 = a 32-byte header plus a 20-byte body. The third header word, 14 00 00 00, is that 20 in
  // little-endian, and header bytes 16–31 are zero.
  ASSERT_EQ(p.size(), 52u);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 16), Hex("00000000" "01001100" "14000000" "ffffffff"));
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 16, p.begin() + 32), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(std::string(p.begin() + 32, p.begin() + 48), "MEDIS-ISCL V1.00");
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 48, p.end()), Hex("e01f0000"));

  iscl::Packet view;
  ASSERT_TRUE(iscl::ParsePacket(p.data(), p.size(), &view));
  EXPECT_EQ(view.code, iscl::kLineCheckRequest);
  EXPECT_EQ(view.status, iscl::kStatusRefused);
  EXPECT_EQ(view.length, 20u);
  uint32_t block = 0;
  EXPECT_EQ(iscl::ReadLineCheck(view, &block), DICOM_SUCCESS);
  EXPECT_EQ(block, 8160u);
  // Parsing needs the exact length: one byte short or one byte long fails, and 31 bytes cannot
  // even hold the header.
  EXPECT_FALSE(iscl::ParsePacket(p.data(), p.size() - 1, &view));  // short
  EXPECT_FALSE(iscl::ParsePacket(p.data(), 31, &view));
  std::vector<uint8_t> longer = p;
  longer.push_back(0);
  EXPECT_FALSE(iscl::ParsePacket(longer.data(), longer.size(), &view));

  // Reading a field never passes the data's end.
  iscl::Packet shortBody{iscl::kTransmitResponse, 0, 3, p.data() + 32};
  uint32_t v32 = 0;
  uint64_t v64 = 0;
  EXPECT_FALSE(iscl::ReadU32(shortBody, 0, &v32));
  // With a 12-byte body, a U32 at offset 8 ends at 12 and passes, while a U32 at offset 9 or a U64
  // at offset 8 runs past the end. At offset SIZE_MAX - 2 the sum offset + size would wrap, and
  // the test expects false rather than a wrapped sum passing.
  shortBody.length = 12;
  EXPECT_TRUE(iscl::ReadU32(shortBody, 8, &v32));
  EXPECT_FALSE(iscl::ReadU32(shortBody, 9, &v32));
  EXPECT_FALSE(iscl::ReadU64(shortBody, 8, &v64));
  EXPECT_FALSE(iscl::ReadU64(shortBody, SIZE_MAX - 2, &v64));
}

TEST(IsclPacket, BodiesOfTheTable) {
  std::vector<uint8_t> wrongId = iscl::LineCheckBody(4096);
  // Index 15 is the last character of the identifier.
  wrongId[15] = '1';
  const auto view = [](const std::vector<uint8_t>& data) {
    return iscl::Packet{0, 0, static_cast<uint32_t>(data.size()), data.data()};
  };
  uint32_t block = 0;
  EXPECT_EQ(iscl::ReadLineCheck(view(wrongId), &block), DICOM_ERROR_ISCL_PROTOCOL_ID);
  EXPECT_EQ(iscl::ReadLineCheck(view(iscl::LineCheckRefusalBody()), &block), DICOM_ERROR_ISCL_LENGTH);
  // A 5-byte body reports the identifier error, not a length error.
  EXPECT_EQ(iscl::ReadLineCheck(view(Bytes("MEDIS")), &block), DICOM_ERROR_ISCL_PROTOCOL_ID);

  const std::vector<uint8_t> auth = Bytes("station-7");
  const std::vector<uint8_t> request = iscl::AuthRequestBody(0, 3, auth.data(), auth.size());
  iscl::AuthRequest read;
  ASSERT_EQ(iscl::ReadAuthRequest(view(request), &read), DICOM_SUCCESS);
  EXPECT_EQ(read.algorithm, 0u);
  EXPECT_EQ(read.keyIndex, 3u);
  EXPECT_EQ(read.authData, auth);
  // 137 bytes is one more than the 136 that MaxDataLength gives for kAuthRequest below, which is 8
  // fixed bytes plus up to 128 bytes of authentication data.
  const std::vector<uint8_t> tooMuch(8 + 129, 1);
  EXPECT_EQ(iscl::ReadAuthRequest(view(tooMuch), &read), DICOM_ERROR_ISCL_LENGTH);
  EXPECT_EQ(iscl::ReadAuthRequest(view(Hex("00000000")), &read), DICOM_ERROR_ISCL_LENGTH);

  // Each of the four fields is a 32-bit little-endian value: 4626 = 0x1212, 16 = 0x10, 5185 =
  // 0x1441, 4096 = 0x1000, matching the expected hex.
  const iscl::TransmitRequest t{4626, 16, 5185, 4096};
  const std::vector<uint8_t> tBody = iscl::TransmitRequestBody(t);
  EXPECT_EQ(tBody, Hex("12120000" "10000000" "41140000" "00100000"));
  iscl::TransmitRequest back;
  ASSERT_EQ(iscl::ReadTransmitRequest(view(tBody), &back), DICOM_SUCCESS);
  EXPECT_EQ(back.encryption, 4626u);
  EXPECT_EQ(back.keyIndex, 16u);
  EXPECT_EQ(back.signing, 5185u);
  EXPECT_EQ(back.length, 4096u);
  // A body holding only the first two fields gives a length error.
  EXPECT_EQ(iscl::ReadTransmitRequest(view(Hex("1212000010000000")), &back), DICOM_ERROR_ISCL_LENGTH);

  // Every fixed-size packet of the table is bounded by its own size.
  EXPECT_EQ(iscl::MaxDataLength(iscl::kMessageBlock, 8160, 1 << 20), 8160u);
  EXPECT_EQ(iscl::MaxDataLength(iscl::kThrough, 8160, 1 << 20), 1u << 20);
  EXPECT_EQ(iscl::MaxDataLength(iscl::kAuthRequest, 8160, 1 << 20), 136u);
  EXPECT_EQ(iscl::MaxDataLength(iscl::kAuthPass2, 8160, 1 << 20), 16u);
  EXPECT_EQ(iscl::MaxDataLength(iscl::kMessageCode, 8160, 1 << 20), 24u);
  EXPECT_EQ(iscl::MaxDataLength(iscl::kAuthComplete, 8160, 1 << 20), 0u);
}

}  // namespace
