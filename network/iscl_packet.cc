// network/iscl_packet.cc: building and reading secure-link packets.
#include "network/iscl_packet.h"

#include <zdicom/errors.h>

#include <cstring>

#include "dataset/byte_order.h"

namespace zd::net::iscl {

Packet ReadHeader(const uint8_t* header) {
  Packet p;
  p.code = Load32LE(header + 4);
  p.length = Load32LE(header + 8);
  p.status = Load32LE(header + 12);
  p.data = header + kHeaderSize;
  return p;
}

// Exact-size rule: a packet whose length field says 20 needs exactly 52 bytes, and one byte more
// or less fails. Bytes of a following packet are therefore refused rather than ignored. The
// subtraction cannot wrap because sizes under 32 were rejected first.
bool ParsePacket(const uint8_t* bytes, size_t size, Packet* out) {
  if (bytes == nullptr || size < kHeaderSize) return false;
  const Packet p = ReadHeader(bytes);
  if (size - kHeaderSize != p.length) return false;
  *out = p;
  return true;
}

// Example: a line check may carry 16 + 4 = 20 bytes, and an auth request 8 + 128 = 136.
uint64_t MaxDataLength(uint32_t code, uint32_t blockLength, uint32_t messageLength) {
  switch (code) {
    case kMessageBlock: return blockLength;
    case kThrough: return messageLength;
    case kLineCheckRequest:
    case kLineCheckResponse: return sizeof kProtocolId + 4;
    case kAuthRequest: return 8 + kMaxAuthData;
    case kAuthResponse: return kMaxAuthData;
    case kAuthPass2: return 16;
    case kAuthPass1:
    case kAuthPass3:
    case kRandomRequest: return 8;
    case kTransmitRequest: return 16;
    case kTransmitResponse: return 4;
    case kMessageCode: return 24;  // an MD5 digest, padded and enciphered
    case kAuthComplete:
    case kRandomResponse:
    case kDisconnectRequest:
    case kDisconnectResponse:
    case kLineReset: return 0;
    default: return 256;
  }
}

// The header starts zero-filled, so the reserved first word and the trailing 16 bytes go out as
// zeros. The length field keeps only the low 32 bits of `length`.
std::vector<uint8_t> BuildPacket(uint32_t code, uint32_t status, const uint8_t* data, size_t length) {
  std::vector<uint8_t> packet(kHeaderSize + length, 0);
  Store32LE(packet.data() + 4, code);
  Store32LE(packet.data() + 8, static_cast<uint32_t>(length));
  Store32LE(packet.data() + 12, status);
  if (length != 0) std::memcpy(packet.data() + kHeaderSize, data, length);
  return packet;
}

void AppendU32(std::vector<uint8_t>* body, uint32_t value) {
  uint8_t bytes[4];
  Store32LE(bytes, value);
  body->insert(body->end(), bytes, bytes + 4);
}

void AppendU64(std::vector<uint8_t>* body, uint64_t value) {
  // The low word comes first, so the 64-bit value is little-endian overall, the order ReadU64
  // reassembles.
  AppendU32(body, static_cast<uint32_t>(value));
  AppendU32(body, static_cast<uint32_t>(value >> 32));
}

bool ReadU32(const Packet& packet, size_t offset, uint32_t* value) {
  // Length is checked first so that `packet.length - 4` cannot wrap. For an 8-byte body, offsets 0
  // to 4 pass and 5 fails.
  if (packet.length < 4 || offset > packet.length - 4) return false;
  *value = Load32LE(packet.data + offset);
  return true;
}

bool ReadU64(const Packet& packet, size_t offset, uint64_t* value) {
  uint32_t low = 0, high = 0;
  // The SIZE_MAX test keeps `offset + 4` from wrapping before the second read.
  if (offset > SIZE_MAX - 4 || !ReadU32(packet, offset, &low) || !ReadU32(packet, offset + 4, &high)) return false;
  *value = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

std::vector<uint8_t> LineCheckBody(uint32_t blockLength) {
  // The refusal body, the 16-byte identifier alone, is the prefix. The full body is 20 bytes: the
  // identifier, then the block length.
  std::vector<uint8_t> body = LineCheckRefusalBody();
  AppendU32(&body, blockLength);
  return body;
}

std::vector<uint8_t> LineCheckRefusalBody() {
  return std::vector<uint8_t>(kProtocolId, kProtocolId + sizeof kProtocolId);
}

int32_t ReadLineCheck(const Packet& packet, uint32_t* blockLength) {
  // A body under 16 bytes gives the protocol-identifier error. Any other wrong size, including a
  // 16-byte refusal body, gives the length error.
  if (packet.length != sizeof kProtocolId + 4) {
    // Too short to hold an identifier at all: that is not our protocol.
    return packet.length < sizeof kProtocolId ? DICOM_ERROR_ISCL_PROTOCOL_ID : DICOM_ERROR_ISCL_LENGTH;
  }
  if (std::memcmp(packet.data, kProtocolId, sizeof kProtocolId) != 0) return DICOM_ERROR_ISCL_PROTOCOL_ID;
  *blockLength = Load32LE(packet.data + sizeof kProtocolId);
  return DICOM_SUCCESS;
}

std::vector<uint8_t> AuthRequestBody(uint32_t algorithm, uint32_t keyIndex, const uint8_t* data, size_t length) {
  std::vector<uint8_t> body;
  body.reserve(8 + length);
  AppendU32(&body, algorithm);
  AppendU32(&body, keyIndex);
  if (length != 0) body.insert(body.end(), data, data + length);
  return body;
}

int32_t ReadAuthRequest(const Packet& packet, AuthRequest* out) {
  // `packet.length - 8` is evaluated only after `length >= 8`. Bodies of 8 to 136 bytes pass, and
  // empty auth data is accepted.
  if (packet.length < 8 || packet.length - 8 > kMaxAuthData) return DICOM_ERROR_ISCL_LENGTH;
  out->algorithm = Load32LE(packet.data);
  out->keyIndex = Load32LE(packet.data + 4);
  out->authData.assign(packet.data + 8, packet.data + packet.length);
  return DICOM_SUCCESS;
}

// The field order (encryption, key index, signing, length) must match the offsets 0, 4, 8 and 12
// that ReadTransmitRequest reads.
std::vector<uint8_t> TransmitRequestBody(const TransmitRequest& request) {
  std::vector<uint8_t> body;
  body.reserve(16);
  AppendU32(&body, request.encryption);
  AppendU32(&body, request.keyIndex);
  AppendU32(&body, request.signing);
  AppendU32(&body, request.length);
  return body;
}

int32_t ReadTransmitRequest(const Packet& packet, TransmitRequest* out) {
  if (packet.length != 16) return DICOM_ERROR_ISCL_LENGTH;
  out->encryption = Load32LE(packet.data);
  out->keyIndex = Load32LE(packet.data + 4);
  out->signing = Load32LE(packet.data + 8);
  out->length = Load32LE(packet.data + 12);
  return DICOM_SUCCESS;
}

}  // namespace zd::net::iscl
