// network/iscl_crypto.h: the ciphers of the secure link: DES in CBC mode
// with a chaining value carried between messages, 0x80 padding, MD5 and a
// DES CBC-MAC, plus default challenge and answer operations.
//
//   uint8_t key[8];
//   iscl::KeyBytes(0x0123456789ABCDEFull, key);     // least significant byte first
//   std::vector<uint8_t> text = iscl::Pad(plain, n); // multiple of 8
//   iscl::DesCbcEncrypt(key, chain, text.data(), text.size(), text.data());
//
// DES lives in OpenSSL's legacy provider, which is loaded into a private
// library context used by nothing else; the process's default context is
// left alone. Every call fails cleanly (false or a nonzero code) when that
// provider cannot be loaded.
#ifndef ZDICOM_NETWORK_ISCL_CRYPTO_H
#define ZDICOM_NETWORK_ISCL_CRYPTO_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zd::net::iscl {

inline constexpr size_t kDesBlock = 8;
inline constexpr size_t kMd5Size = 16;

// True when DES and MD5 can be used.
bool CryptoAvailable();

// The link's 64-bit keys and numbers travel as bytes least significant first.
void KeyBytes(uint64_t value, uint8_t out[8]);
uint64_t FromBytes(const uint8_t in[8]);

// One 0x80 byte then zeros up to a multiple of 8; at least one byte is added.
inline size_t PaddedLength(size_t length) { return (length / kDesBlock + 1) * kDesBlock; }
std::vector<uint8_t> Pad(const uint8_t* data, size_t length);
// The length before padding, or false when the padding is malformed.
bool Unpad(const uint8_t* data, size_t length, size_t* plainLength);

// `length` is a multiple of 8; `chain` is the running chaining value, read
// and updated. `in` and `out` may be the same buffer.
bool DesCbcEncrypt(const uint8_t key[8], uint8_t chain[8], const uint8_t* in, size_t length, uint8_t* out);
bool DesCbcDecrypt(const uint8_t key[8], uint8_t chain[8], const uint8_t* in, size_t length, uint8_t* out);
bool DesEcbBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);
bool Md5(const uint8_t* data, size_t length, uint8_t out[kMd5Size]);
// CBC-MAC: DES-CBC from a zero chaining value over the padded message; the
// last cipher block is the code.
bool DesMac(const uint8_t key[8], const uint8_t* data, size_t length, uint8_t out[kDesBlock]);

// Comparison whose time does not depend on where the bytes differ.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length);
// Clears key material so that it does not linger in freed memory.
void Wipe(void* data, size_t length);

// Default challenge and answer operations, so that two endpoints sharing a
// key authenticate without callbacks. Each returns 0 on success.
// A challenge is 8 random bytes (the key is not needed to make one).
int32_t DefaultChallenge(uint64_t* challenge, uint64_t key);
// The answer is the challenge enciphered under the key with DES.
int32_t DefaultAnswer(uint64_t challenge, uint64_t* answer, uint64_t key);
// Recomputes the answer and compares in constant time.
int32_t DefaultCheck(uint64_t challenge, uint64_t answer, uint64_t key);

}  // namespace zd::net::iscl

#endif
