// Annotation objects, their geometry and containers, and page blocks.
#include <gtest/gtest.h>
#include <zdicom/annot.h>
#include <zdicom/kernel.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// An object destroyed at the end of the test (unless released).
struct Obj {
  // Owning handle. It stays null when default-constructed or after Release, and then the
  // destructor has nothing to destroy.
  ZANNOBJECT p = nullptr;
  explicit Obj(uint32_t type) { EXPECT_EQ(Z_AnnCreate(type, &p), ZK_SUCCESS); }
  Obj() = default;
  ~Obj() {
    if (p != nullptr) Z_AnnDestroy(p);
  }
  // Hands the handle on without destroying it. Tests use this once a container holds the object or
  // once they destroy it themselves, so the destructor then skips it.
  ZANNOBJECT Release() {
    ZANNOBJECT r = p;
    p = nullptr;
    return r;
  }
};

// Serialises a page and copies the global block into a vector, so the block can be freed at once
// and tests can compare saved output byte for byte. When no block comes back, the vector holds
// size zero bytes.
std::vector<uint8_t> Save(ZANNOBJECT page, const ZANNSAVEOPTIONS* options = nullptr) {
  ZHGLOBAL block = 0;
  uint32_t size = 0;
  EXPECT_EQ(Z_AnnSaveMemory(page, ZANN_FORMAT_PAGE, 0, options, &block, &size), ZK_SUCCESS);
  std::vector<uint8_t> bytes(size);
  if (block != 0) {
    // The block must be exactly the reported size, since the copy below uses size alone.
    EXPECT_EQ(Z_GlobalSize(block), size);
    std::memcpy(bytes.data(), Z_GlobalLock(block), size);
    Z_GlobalUnlock(block);
    Z_GlobalFree(block);
  }
  return bytes;
}

// Loads straight into out->p, so after a failure the caller can check that the handle stayed null.
int32_t Load(const std::vector<uint8_t>& bytes, Obj* out) {
  return Z_AnnLoadMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &out->p);
}

// Everything an object holds, bit for bit, as text.
std::string Describe(ZANNOBJECT o) {
  // Containers recurse into their items in order, so two trees print alike only with the same
  // nesting and order. Other objects print fill mode, points, rectangle and text.
  uint32_t type = 0;
  EXPECT_EQ(Z_AnnGetType(o, &type), ZK_SUCCESS);
  std::string s = "type " + std::to_string(type);
  if (type == ZANN_CONTAINER) {
    uint32_t count = 0;
    Z_AnnGetItemCount(o, &count);
    s += " [";
    for (uint32_t i = 0; i < count; ++i) {
      ZANNOBJECT item = nullptr;
      Z_AnnGetItem(o, i, &item);
      s += Describe(item) + "; ";
    }
    return s + "]";
  }
  // Prints raw bit patterns rather than values, so -0.0 differs from 0.0, and a subnormal or a
  // rounded 1/3 must come back exact to match.
  auto bits = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return std::to_string(u) + " ";
  };
  // Getter results go unchecked: only the values left in these variables matter, and both sides of
  // a comparison run the same calls.
  uint32_t fill = 0, n = 0, len = 0;
  Z_AnnGetFillMode(o, &fill);
  Z_AnnGetPointCount(o, &n);
  std::vector<ZANNPOINT> pts(n);
  Z_AnnGetPoints(o, pts.data(), &n);
  ZANNRECT r{};
  Z_AnnGetRect(o, &r);
  Z_AnnGetTextLen(o, &len);
  // One extra byte for the terminator that GetText writes; appending c_str() keeps only the text
  // before it.
  std::string text(len + 1, '\0');
  Z_AnnGetText(o, text.data(), len + 1);
  s += " fill " + std::to_string(fill) + " points ";
  for (const ZANNPOINT& p : pts) s += bits(p.x) + bits(p.y);
  s += "rect " + bits(r.left) + bits(r.top) + bits(r.right) + bits(r.bottom) + "text " + text.c_str();
  return s;
}

