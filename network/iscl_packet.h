// network/iscl_packet.h: the secure link's packets: a 32-byte header
// (reserved, code, data length, status, 16 reserved bytes; little-endian
// 32-bit fields) followed by the data, built and read with bounds checks.
//
//   std::vector<uint8_t> p = iscl::BuildPacket(iscl::kLineCheckRequest, iscl::kStatusOk,
//                                              iscl::LineCheckBody(8160));
//   iscl::Packet view;
//   if (iscl::ParsePacket(p.data(), p.size(), &view)) ... view.code, view.data ...
#ifndef ZDICOM_NETWORK_ISCL_PACKET_H
#define ZDICOM_NETWORK_ISCL_PACKET_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zd::net::iscl {

inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusRefused = 0xFFFFFFFFu;
inline constexpr uint8_t kProtocolId[16] = {'M', 'E', 'D', 'I', 'S', '-', 'I', 'S',
                                            'C', 'L', ' ', 'V', '1', '.', '0', '0'};
inline constexpr uint32_t kMaxAuthData = 128;

// Packet codes.
inline constexpr uint32_t kLineCheckRequest = 0x110001;
inline constexpr uint32_t kLineCheckResponse = 0x110003;
inline constexpr uint32_t kAuthRequest = 0x120001;
inline constexpr uint32_t kAuthResponse = 0x120003;
inline constexpr uint32_t kAuthPass1 = 0x130002;
inline constexpr uint32_t kAuthPass2 = 0x140002;
inline constexpr uint32_t kAuthPass3 = 0x150002;
inline constexpr uint32_t kAuthComplete = 0x160002;
inline constexpr uint32_t kTransmitRequest = 0x200001;
inline constexpr uint32_t kTransmitResponse = 0x200003;
inline constexpr uint32_t kRandomRequest = 0x210001;
inline constexpr uint32_t kRandomResponse = 0x210003;
inline constexpr uint32_t kMessageBlock = 0x200002;
inline constexpr uint32_t kMessageCode = 0x230002;
inline constexpr uint32_t kThrough = 0x260002;
inline constexpr uint32_t kDisconnectRequest = 0xFF0001;
inline constexpr uint32_t kDisconnectResponse = 0xFF0003;
inline constexpr uint32_t kLineReset = 0xABCDABCDu;

// Algorithm identifiers.
inline constexpr uint32_t kEncryptNone = 0;
inline constexpr uint32_t kEncryptDesCbc = 4626;
inline constexpr uint32_t kSignNone = 0;
inline constexpr uint32_t kSignMd5 = 5185;
inline constexpr uint32_t kSignDesMac = 16385;

// One complete packet; `data` points into the caller's bytes.
struct Packet {
  uint32_t code = 0;
  uint32_t status = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
};

// Reads the header from 32 bytes (the data length is not checked here).
Packet ReadHeader(const uint8_t* header);
// A view of exactly one packet: false unless `size` is 32 + its data length.
bool ParsePacket(const uint8_t* bytes, size_t size, Packet* out);
// The most data a packet of `code` may carry: the block length for message
// blocks, the message length for through-mode data, the packet table's
// sizes for the rest (unknown codes: a small allowance so they can be
// reported as unexpected rather than as oversized).
uint64_t MaxDataLength(uint32_t code, uint32_t blockLength, uint32_t messageLength);

std::vector<uint8_t> BuildPacket(uint32_t code, uint32_t status, const uint8_t* data, size_t length);
inline std::vector<uint8_t> BuildPacket(uint32_t code, uint32_t status, const std::vector<uint8_t>& data) {
  return BuildPacket(code, status, data.data(), data.size());
}
inline std::vector<uint8_t> BuildPacket(uint32_t code, uint32_t status) {
  return BuildPacket(code, status, nullptr, 0);
}

// Bodies.
void AppendU32(std::vector<uint8_t>* body, uint32_t value);
void AppendU64(std::vector<uint8_t>* body, uint64_t value);
// False when the data is too short for the field.
bool ReadU32(const Packet& packet, size_t offset, uint32_t* value);
bool ReadU64(const Packet& packet, size_t offset, uint64_t* value);

// Line connection check: the identifier and a block length (the refusal
// form carries the identifier only).
std::vector<uint8_t> LineCheckBody(uint32_t blockLength);
std::vector<uint8_t> LineCheckRefusalBody();
// 0 with the block length; DICOM_ERROR_ISCL_PROTOCOL_ID for another
// identifier; DICOM_ERROR_ISCL_LENGTH for a body that is not 20 bytes.
int32_t ReadLineCheck(const Packet& packet, uint32_t* blockLength);

struct AuthRequest {
  uint32_t algorithm = 0;
  uint32_t keyIndex = 0;  // 1-based
  std::vector<uint8_t> authData;
};
std::vector<uint8_t> AuthRequestBody(uint32_t algorithm, uint32_t keyIndex, const uint8_t* data, size_t length);
// 0, or DICOM_ERROR_ISCL_LENGTH when short or the data is over 128 bytes.
int32_t ReadAuthRequest(const Packet& packet, AuthRequest* out);

struct TransmitRequest {
  uint32_t encryption = 0;
  uint32_t keyIndex = 0;  // 1-based; 16 for a random session key
  uint32_t signing = 0;
  uint32_t length = 0;  // of the encrypted message
};
std::vector<uint8_t> TransmitRequestBody(const TransmitRequest& request);
// 0, or DICOM_ERROR_ISCL_LENGTH unless the body is 16 bytes.
int32_t ReadTransmitRequest(const Packet& packet, TransmitRequest* out);

}  // namespace zd::net::iscl

#endif
