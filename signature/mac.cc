// signature/mac.cc: element choice and the MAC byte stream.
#include "signature/mac.h"

#include <zdicom/signature.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "dataset/byte_order.h"
#include "dataset/element_rules.h"
#include "dictionary/generated/default_tables.h"

namespace zd::signature {

namespace {

// IsEligible refuses this tag along with padding, delimiters and group lengths; mac.h lists it as
// Length to End.
constexpr uint32_t kLengthToEnd = 0x00080001u;
constexpr size_t kChunk = 64 * 1024;
// Deeper nesting than the writer accepts is refused here as well.
constexpr uint32_t kMaxDepth = 4096;

// Undefined length is what marks an element as holding children here. A sequence or item stored
// with a defined length is treated as a plain value.
bool IsContainer(const DICOMELEMENT* e) { return e->length == UNDEFINED_LENGTH; }

// Walks every child of e, at any depth, looking for a UN VR. Past kMaxDepth levels it answers
// true, so a tree too deep to scan counts as holding UN and is left unsigned instead of being
// scanned without bound.
bool HoldsUn(ZDicomDS& ds, DICOMELEMENT* e, uint32_t depth) {
  if (depth > kMaxDepth) return true;
  for (DICOMELEMENT* c = ds.GetChildElement(e, true); c != nullptr; c = ds.GetNextElement(c, true, true)) {
    if (c->vr == VR_UN || HoldsUn(ds, c, depth + 1)) return true;
  }
  return false;
}

// The top-level tags of the named modules of the default IOD table, read
// from its static rows: the process-wide table an application may have
// edited is neither consulted nor rebuilt.
std::vector<uint32_t> ModuleTags(std::initializer_list<std::string_view> modules) {
  std::vector<uint32_t> tags;
  // Rows of type 1 are matched by name against modules. The rows after such a row with a greater
  // level belong to it, and the type 2 rows among them give the collected codes.
  for (size_t i = 0; i < zd::dict::kDefaultIodCount; ++i) {
    const zd::dict::IodRow& row = zd::dict::kDefaultIodRows[i];
    if (row.type != 1) continue;
    const std::string_view name = zd::dict::IodText(row.name);
    if (std::find(modules.begin(), modules.end(), name) == modules.end()) continue;
    // Element rows deeper than an element row are its sequence's content.
    uint32_t insideElementAt = 0xFFFFFFFFu;
    // The scan stops at the first row whose level is not above the module row's level, that is, at
    // the next module.
    for (size_t j = i + 1; j < zd::dict::kDefaultIodCount && zd::dict::kDefaultIodRows[j].level > row.level; ++j) {
      const zd::dict::IodRow& r = zd::dict::kDefaultIodRows[j];
      // insideElementAt holds the level of the element row whose nested rows are being skipped, or
      // the 0xFFFFFFFF sentinel for none. Example: under a module at level 1, element A at level 2
      // is kept and sets 2, its rows at level 3 are skipped, and element B at level 2 resets the
      // sentinel and is kept.
      if (r.level <= insideElementAt) insideElementAt = 0xFFFFFFFFu;
      if (insideElementAt != 0xFFFFFFFFu) continue;
      if (r.type == 2) {
        tags.push_back(r.code);
        insideElementAt = r.level;
      }
    }
  }
  // A tag shared by several chosen modules appears once, and the sorted order is what makes the
  // binary_search in ChooseTags valid.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

// Each list is built once, on the first call, as a function-local static. Profile codes other than
// the two RSA ones get the empty list, so ChooseTags then adds nothing by profile.
const std::vector<uint32_t>& ProfileTags(uint16_t profile) {
  static const std::vector<uint32_t> creator = [] {
    std::vector<uint32_t> t = ModuleTags({"General Equipment", "Overlay Plane", "Curve", "Graphic Annotation",
                                          "General Image", "Image Pixel", "SR Document General",
                                          "SR Document Content", "Waveform", "Waveform Annotation"});
    // Fixed top-level tags are added to the module tags, then the list is sorted and deduplicated
    // again because they may repeat module tags.
    t.insert(t.end(), {0x00080016u, 0x00080018u, 0x00080012u, 0x00080013u, 0x0020000Du, 0x0020000Eu});
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
  }();
  static const std::vector<uint32_t> authorization = [] {
    std::vector<uint32_t> t = ModuleTags({"Overlay Plane", "Curve", "Graphic Annotation", "General Image",
                                          "Image Pixel", "SR Document General", "SR Document Content",
                                          "Waveform", "Waveform Annotation"});
    t.insert(t.end(), {0x00080016u, 0x00080018u, 0x0020000Du, 0x0020000Eu});
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
  }();
  static const std::vector<uint32_t> none;
  if (profile == SECURITY_PROFILE_CREATOR_RSA) return creator;
  if (profile == SECURITY_PROFILE_AUTHORIZATION_RSA) return authorization;
  return none;
}

}  // namespace

// A null item stands for the data set's top level.
DICOMELEMENT* FirstAt(ZDicomDS& ds, DICOMELEMENT* item) {
  return item == nullptr ? ds.GetFirstElement(nullptr, true, true) : ds.GetChildElement(item, true);
}

DICOMELEMENT* NextAt(ZDicomDS& ds, DICOMELEMENT* element) { return ds.GetNextElement(element, true, true); }

// Only the given level is scanned, linearly, so a nested element with the same tag is never
// returned.
DICOMELEMENT* FindAt(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag) {
  for (DICOMELEMENT* e = FirstAt(ds, item); e != nullptr; e = NextAt(ds, e)) {
    if (e->tag == tag) return e;
  }
  return nullptr;
}

bool IsEligible(ZDicomDS& ds, DICOMELEMENT* e) {
  const uint32_t tag = e->tag;
  const uint32_t group = tag >> 16;
  if (tag == TAG_TRAILING_PADDING || tag == TAG_ITEM_DELIMITATION || tag == TAG_ITEM ||
      tag == TAG_SEQUENCE_DELIMITATION || tag == kLengthToEnd || tag == TAG_MAC_PARAMETERS_SEQUENCE)
    return false;
  // (tag & 0xFFFF) == 0 excludes group length elements, whatever their group.
  if ((tag & 0xFFFFu) == 0 || group < 0x0008 || group == 0xFFFA || e->vr == VR_UN) return false;
  // Only containers are searched for nested UN; a plain value's own VR was already checked above.
  return !(IsContainer(e) && HoldsUn(ds, e, 0));
}

std::vector<uint32_t> ChooseTags(ZDicomDS& ds, DICOMELEMENT* item, uint16_t profile, const uint32_t* tags,
                                 uint32_t count) {
  std::vector<uint32_t> chosen;
  const std::vector<uint32_t>& required = ProfileTags(profile);
  // A null list and a zero count both mean no caller list. In that case every eligible element
  // passes byCaller.
  const bool listed = tags != nullptr && count != 0;
  for (DICOMELEMENT* e = FirstAt(ds, item); e != nullptr; e = NextAt(ds, e)) {
    if (!IsEligible(ds, e)) continue;
    const bool byProfile = std::binary_search(required.begin(), required.end(), e->tag);
    const bool byCaller = !listed || std::find(tags, tags + count, e->tag) != tags + count;
    // Profile tags are chosen even when the caller listed others. A profile tag that is absent
    // from the level is not chosen, since only elements that are present get visited.
    if (byProfile || byCaller) chosen.push_back(e->tag);
  }
  // Sorting gives the ascending order the MAC stream uses, and unique drops a tag the level holds
  // twice.
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

void MacEncoder::Put(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Buffered bytes are flushed first whenever the new piece would overflow, so bytes reach the
  // digest in the order they were put. Example: 65530 buffered plus 8 is 65538 > 65536, so the
  // 65530 go out and the 8 start a fresh buffer.
  if (buffer_.size() + length > kChunk) Flush();
  // A piece of a whole chunk or more bypasses the buffer. The check above has already emptied the
  // buffer, so order is kept.
  if (length >= kChunk) {
    digest_.Update(p, length);
    return;
  }
  buffer_.insert(buffer_.end(), p, p + length);
}

// The destructor also runs this, so bytes still buffered reach the digest when the encoder leaves
// scope.
void MacEncoder::Flush() {
  digest_.Update(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void MacEncoder::Put16(uint16_t value) {
  uint8_t b[2];
  // Integers take the MAC syntax's byte order from form_, not the host's.
  zd::Store16(b, value, form_.little);
  Put(b, 2);
}

void MacEncoder::Put32(uint32_t value) {
  uint8_t b[4];
  zd::Store32(b, value, form_.little);
  Put(b, 4);
}

void MacEncoder::PutTag(uint32_t tag) {
  // Group first, then element, each as its own 16-bit value in the stream's byte order.
  Put16(static_cast<uint16_t>(tag >> 16));
  Put16(static_cast<uint16_t>(tag));
}

// The value in the MAC syntax's byte order, a chunk at a time.
bool MacEncoder::PutValue(DICOMELEMENT* e) {
  // An empty value adds nothing after its header.
  if (e->length == 0) return true;
  const unsigned unit = zd::SwapUnitOf(e->vr);
  // A swap is needed only for multi-byte units, and only when the stream's byte order differs from
  // the host's. Bytes read from the data set are taken to be in host order.
  const bool swap = unit > 1 && form_.little != zd::kHostLittleEndian;
  // Whole units per chunk, so that a swap never splits one.
  const uint32_t step = static_cast<uint32_t>(kChunk - kChunk % 8);
  std::vector<uint8_t> chunk(std::min<uint32_t>(e->length, step));
  for (uint32_t at = 0; at < e->length;) {
    const uint32_t n = std::min<uint32_t>(e->length - at, step);
    // A read that returns zero fails the whole MAC.
    if (ds_.GetBinaryValue(e, chunk.data(), at, n) == 0) return false;
    if (swap) zd::SwapUnits(chunk.data(), n, unit);
    // The buffer is emptied before the value bytes are digested directly, so the header put before
    // them comes first.
    Flush();
    digest_.Update(chunk.data(), n);
    at += n;
  }
  return true;
}

bool MacEncoder::Feed(DICOMELEMENT* element) { return FeedDepth(element, 0); }

bool MacEncoder::FeedDepth(DICOMELEMENT* e, uint32_t depth) {
  // Nesting past kMaxDepth fails the feed like an unreadable value, which bounds the recursion.
  if (depth > kMaxDepth) return false;
  PutTag(e->tag);
  if (!IsContainer(e)) {
    uint16_t vr = e->vr;
    if (form_.explicitVr) {
      // As the writer does: a value too long for a short header goes out as UN.
      if (!zd::HasLongHeader(vr) && e->length > 0xFFFF) vr = VR_UN;
      // The VR's two letters, with the first letter taken from the high byte.
      const uint8_t letters[2] = {static_cast<uint8_t>(vr >> 8), static_cast<uint8_t>(vr)};
      Put(letters, 2);
      if (zd::HasLongHeader(vr)) {
        Put16(0);
        Put32(e->length);
      } else {
        Put16(static_cast<uint16_t>(e->length));
      }
    } else {
      // With implicit VR, a 32-bit length follows the tag directly.
      Put32(e->length);
    }
    return PutValue(e);
  }
  if (form_.explicitVr) {
    // A container keeps its own VR only when it is pixel data; every other container is coded as
    // SQ. Two zero bytes follow, and no length.
    const uint16_t vr = e->tag == TAG_PIXEL_DATA ? e->vr : VR_SQ;
    const uint8_t header[4] = {static_cast<uint8_t>(vr >> 8), static_cast<uint8_t>(vr), 0, 0};
    Put(header, 4);
  }
  for (DICOMELEMENT* item = ds_.GetChildElement(e, true); item != nullptr; item = ds_.GetNextElement(item, true, true)) {
    // Only item children are fed; anything else under the container is skipped.
    if (item->tag != TAG_ITEM) continue;
    PutTag(TAG_ITEM);
    // An undefined-length item is a sequence item, and its eligible elements are fed recursively.
    // A defined-length item is a pixel data fragment, and its bytes go out as a value.
    if (IsContainer(item)) {
      for (DICOMELEMENT* c = ds_.GetChildElement(item, true); c != nullptr; c = ds_.GetNextElement(c, true, true)) {
        if (IsEligible(ds_, c) && !FeedDepth(c, depth + 1)) return false;
      }
    } else {
      if (form_.fragmentLength) Put32(item->length);
      if (!PutValue(item)) return false;
    }
  }
  // No Item Delimitation follows an item; only the container is closed, by the Sequence
  // Delimitation tag.
  PutTag(TAG_SEQUENCE_DELIMITATION);
  if (form_.delimiterLength) Put32(0);
  return true;
}

}  // namespace zd::signature
