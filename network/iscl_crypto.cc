// network/iscl_crypto.cc: DES, MD5 and the default challenge operations.
#include "network/iscl_crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <zdicom/errors.h>

#include <algorithm>
#include <cstring>

namespace zd::net::iscl {
namespace {

// The legacy provider (for DES) in a library context of our own, so that the
// rest of the process never gets the legacy algorithms by accident. Loaded
// once and kept for the life of the process: OpenSSL's exit handler must not
// find it half freed.
struct Suite {
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* desCbc = nullptr;
  EVP_CIPHER* desEcb = nullptr;
  EVP_MD* md5 = nullptr;
  bool ok = false;

  Suite() {
    context = OSSL_LIB_CTX_new();
    if (context == nullptr || OSSL_PROVIDER_load(context, "legacy") == nullptr ||
        OSSL_PROVIDER_load(context, "default") == nullptr) {
      ERR_clear_error();
      return;
    }
    desCbc = EVP_CIPHER_fetch(context, "DES-CBC", nullptr);
    desEcb = EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
    md5 = EVP_MD_fetch(context, "MD5", nullptr);
    ok = desCbc != nullptr && desEcb != nullptr && md5 != nullptr;
    ERR_clear_error();
  }
};

const Suite& Ciphers() {
  static const Suite* suite = new Suite();
  return *suite;
}

// One pass of a cipher without padding; `length` is a multiple of 8.
bool Run(const EVP_CIPHER* cipher, bool encrypt, const uint8_t key[8], const uint8_t* iv, const uint8_t* in,
         size_t length, uint8_t* out) {
  // A null cipher here means the Suite failed to fetch it, so every DES call then returns false
  // instead of running.
  if (cipher == nullptr || length % kDesBlock != 0) return false;
  // Zero length succeeds at once without creating a context, and `out` is left untouched.
  if (length == 0) return true;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  // Padding is switched off so the output is exactly as long as the input; otherwise encryption
  // would add a whole extra block.
  bool ok = EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  // EVP takes int lengths: go in slices for very large messages.
  size_t done = 0;
  while (ok && done < length) {
    // The slice size of 1 GiB is a multiple of 8, so each slice stays whole blocks and the CBC
    // state carries across updates in the same context; a 3 GiB message goes in three slices.
    const size_t slice = std::min<size_t>(length - done, size_t{1} << 30);
    int written = 0;
    ok = EVP_CipherUpdate(ctx, out + done, &written, in + done, static_cast<int>(slice)) == 1 &&
         static_cast<size_t>(written) == slice;
    done += slice;
  }
  int tail = 0;
  // The input is block aligned, so the final call must add nothing; a nonzero tail is treated as
  // failure.
  ok = ok && EVP_CipherFinal_ex(ctx, out + done, &tail) == 1 && tail == 0;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace

bool CryptoAvailable() { return Ciphers().ok; }

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length) { return CRYPTO_memcmp(a, b, length) == 0; }

void Wipe(void* data, size_t length) { OPENSSL_cleanse(data, length); }

void KeyBytes(uint64_t value, uint8_t out[8]) {
  // Least significant byte first: 0x0123456789ABCDEF gives out[0] = 0xEF up to out[7] = 0x01.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t FromBytes(const uint8_t in[8]) {
  uint64_t value = 0;
  // Reads from out[7] down so that it inverts KeyBytes exactly.
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

std::vector<uint8_t> Pad(const uint8_t* data, size_t length) {
  // PaddedLength is always greater than `length`, so out[length] is in range: 5 bytes give 8 with
  // the marker at [5], and 8 bytes give 16 with the marker at [8].
  std::vector<uint8_t> out(PaddedLength(length), 0);
  // The copy is skipped for an empty message, so `data` may then be null.
  if (length != 0) std::memcpy(out.data(), data, length);
  out[length] = 0x80;
  return out;
}

bool Unpad(const uint8_t* data, size_t length, size_t* plainLength) {
  if (length == 0 || length % kDesBlock != 0) return false;
  // The marker sits in the last block, followed by zeros only.
  for (size_t i = length; i-- > length - kDesBlock;) {
    if (data[i] == 0x80) {
      *plainLength = i;
      return true;
    }
    if (data[i] != 0) return false;
  }
  // An all-zero last block has no marker and is rejected.
  return false;
}

bool DesCbcEncrypt(const uint8_t key[8], uint8_t chain[8], const uint8_t* in, size_t length, uint8_t* out) {
  if (!Run(Ciphers().desCbc, true, key, chain, in, length, out)) return false;
  // In CBC the next chaining value is the last cipher block; it is read from `out` after the run,
  // which stays correct when `in` and `out` are the same buffer.
  if (length != 0) std::memcpy(chain, out + length - kDesBlock, kDesBlock);
  return true;
}

bool DesCbcDecrypt(const uint8_t key[8], uint8_t chain[8], const uint8_t* in, size_t length, uint8_t* out) {
  // An empty message leaves the chaining value unchanged.
  if (length == 0) return true;
  if (length % kDesBlock != 0) return false;
  uint8_t last[kDesBlock];
  // The last cipher block is saved first because in-place decryption overwrites it, and it becomes
  // the next chaining value.
  std::memcpy(last, in + length - kDesBlock, kDesBlock);
  if (!Run(Ciphers().desCbc, false, key, chain, in, length, out)) return false;
  std::memcpy(chain, last, kDesBlock);
  return true;
}

bool DesEcbBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
  // A single ECB block needs no IV; DefaultAnswer uses it to encipher a challenge.
  return Run(Ciphers().desEcb, true, key, nullptr, in, kDesBlock, out);
}

bool Md5(const uint8_t* data, size_t length, uint8_t out[kMd5Size]) {
  const EVP_MD* md = Ciphers().md5;
  unsigned int size = 0;
  // EVP_Digest always gets a valid pointer, even for an empty message, which hashes to the MD5 of
  // zero bytes.
  static const uint8_t kNothing = 0;
  if (md == nullptr ||
      EVP_Digest(length != 0 ? data : &kNothing, length, out, &size, md, nullptr) != 1 || size != kMd5Size) {
    ERR_clear_error();
    return false;
  }
  return true;
}

bool DesMac(const uint8_t key[8], const uint8_t* data, size_t length, uint8_t out[kDesBlock]) {
  // Pad always adds at least one byte, so the encryption below always runs and moves `chain`.
  std::vector<uint8_t> text = Pad(data, length);
  uint8_t chain[kDesBlock] = {};
  // Encrypts in place; afterwards `chain` holds the last cipher block, which is the code.
  const bool ok = DesCbcEncrypt(key, chain, text.data(), text.size(), text.data());
  if (ok) std::memcpy(out, chain, kDesBlock);
  OPENSSL_cleanse(text.data(), text.size());
  return ok;
}

// The key parameter is unused; only the random bytes matter.
int32_t DefaultChallenge(uint64_t* challenge, uint64_t /*key*/) {
  if (challenge == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  uint8_t bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    ERR_clear_error();
    return DICOM_ERROR_ISCL_CHALLENGE;
  }
  *challenge = FromBytes(bytes);
  return DICOM_SUCCESS;
}

int32_t DefaultAnswer(uint64_t challenge, uint64_t* answer, uint64_t key) {
  if (answer == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  uint8_t keyBytes[8], in[8], out[8];
  // Key and challenge both become bytes least significant first, so answer = DES-ECB(key,
  // challenge) read back the same way.
  KeyBytes(key, keyBytes);
  KeyBytes(challenge, in);
  const bool ok = DesEcbBlock(keyBytes, in, out);
  // The key bytes are cleared whether or not encryption succeeded.
  OPENSSL_cleanse(keyBytes, sizeof keyBytes);
  if (!ok) return DICOM_ERROR_ISCL_CHALLENGE;
  *answer = FromBytes(out);
  return DICOM_SUCCESS;
}

int32_t DefaultCheck(uint64_t challenge, uint64_t answer, uint64_t key) {
  uint64_t expected = 0;
  // Failing to compute the expected answer is reported as a failed challenge, not as a separate
  // error.
  if (DefaultAnswer(challenge, &expected, key) != DICOM_SUCCESS) return DICOM_ERROR_ISCL_CHALLENGE;
  uint8_t a[8], b[8];
  // Both values are compared as bytes with CRYPTO_memcmp, so the time taken does not show where
  // they differ.
  KeyBytes(expected, a);
  KeyBytes(answer, b);
  return CRYPTO_memcmp(a, b, sizeof a) == 0 ? DICOM_SUCCESS : DICOM_ERROR_ISCL_CHALLENGE;
}

}  // namespace zd::net::iscl