// A page holding one object of every type, with awkward values.
ZANNOBJECT EveryType() {
  // Builds thirteen shapes followed by a nested group; the caller owns the returned page.
  ZANNOBJECT page = nullptr;
  Z_AnnCreate(ZANN_CONTAINER, &page);
  // Negative zero, a value near the top of the range and the smallest subnormal double check that
  // save and load keep every bit.
  const ZANNPOINT two[2] = {{0.1, -0.0}, {1e300, -4.9e-324}};
  // 1.0 / 3 has no exact decimal form, so only an exact binary round trip preserves it.
  const ZANNPOINT many[4] = {{1, 2}, {3.25, 4.5}, {-7, 8}, {9, 1.0 / 3}};
  const ZANNRECT box{10.5, 20.25, -30, 40};
  const uint32_t types[] = {ZANN_LINE,  ZANN_RULER,     ZANN_POINT,     ZANN_FREEHAND,        ZANN_POLYGON,
                            ZANN_POLYLINE, ZANN_FREEHAND_SPLINE, ZANN_CURVE, ZANN_CLOSED_CURVE, ZANN_ELLIPSE,
                            ZANN_RECTANGLE, ZANN_TEXT,    ZANN_TEXT_POINTER};
  uint32_t fill = 0;
  for (uint32_t type : types) {
    ZANNOBJECT o = nullptr;
    EXPECT_EQ(Z_AnnCreate(type, &o), ZK_SUCCESS);
    // The default point count is read before any set below. The four-point branch therefore runs
    // only for types that start with no points; a line, with its two default ends, stays out of
    // it.
    uint32_t n = 0;
    Z_AnnGetPointCount(o, &n);
    if (type == ZANN_LINE || type == ZANN_RULER) {
      EXPECT_EQ(Z_AnnSetPoints(o, two, 2), ZK_SUCCESS);
    }
    // The last entry of many becomes the only point.
    if (type == ZANN_POINT || type == ZANN_TEXT_POINTER) {
      EXPECT_EQ(Z_AnnSetPoints(o, &many[3], 1), ZK_SUCCESS);
    }
    if (n == 0 && type != ZANN_ELLIPSE && type != ZANN_RECTANGLE && type != ZANN_TEXT) {
      EXPECT_EQ(Z_AnnSetPoints(o, many, 4), ZK_SUCCESS) << type;
    }
    // The box's right edge (-30) lies left of its left edge (10.5), an unordered rectangle that
    // the round trip has to reproduce however it is stored.
    if (type == ZANN_ELLIPSE || type == ZANN_RECTANGLE || type == ZANN_TEXT || type == ZANN_TEXT_POINTER) {
      EXPECT_EQ(Z_AnnSetRect(o, &box), ZK_SUCCESS);
    }
    if (type == ZANN_TEXT) {
      EXPECT_EQ(Z_AnnSetText(o, "L\xC3\xA4sion \xE2\x86\x92 5 mm"), ZK_SUCCESS);
    }
    if (type == ZANN_TEXT_POINTER) {
      EXPECT_EQ(Z_AnnSetText(o, "odd"), ZK_SUCCESS);
    }
    // Fill modes cycle 0, 1, 2 across the types; 3 is refused, as the setter test shows.
    EXPECT_EQ(Z_AnnSetFillMode(o, fill++ % 3), ZK_SUCCESS);
    EXPECT_EQ(Z_AnnInsert(page, o, ZANN_APPEND), ZK_SUCCESS);
  }
  // A container inside the page, holding a container and a point.
  ZANNOBJECT group = nullptr, inner = nullptr, dot = nullptr;
  Z_AnnCreate(ZANN_CONTAINER, &group);
  Z_AnnCreate(ZANN_CONTAINER, &inner);
  Z_AnnCreate(ZANN_POINT, &dot);
  EXPECT_EQ(Z_AnnInsert(group, inner, ZANN_APPEND), ZK_SUCCESS);
  // Index 0 puts dot ahead of inner, so the group reads dot then inner, testing insertion order as
  // well as nesting.
  EXPECT_EQ(Z_AnnInsert(group, dot, 0), ZK_SUCCESS);
  // The page ends with fourteen items: the thirteen shapes, then this group.
  EXPECT_EQ(Z_AnnInsert(page, group, ZANN_APPEND), ZK_SUCCESS);
  return page;
}

