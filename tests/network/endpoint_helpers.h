// tests/network/endpoint_helpers.h: what the endpoint tests on loopback share.
#ifndef ZDICOM_TESTS_NETWORK_ENDPOINT_HELPERS_H
#define ZDICOM_TESTS_NETWORK_ENDPOINT_HELPERS_H

#include <zdicom/errors.h>
#include <zdicom/net.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zd_test {

// A new empty folder "<prefix>-<random>" in the system's temporary directory.
inline std::filesystem::path NewScratchFolder(const std::string& prefix) {
  std::random_device random;
  for (;;) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

// Runs this thread's event loop until `done`; false after `timeoutMs`.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ZDicomNet::ProcessMessages(20);
  }
  return true;
}

// A PDU of `type` around `body`.
inline std::vector<uint8_t> Pdu(uint8_t type, const std::string& body) {
  std::vector<uint8_t> pdu(6 + body.size());
  const uint32_t n = static_cast<uint32_t>(body.size());
  pdu[0] = type;
  for (int i = 0; i < 4; ++i) pdu[2 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::memcpy(pdu.data() + 6, body.data(), body.size());
  return pdu;
}

inline uint32_t ListeningPort(ZDicomNet& server) {
  uint32_t port = 0;
  char address[64];
  EXPECT_EQ(server.GetHostInfo(address, &port), DICOM_SUCCESS);
  return port;
}

}  // namespace zd_test

#endif
