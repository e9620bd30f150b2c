// Cutting a set into P-DATA-TF PDUs a send buffer at a time.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dataset/byte_order.h"
#include "network/pdata_source.h"

namespace {

using zd::net::PDataSource;
using zd::net::PduEnd;

std::unique_ptr<zd::detail::EncodedSet> SetOf(const std::vector<uint8_t>& bytes) {
  auto set = std::make_unique<zd::detail::EncodedSet>(nullptr);
  set->Literal()->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  set->CloseLiteral();
  return set;
}

struct Pdu {
  uint32_t length;  // of the data
  uint8_t id, control;
  std::vector<uint8_t> data;
};

// Drains the source; checks each reported end against the stream and
// parses the PDUs back.
std::vector<Pdu> Drain(PDataSource& source) {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> buffer(source.Capacity());
  std::vector<PduEnd> ends;
  std::vector<uint32_t> reportedEnds;
  while (!source.Done()) {
    uint32_t used = 0;
    EXPECT_TRUE(source.Fill(buffer.data(), &used, &ends));
    EXPECT_GT(used, 0u);
    EXPECT_LE(used, source.Capacity());
    for (const PduEnd& e : ends) {
      reportedEnds.push_back(static_cast<uint32_t>(stream.size()) + e.end);
      if (e.start != zd::net::kNoStart) {
        EXPECT_EQ(e.end - e.start, e.length);
      }
    }
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + used);
  }
  EXPECT_EQ(stream.size(), source.TotalBytes());
  std::vector<Pdu> pdus;
  std::vector<uint32_t> parsedEnds;
  for (size_t at = 0; at + 12 <= stream.size();) {
    EXPECT_EQ(stream[at], 0x04);
    const uint32_t length = zd::Load32BE(&stream[at + 2]);
    EXPECT_EQ(zd::Load32BE(&stream[at + 6]), length - 4);
    Pdu p{length - 6, stream[at + 10], stream[at + 11], {}};
    p.data.assign(stream.begin() + at + 12, stream.begin() + at + 6 + length);
    pdus.push_back(p);
    at += 6 + length;
    parsedEnds.push_back(static_cast<uint32_t>(at));
  }
  EXPECT_EQ(reportedEnds, parsedEnds);
  return pdus;
}

TEST(PDataSource, CutsBytesIntoPdusOfThePeersMaximum) {
  std::vector<uint8_t> bytes(40000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  struct Case {
    uint32_t capacity;
    const char* name;
  };
  // Buffers holding several PDUs, about one, and less than one.
  for (const Case c : {Case{1u << 20, "roomy"}, Case{16390, "one PDU"}, Case{5000, "parts of PDUs"}}) {
    SCOPED_TRACE(c.name);
    // A maximum length of 16384 leaves 16378 bytes of the set per PDU.
    PDataSource source(SetOf(bytes), 3, false, 16384 - 6, c.capacity);
    const std::vector<Pdu> pdus = Drain(source);
    ASSERT_EQ(pdus.size(), 3u);
    EXPECT_EQ(pdus[0].length, 16378u);
    EXPECT_EQ(pdus[1].length, 16378u);
    EXPECT_EQ(pdus[2].length, 7244u);
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < pdus.size(); ++i) {
      EXPECT_EQ(pdus[i].id, 3);
      EXPECT_EQ(pdus[i].control, i + 1 == pdus.size() ? 0x02 : 0x00);  // data set; last on the last
      joined.insert(joined.end(), pdus[i].data.begin(), pdus[i].data.end());
    }
    EXPECT_EQ(joined, bytes);
  }
}

TEST(PDataSource, NoMaximumSendsOnePduAndCommandsAreMarked) {
  const std::vector<uint8_t> bytes(100, 0xAB);
  PDataSource source(SetOf(bytes), 1, true, 100, 1u << 20);
  EXPECT_EQ(source.Capacity(), 112u);  // no bigger than the set needs
  const std::vector<Pdu> pdus = Drain(source);
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(pdus[0].control, 0x03);
  EXPECT_EQ(pdus[0].data, bytes);
}

}  // namespace