TEST(AnnObject, CreateRefusesUnknownTypesAndNulls) {
  ZANNOBJECT o = nullptr;
  // Each type value here is refused, and o must stay null through every refusal.
  for (uint32_t type : {0u, 3u, 13u, 26u, 28u, 0xFFFFFFFFu}) EXPECT_EQ(Z_AnnCreate(type, &o), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_AnnCreate(ZANN_LINE, nullptr), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(o, nullptr);
  Obj line(ZANN_LINE);
  // Seeded with 9 so that the 2 must come from the call.
  uint32_t count = 9;
  EXPECT_EQ(Z_AnnGetPointCount(line.p, &count), ZK_SUCCESS);
  EXPECT_EQ(count, 2u);  // a line always has its two ends
}

TEST(AnnObject, SettersRefuseWhatTheTypeDoesNotTake) {
  const ZANNPOINT pts[3] = {{1, 1}, {2, 2}, {3, 3}};
  const ZANNRECT box{0, 0, 1, 1};
  Obj page(ZANN_CONTAINER), line(ZANN_LINE), dot(ZANN_POINT), rect(ZANN_RECTANGLE), text(ZANN_TEXT);
  // A line takes exactly two points and a point exactly one; a rectangle takes none, and a
  // container takes no points, rect or fill mode.
  EXPECT_EQ(Z_AnnSetPoints(line.p, pts, 3), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_AnnSetPoints(dot.p, pts, 2), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_AnnSetPoints(rect.p, pts, 2), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_AnnSetPoints(page.p, pts, 1), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_AnnSetRect(page.p, &box), ZK_ERROR_BAD_PARAMETER);
  // Fill mode 3 is past the 0 to 2 range used in EveryType.
  EXPECT_EQ(Z_AnnSetFillMode(line.p, 3), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_AnnSetFillMode(page.p, 1), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_AnnSetText(line.p, "x"), ZK_ERROR_BAD_PARAMETER);
  // Text is UTF-8: stray continuation bytes, overlong forms and surrogates are refused.
  for (const char* bad : {"\x80", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_EQ(Z_AnnSetText(text.p, bad), ZK_ERROR_BAD_PARAMETER) << bad;
  }
  // After the refused sets the text is still empty, so none of the bad strings was stored.
  uint32_t len = 7;
  EXPECT_EQ(Z_AnnGetTextLen(text.p, &len), ZK_SUCCESS);
  EXPECT_EQ(len, 0u);
  // Reading text of any shape answers empty.
  EXPECT_EQ(Z_AnnGetTextLen(line.p, &len), ZK_SUCCESS);
  EXPECT_EQ(len, 0u);
}

TEST(AnnObject, NonFiniteCoordinatesAreRefusedAtSetTime) {
  // Each non-finite value is tried through every path that writes coordinates: SetPoints, Define
  // and SetRect.
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  Obj poly(ZANN_POLYLINE), rect(ZANN_RECTANGLE);
  const ZANNPOINT good[2] = {{1, 2}, {3, 4}};
  // A valid polyline comes first, so the final check can show that the refusals left its points
  // unchanged.
  ASSERT_EQ(Z_AnnSetPoints(poly.p, good, 2), ZK_SUCCESS);
  for (double v : bad) {
    const ZANNPOINT pts[2] = {{1, 2}, {v, 4}};
    EXPECT_EQ(Z_AnnSetPoints(poly.p, pts, 2), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(Z_AnnDefine(poly.p, &pts[1], ZANN_DEFINE_CONTINUE), ZK_ERROR_BAD_PARAMETER);
    const ZANNRECT r{0, v, 1, 1};
    EXPECT_EQ(Z_AnnSetRect(rect.p, &r), ZK_ERROR_BAD_PARAMETER);
    // A polyline accepts a rect as a scaling target, so this refusal comes from the value, not the
    // type.
    EXPECT_EQ(Z_AnnSetRect(poly.p, &r), ZK_ERROR_BAD_PARAMETER);
  }
  // Scaling that overflows is refused and leaves the points.
  const ZANNRECT wide{-1.7e308, 0, 1.7e308, 1};
  // The target width, 1.7e308 minus -1.7e308, is 3.4e308, which is past the largest finite double
  // and overflows to infinity.
  EXPECT_EQ(Z_AnnSetRect(poly.p, &wide), ZK_ERROR_BAD_PARAMETER);
  ZANNPOINT out[2];
  uint32_t n = 2;
  ASSERT_EQ(Z_AnnGetPoints(poly.p, out, &n), ZK_SUCCESS);
  // The original points come back, not partly scaled ones.
  EXPECT_EQ((std::vector<double>{out[0].x, out[0].y, out[1].x, out[1].y}), (std::vector<double>{1, 2, 3, 4}));
}

TEST(AnnGeometry, RectangleOfPointShapesIsTheirBoundsAndSettingItScales) {
  // Bounds: x spans 2 to 6 and y spans 10 to 30.
  Obj poly(ZANN_POLYLINE);
  const ZANNPOINT pts[3] = {{2, 10}, {6, 30}, {4, 20}};
  ASSERT_EQ(Z_AnnSetPoints(poly.p, pts, 3), ZK_SUCCESS);
  ZANNRECT r{};
  ASSERT_EQ(Z_AnnGetRect(poly.p, &r), ZK_SUCCESS);
  EXPECT_EQ((std::vector<double>{r.left, r.top, r.right, r.bottom}), (std::vector<double>{2, 10, 6, 30}));
  const ZANNRECT target{0, 0, 8, 4};
  // Scaling maps x 2..6 onto 0..8 and y 10..30 onto 0..4, so (4, 20), halfway on both axes,
  // becomes (4, 2).
  ASSERT_EQ(Z_AnnSetRect(poly.p, &target), ZK_SUCCESS);
  ZANNPOINT out[3];
  uint32_t n = 3;
  ASSERT_EQ(Z_AnnGetPoints(poly.p, out, &n), ZK_SUCCESS);
  EXPECT_EQ((std::vector<double>{out[0].x, out[0].y, out[1].x, out[1].y, out[2].x, out[2].y}),
            (std::vector<double>{0, 0, 8, 4, 4, 2}));
  // GetPoints copies at most *count.
  n = 1;
  // n comes back as 1, the number copied, not the three stored.
  ASSERT_EQ(Z_AnnGetPoints(poly.p, out, &n), ZK_SUCCESS);
  EXPECT_EQ(n, 1u);
  Obj empty(ZANN_POLYGON);
  // A polygon with no points has no bounds to scale from.
  EXPECT_EQ(Z_AnnSetRect(empty.p, &target), ZK_ERROR_BAD_PARAMETER);
}

TEST(AnnGeometry, DefineDrawsPointByPoint) {
  const ZANNPOINT a{1, 2}, b{3, 4}, c{5, 6};
  Obj line(ZANN_LINE), poly(ZANN_FREEHAND), rect(ZANN_RECTANGLE), dot(ZANN_POINT);
  for (ZANNOBJECT o : {line.p, poly.p, rect.p, dot.p}) {
    // Every object gets the same three steps: start at a, continue through b, end at c.
    ASSERT_EQ(Z_AnnDefine(o, &a, ZANN_DEFINE_START), ZK_SUCCESS);
    ASSERT_EQ(Z_AnnDefine(o, &b, ZANN_DEFINE_CONTINUE), ZK_SUCCESS);
    ASSERT_EQ(Z_AnnDefine(o, &c, ZANN_DEFINE_END), ZK_SUCCESS);
    // A mode value of 4 is refused.
    EXPECT_EQ(Z_AnnDefine(o, &c, 4), ZK_ERROR_BAD_PARAMETER);
  }
  uint32_t n = 0;
  Z_AnnGetPointCount(line.p, &n);
  EXPECT_EQ(n, 2u);  // the second end moved
  Z_AnnGetPointCount(poly.p, &n);
  // Freehand keeps every drawn point.
  EXPECT_EQ(n, 3u);
  Z_AnnGetPointCount(dot.p, &n);
  EXPECT_EQ(n, 1u);
  ZANNRECT r{};
  Z_AnnGetRect(rect.p, &r);
  // The rectangle spans the start and end points, a (1,2) to c (5,6); b only passes through.
  EXPECT_EQ((std::vector<double>{r.left, r.top, r.right, r.bottom}), (std::vector<double>{1, 2, 5, 6}));
  Z_AnnGetRect(line.p, &r);
  // The line's ends are now a and c, so its bounds match the rectangle's.
  EXPECT_EQ((std::vector<double>{r.left, r.top, r.right, r.bottom}), (std::vector<double>{1, 2, 5, 6}));
  // Starting again drops what was drawn.
  ASSERT_EQ(Z_AnnDefine(poly.p, &c, ZANN_DEFINE_START), ZK_SUCCESS);
  Z_AnnGetPointCount(poly.p, &n);
  EXPECT_EQ(n, 1u);
}

TEST(AnnText, GetTextTruncatesAndTerminates) {
  Obj text(ZANN_TEXT);
  ASSERT_EQ(Z_AnnSetText(text.p, "abcdef"), ZK_SUCCESS);
  char buf[4] = {'x', 'x', 'x', 'x'};
  // A 4-byte buffer holds three characters and the terminator.
  ASSERT_EQ(Z_AnnGetText(text.p, buf, 4), ZK_SUCCESS);
  EXPECT_STREQ(buf, "abc");
  // A zero-size buffer has no room even for the terminator.
  EXPECT_EQ(Z_AnnGetText(text.p, buf, 0), ZK_ERROR_BAD_PARAMETER);
}

TEST(AnnContainer, InsertRemoveOwnershipAndNesting) {
  Obj page(ZANN_CONTAINER), other(ZANN_CONTAINER);
  Obj a(ZANN_LINE), b(ZANN_POINT);
  ASSERT_EQ(Z_AnnInsert(page.p, a.p, ZANN_APPEND), ZK_SUCCESS);
  // With one item held, valid insert indexes are 0 and 1; 2 is past the end.
  EXPECT_EQ(Z_AnnInsert(page.p, b.p, 2), ZK_ERROR_INDEX);
  // b goes ahead of a, so item 0 is b.
  ASSERT_EQ(Z_AnnInsert(page.p, b.p, 0), ZK_SUCCESS);
  EXPECT_EQ(Z_AnnInsert(other.p, a.p, ZANN_APPEND), ZK_ERROR_BAD_PARAMETER);  // already in a container
  // A container cannot hold itself.
  EXPECT_EQ(Z_AnnInsert(page.p, page.p, ZANN_APPEND), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_AnnInsert(a.p, b.p, ZANN_APPEND), ZK_ERROR_BAD_PARAMETER);  // not a container
  ZANNOBJECT item = nullptr;
  ASSERT_EQ(Z_AnnGetItem(page.p, 0, &item), ZK_SUCCESS);
  EXPECT_EQ(item, b.p);
  // Two items, so index 2 is out of range.
  EXPECT_EQ(Z_AnnGetItem(page.p, 2, &item), ZK_ERROR_INDEX);
  EXPECT_EQ(Z_AnnRemove(other.p, b.p), ZK_ERROR_BAD_PARAMETER);
  ASSERT_EQ(Z_AnnRemove(page.p, b.p), ZK_SUCCESS);  // ours again
  // Destroying an object inside a container takes it out first.
  ASSERT_EQ(Z_AnnDestroy(a.Release()), ZK_SUCCESS);
  // Seeded with 9 so that the zero must come from the call.
  uint32_t count = 9;
  ASSERT_EQ(Z_AnnGetItemCount(page.p, &count), ZK_SUCCESS);
  EXPECT_EQ(count, 0u);
  // A container cannot go inside what it holds.
  Obj outer(ZANN_CONTAINER);
  ZANNOBJECT inner = nullptr;
  Z_AnnCreate(ZANN_CONTAINER, &inner);
  ASSERT_EQ(Z_AnnInsert(outer.p, inner, ZANN_APPEND), ZK_SUCCESS);
  Obj holder(ZANN_CONTAINER);
  ASSERT_EQ(Z_AnnInsert(holder.p, outer.p, ZANN_APPEND), ZK_SUCCESS);
  // holder now holds outer, so the Obj gives up its handle and the test does not destroy outer
  // directly.
  outer.Release();
  // inner sits in outer, which sits in holder, so putting holder into inner would close a loop.
  EXPECT_EQ(Z_AnnInsert(inner, holder.p, ZANN_APPEND), ZK_ERROR_BAD_PARAMETER);
}

TEST(AnnContainer, NestingIsBounded) {
  Obj top(ZANN_CONTAINER);
  // at tracks the deepest container, and levels counts containers in the chain, starting with top.
  ZANNOBJECT at = top.p;
  int levels = 1;
  for (;; ++levels) {
    ZANNOBJECT next = nullptr;
    Z_AnnCreate(ZANN_CONTAINER, &next);
    // The first refused insert ends the chain; the object it failed to take belongs to no
    // container and is destroyed here.
    if (Z_AnnInsert(at, next, ZANN_APPEND) != ZK_SUCCESS) {
      Z_AnnDestroy(next);
      break;
    }
    at = next;
  }
  // Eight containers in all, top included: seven inserts succeed and the next one is refused.
  EXPECT_EQ(levels, 8);
  // The deepest page allowed still saves.
  EXPECT_EQ(Save(top.p).size() > 0, true);
}

TEST(AnnPage, EveryTypeSurvivesSaveAndLoadExactly) {
  Obj page;
  page.p = EveryType();
  const std::vector<uint8_t> bytes = Save(page.p);
  // The block length must be a multiple of 4, even with a 3-byte text in it.
  EXPECT_EQ(bytes.size() % 4, 0u);
  Obj loaded;
  ASSERT_EQ(Load(bytes, &loaded), ZK_SUCCESS);
  // Same tree, bit for bit.
  EXPECT_EQ(Describe(loaded.p), Describe(page.p));
  // Saving the loaded tree again gives the same bytes, so saving the same tree always yields the
  // same block.
  EXPECT_EQ(Save(loaded.p), bytes);
  // A copy is as deep and as exact.
  Obj copy;
  ASSERT_EQ(Z_AnnCopy(page.p, &copy.p), ZK_SUCCESS);
  EXPECT_EQ(Save(copy.p), bytes);
}

TEST(AnnPage, MergeKeepsEarlierObjectsFirst) {
  Obj first;
  first.p = EveryType();
  // The first page's block is given to the second page's save as the block to merge with.
  const std::vector<uint8_t> previous = Save(first.p);
  Obj second(ZANN_CONTAINER);
  ZANNOBJECT text = nullptr;
  Z_AnnCreate(ZANN_TEXT, &text);
  Z_AnnSetText(text, "later");
  Z_AnnInsert(second.p, text, ZANN_APPEND);
  // Field order: record size, flags, previous block, previous block's size.
  ZANNSAVEOPTIONS options{sizeof(ZANNSAVEOPTIONS), ZANN_SAVE_MERGE, previous.data(),
                          static_cast<uint32_t>(previous.size())};
  Obj merged;
  ASSERT_EQ(Load(Save(second.p, &options), &merged), ZK_SUCCESS);
  uint32_t count = 0, firstCount = 0;
  Z_AnnGetItemCount(merged.p, &count);
  Z_AnnGetItemCount(first.p, &firstCount);
  // Every object from the earlier block, plus the one new text.
  ASSERT_EQ(count, firstCount + 1);
  ZANNOBJECT last = nullptr;
  // The new object comes last, after all the earlier ones.
  Z_AnnGetItem(merged.p, count - 1, &last);
  EXPECT_EQ(Describe(last), Describe(text));
  // Without the flag the previous block is not used; a bad one is refused when it is.
  options.flags = 0;
  // Without the merge flag the previous block is ignored, and the output matches a plain save byte
  // for byte.
  EXPECT_EQ(Save(second.p, &options), Save(second.p));
  options.flags = ZANN_SAVE_MERGE;
  // Five bytes cannot hold the 12-byte header, so the previous block fails to parse.
  options.previousSize = 5;
  ZHGLOBAL block = 0;
  uint32_t size = 0;
  EXPECT_EQ(Z_AnnSaveMemory(second.p, ZANN_FORMAT_PAGE, 0, &options, &block, &size), ZK_ERROR_FORMAT);
  // A structSize of 4 is refused with its own error code, ahead of the format check.
  options.structSize = 4;
  EXPECT_EQ(Z_AnnSaveMemory(second.p, ZANN_FORMAT_PAGE, 0, &options, &block, &size), ZK_ERROR_STRUCT_SIZE);
  // Only ZANN_FORMAT_PAGE is accepted here; format 2 is refused.
  EXPECT_EQ(Z_AnnSaveMemory(second.p, 2, 0, nullptr, &block, &size), ZK_ERROR_BAD_PARAMETER);
  // Only a container can be saved as a page; a text object is refused.
  EXPECT_EQ(Z_AnnSaveMemory(text, ZANN_FORMAT_PAGE, 0, nullptr, &block, &size), ZK_ERROR_BAD_PARAMETER);
}

TEST(AnnPage, DeleteWritesTheBlockWithoutOneObject) {
  Obj page;
  page.p = EveryType();
  const std::vector<uint8_t> bytes = Save(page.p);
  uint32_t count = 0;
  Z_AnnGetItemCount(page.p, &count);
  // The first item, one in the middle, and the last, which is the nested group.
  for (uint32_t index : {0u, 5u, count - 1}) {
    ZHGLOBAL block = 0;
    uint32_t size = 0;
    ASSERT_EQ(Z_AnnDeletePageMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), index, &block, &size),
              ZK_SUCCESS);
    Obj shortened;
    // The result is loaded straight from the locked block, which is freed once the load returns.
    ASSERT_EQ(Z_AnnLoadMemory(Z_GlobalLock(block), size, 0, &shortened.p), ZK_SUCCESS);
    Z_GlobalFree(block);
    Obj expected;
    // The expected tree is a deep copy with the same item destroyed, which also removes it from
    // the copy.
    Z_AnnCopy(page.p, &expected.p);
    ZANNOBJECT gone = nullptr;
    Z_AnnGetItem(expected.p, index, &gone);
    Z_AnnDestroy(gone);
    EXPECT_EQ(Describe(shortened.p), Describe(expected.p)) << index;
  }
  ZHGLOBAL block = 0;
  uint32_t size = 0;
  // Index count is one past the last item.
  EXPECT_EQ(Z_AnnDeletePageMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), count, &block, &size),
            ZK_ERROR_INDEX);
  // Seven bytes is shorter than the 12-byte header.
  EXPECT_EQ(Z_AnnDeletePageMemory(bytes.data(), 7, 0, &block, &size), ZK_ERROR_FORMAT);
  // A refused delete hands back no block.
  EXPECT_EQ(block, 0);
}

// Byte offsets inside the block of a page holding one polyline with 2 points.
constexpr size_t kCount = 8, kFirstLength = 12, kType = 16, kFill = 20, kPointCount = 24, kFirstX = 28,
                 kRect = 60, kTextLength = 92;

// A page holding one two-point polyline. In its block, the record length is at 12, then type 16,
// fill 20, point count 24, points 28 to 59, rect 60 to 91, text length 92 and child count 96.
std::vector<uint8_t> OnePolyline() {
  Obj page(ZANN_CONTAINER);
  ZANNOBJECT poly = nullptr;
  Z_AnnCreate(ZANN_POLYLINE, &poly);
  const ZANNPOINT pts[2] = {{1, 2}, {3, 4}};
  Z_AnnSetPoints(poly, pts, 2);
  Z_AnnInsert(page.p, poly, ZANN_APPEND);
  return Save(page.p);
}

// Writes v little-endian, least significant byte first, as the block format stores it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Stores the double's bit pattern as its low word, then its high word, so the whole value lands
// little-endian.
void PutDouble(std::vector<uint8_t>& b, size_t at, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  Put32(b, at, static_cast<uint32_t>(u));
  Put32(b, at + 4, static_cast<uint32_t>(u >> 32));
}

TEST(AnnPage, BlockLayoutIsAsDocumented) {
  const std::vector<uint8_t> b = OnePolyline();
  // A 12-byte header, a 4-byte record length, 52 bytes of fixed fields, and 32 bytes for two
  // points of two doubles each: 100 bytes in all.
  ASSERT_EQ(b.size(), 12u + 4 + 52 + 32);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "ZANP");
  EXPECT_EQ(b[4] | b[5] << 8, 1);   // version
  EXPECT_EQ(b[6] | b[7] << 8, 12);  // header size
  EXPECT_EQ(b[kCount], 1);
  // The record length counts the bytes after the length field: 100 minus 16 is 84.
  EXPECT_EQ(b[kFirstLength], 84);
  EXPECT_EQ(b[kType], ZANN_POLYLINE);
  EXPECT_EQ(b[kPointCount], 2);
  double x;
  std::memcpy(&x, &b[kFirstX], 8);  // little endian host
  EXPECT_EQ(x, 1.0);
  (void)kFill;
}

TEST(AnnPage, EveryTruncationIsRefused) {
  Obj page;
  page.p = EveryType();
  const std::vector<uint8_t> bytes = Save(page.p);
  // Every prefix length from 0 to one short of the whole block, including the empty one.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
    Obj loaded;
    EXPECT_EQ(Load(cut, &loaded), ZK_ERROR_FORMAT) << n;
    // A refused load leaves the output handle null.
    EXPECT_EQ(loaded.p, nullptr);
  }
}

TEST(AnnPage, BadBlocksAreRefused) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // Header size 11 is below the 12 the header needs. Record length 85 is one past the 84 bytes
  // left, and 60 is short of 52 fixed bytes plus 32 of points. Three points need 48 bytes where 32
  // remain, and 0x10000000 points of 16 bytes come to 2^32, which wraps to zero in 32-bit
  // arithmetic. kTextLength + 4 is the child count.
  const struct {
    const char* name;
    void (*edit)(std::vector<uint8_t>&);
  } cases[] = {
      {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"version 2", [](std::vector<uint8_t>& b) { b[4] = 2; }},
      {"version 0", [](std::vector<uint8_t>& b) { b[4] = 0; }},
      {"header too short", [](std::vector<uint8_t>& b) { b[6] = 11; }},
      {"header past end", [](std::vector<uint8_t>& b) { b[6] = 0xFF; }},
      {"count past end", [](std::vector<uint8_t>& b) { Put32(b, kCount, 2); }},
      {"huge count", [](std::vector<uint8_t>& b) { Put32(b, kCount, 0xFFFFFFFF); }},
      {"record length past end", [](std::vector<uint8_t>& b) { Put32(b, kFirstLength, 85); }},
      {"huge record length", [](std::vector<uint8_t>& b) { Put32(b, kFirstLength, 0xFFFFFFF0); }},
      {"record too short for its fields", [](std::vector<uint8_t>& b) { Put32(b, kFirstLength, 60); }},
      {"unknown type", [](std::vector<uint8_t>& b) { Put32(b, kType, 3); }},
      {"fill mode", [](std::vector<uint8_t>& b) { Put32(b, kFill, 3); }},
      {"point count past end", [](std::vector<uint8_t>& b) { Put32(b, kPointCount, 3); }},
      {"huge point count", [](std::vector<uint8_t>& b) { Put32(b, kPointCount, 0x10000000); }},
      {"points for a rectangle", [](std::vector<uint8_t>& b) { Put32(b, kType, ZANN_RECTANGLE); }},
      {"one point for a line", [](std::vector<uint8_t>& b) { Put32(b, kType, ZANN_LINE); Put32(b, kPointCount, 1); }},
      {"text on a polyline", [](std::vector<uint8_t>& b) { Put32(b, kTextLength, 1); }},
      {"rectangle on a polyline", [](std::vector<uint8_t>& b) { PutDouble(b, kRect, 1); }},
      {"children of a polyline", [](std::vector<uint8_t>& b) { Put32(b, kTextLength + 4, 1); }},
      {"trailing bytes", [](std::vector<uint8_t>& b) { b.push_back(0); }},
  };
  // Each case starts from a fresh valid block, so only its own edit can cause the refusal; the
  // unchanged load below shows the base block loads.
  for (const auto& c : cases) {
    std::vector<uint8_t> b = OnePolyline();
    c.edit(b);
    Obj loaded;
    EXPECT_EQ(Load(b, &loaded), ZK_ERROR_FORMAT) << c.name;
  }
  for (double v : {nan, inf, -inf}) {
    // Offsets of the first x, the first y, the second y, the rect's left and the rect's bottom.
    for (size_t at : {kFirstX, kFirstX + 8, kFirstX + 24, kRect, kRect + 24}) {
      std::vector<uint8_t> b = OnePolyline();
      PutDouble(b, at, v);
      Obj loaded;
      EXPECT_EQ(Load(b, &loaded), ZK_ERROR_FORMAT) << at;
    }
  }
  std::vector<uint8_t> unchanged = OnePolyline();
  Obj loaded;
  EXPECT_EQ(Load(unchanged, &loaded), ZK_SUCCESS);
  // A null buffer is refused even with a nonzero size.
  EXPECT_EQ(Z_AnnLoadMemory(nullptr, 4, 0, &loaded.p), ZK_ERROR_BAD_PARAMETER);
}

TEST(AnnPage, ReaderSkipsLaterFieldsOfARecord) {
  std::vector<uint8_t> b = OnePolyline();
  // A later version's field after the child count, inside the record.
  b.insert(b.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  // The polyline is the block's last record, so the appended bytes sit at its end; its length
  // grows from 84 to 88 to cover them.
  Put32(b, kFirstLength, 84 + 4);
  Obj loaded;
  ASSERT_EQ(Load(b, &loaded), ZK_SUCCESS);
  // The unknown field is dropped, and saving again gives the original 100 bytes.
  EXPECT_EQ(Save(loaded.p), OnePolyline());
}

TEST(AnnPage, NestingBeyondTheBoundIsRefused) {
  // Nine containers, each holding the next: one level too deep.
  std::vector<uint8_t> b = {'Z', 'A', 'N', 'P', 1, 0, 12, 0, 1, 0, 0, 0};
  const int levels = 9;
  std::vector<uint8_t> record;
  // Seven passes build seven nested container records from the inside out; the first has no
  // children.
  for (int i = 0; i < levels - 2; ++i) {
    // 52 bytes of fixed fields and no points, with the type at 0 and the child count at 48.
    std::vector<uint8_t> body(52, 0);
    body[0] = ZANN_CONTAINER;
    // Every container except the innermost holds the record built in the pass before.
    if (!record.empty()) body[48] = 1;
    body.insert(body.end(), record.begin(), record.end());
    // Each new record is its 4-byte length followed by its body.
    record.assign(4, 0);
    Put32(record, 0, static_cast<uint32_t>(body.size()));
    record.insert(record.end(), body.begin(), body.end());
  }
  std::vector<uint8_t> ok = b;
  ok.insert(ok.end(), record.begin(), record.end());
  Obj loaded;
  ASSERT_EQ(Load(ok, &loaded), ZK_SUCCESS);  // eight levels with the page
  // One more container wrapping all seven makes nine levels with the page.
  std::vector<uint8_t> body(52, 0);
  body[0] = ZANN_CONTAINER;
  body[48] = 1;
  body.insert(body.end(), record.begin(), record.end());
  std::vector<uint8_t> deep = b;
  std::vector<uint8_t> length(4, 0);
  Put32(length, 0, static_cast<uint32_t>(body.size()));
  deep.insert(deep.end(), length.begin(), length.end());
  deep.insert(deep.end(), body.begin(), body.end());
  Obj refused;
  EXPECT_EQ(Load(deep, &refused), ZK_ERROR_FORMAT);
}

}  // namespace
