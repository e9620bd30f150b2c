/*
 * Tests ZDicomFile, one stream type that sits either on a disk file or on a memory block, which is
 * growable or a fixed caller buffer. A model test replays thousands of random writes, reads, seeks
 * and truncations against a plain byte vector, checking position and size after every step and the
 * final bytes at the end. The remaining tests pin single behaviors: short reads, fixed buffers,
 * truncation by a zero-length write, seek origins, closed streams, long paths, temporary files,
 * borrowed against owned descriptors and blocks, write errors reported at flush, and the 4 GiB
 * limit. ScratchDir gives each test a fresh folder that it empties and removes on exit, and
 * ReadWhole reads a file back for comparison.
 */
#include <zdicom/file.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A scratch folder removed with everything in it.
class ScratchDir {
 public:
  // mkdtemp replaces the XXXXXX of name in place with a unique suffix and creates the folder.
  ScratchDir() {
    char name[] = "/tmp/zdicom-fileXXXXXX";
    path_ = ::mkdtemp(name);
  }
  // Unlinks each entry that Files() lists and then removes the folder, which rmdir only does once
  // the folder is empty.
  ~ScratchDir() {
    for (const std::string& f : Files()) ::unlink((path_ + "/" + f).c_str());
    ::rmdir(path_.c_str());
  }
  std::string File(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Entry names without "." and "..", in the order readdir gives them. A folder that cannot be
  // opened gives an empty list.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
      }
      ::closedir(d);
    }
    return out;
  }

 private:
  std::string path_;
};

// Reads in 4 KiB chunks until fread returns 0; a file that cannot be opened gives "".
std::string ReadWhole(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// F_GETFD returns -1 on a closed descriptor, so this tells whether a stream closed it.
bool DescriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

// Random operations against a plain byte vector: the file stream's read and
// write buffers and the memory stream's growth must never show in the bytes.
class StreamModel : public ::testing::TestWithParam<int> {};

// Parameter 0 runs the test on a disk file, parameter 1 on a memory stream.
TEST_P(StreamModel, RandomOperationsMatchAByteVector) {
  ScratchDir dir;
  ZDicomFile f;
  if (GetParam() == 0) {
    ASSERT_TRUE(f.Open(dir.File("model.bin").c_str(), FILE_CREATE | FILE_READ | FILE_WRITE | FILE_OWNED));
  } else {
    ASSERT_TRUE(f.Open(nullptr, FILE_MEMORY | FILE_OWNED));
  }
  std::vector<uint8_t> model;
  uint32_t pos = 0;
  // A fixed seed replays the same steps on every run, so a failing step number can be reproduced.
  std::mt19937 rng(1234);
  std::vector<uint8_t> data(200000), got(200000);
  for (int step = 0; step < 3000; ++step) {
    // op 0 to 3 writes, 4 to 7 reads, 8 seeks and 9 sometimes truncates. One length in eight is
    // drawn below 150000, which can exceed the buffers; the rest are below 300.
    int op = rng() % 10;
    // Mostly small transfers, now and then one larger than the buffers.
    uint32_t len = (rng() % 8 == 0) ? rng() % 150000 : rng() % 300;
    if (op < 4) {
      for (uint32_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(rng());
      // A zero-length write is left out because length 0 is how the stream truncates.
      if (len == 0) continue;
      ASSERT_TRUE(f.Write(data.data(), len)) << step;
      // A write that ends past the model's end extends it with zeros, matching the zero-filled gap
      // the stream keeps after a seek past its end.
      if (model.size() < pos + len) model.resize(pos + len, 0);
      std::memcpy(model.data() + pos, data.data(), len);
      pos += len;
    } else if (op < 8) {
      bool ok = f.Read(got.data(), len);
      // Bytes left from the current position; 0 when a seek has gone beyond the end.
      uint32_t avail = pos < model.size() ? static_cast<uint32_t>(model.size()) - pos : 0;
      uint32_t n = std::min(len, avail);
      // A read succeeds only if the full length was there. A short read still copies and advances
      // over what was left, as ShortReadCopiesWhatIsLeftAndFails shows.
      ASSERT_EQ(ok, n == len) << step;
      if (n > 0) {
        ASSERT_EQ(std::memcmp(got.data(), model.data() + pos, n), 0) << step;
      }
      pos += n;
    } else if (op == 8) {
      // Half the seeks stay near the position, where the buffers matter.
      int64_t near = static_cast<int64_t>(pos) + static_cast<int64_t>(rng() % 600) - 400;
      // Near seeks fall between pos - 400 and pos + 199, clamped at 0. The others land anywhere up
      // to 49 bytes past the end, so seeks beyond the data are covered too.
      uint32_t target = rng() % 2 ? static_cast<uint32_t>(std::max<int64_t>(near, 0))
                                  : static_cast<uint32_t>(rng() % (model.size() + 50));
      // Origin 0 counts from the start of the stream.
      ASSERT_TRUE(f.Seek(static_cast<int32_t>(target), 0));
      pos = target;
    } else if (rng() % 20 == 0 && pos <= model.size()) {
      ASSERT_TRUE(f.Write(nullptr, 0)) << step;  // truncate
      model.resize(pos);
    }
    // Checking position and size after every step ties a failure to the step that caused it.
    ASSERT_EQ(f.Tell(), pos) << step;
    ASSERT_EQ(f.GetSize(), model.size()) << step;
  }
  // Flushing first makes sure buffered bytes have reached the disk before the file is read back.
  ASSERT_TRUE(f.Flush());
  if (GetParam() == 0) {
    std::string onDisk = ReadWhole(dir.File("model.bin"));
    ASSERT_EQ(onDisk.size(), model.size());
    EXPECT_EQ(std::memcmp(onDisk.data(), model.data(), model.size()), 0);
  } else if (!model.empty()) {
    EXPECT_EQ(std::memcmp(f.GetBuffer(), model.data(), model.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, StreamModel, ::testing::Values(0, 1));

TEST(ZDicomFile, ShortReadCopiesWhatIsLeftAndFails) {
  ScratchDir dir;
  const std::string path = dir.File("short.bin");
  {
    ZDicomFile w;
    ASSERT_TRUE(w.Open(path.c_str(), FILE_CREATE | FILE_WRITE | FILE_OWNED));
    ASSERT_TRUE(w.Write("0123456789", 10));
  }
  uint8_t fixed[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ZDicomFile file, memory;
  ASSERT_TRUE(file.Open(path.c_str(), FILE_READ | FILE_KERNEL_IO | FILE_OWNED));
  ASSERT_TRUE(memory.SetMemoryBuffer(fixed, 10, true));
  // The same checks run on a kernel-I/O file and on a fixed memory buffer of the same ten bytes.
  for (ZDicomFile* s : {&file, &memory}) {
    ASSERT_EQ(s->GetSize(), 10u);
    ASSERT_TRUE(s->Seek(6, 0));
    char out[10] = {};
    // Ten bytes are asked for at 6, but only four are there: the read fails, yet copies "6789" and
    // moves to 10.
    EXPECT_FALSE(s->Read(out, 10));
    EXPECT_EQ(std::string(out, 4), "6789");
    EXPECT_EQ(s->Tell(), 10u);
    // Past the end: nothing copied, position kept.
    ASSERT_TRUE(s->Seek(5, 1));
    // A seek of 5 from the current position reaches 15, beyond the end at 10, and a read there
    // fails without moving.
    EXPECT_FALSE(s->Read(out, 1));
    EXPECT_EQ(s->Tell(), 15u);
  }
}

TEST(ZDicomFile, FixedBufferOverwritesInPlaceButNeverGrows) {
  uint8_t buf[4] = {1, 2, 3, 4};
  ZDicomFile f;
  // A null buffer is refused, but the mode still changes to fixed memory. The zero-length call
  // with true also adds FILE_NO_TRUNCATE.
  EXPECT_FALSE(f.SetMemoryBuffer(nullptr, 4, false));
  EXPECT_EQ(f.GetMode(), FILE_MEMORY | FILE_FIXED_BUFFER);
  EXPECT_FALSE(f.SetMemoryBuffer(buf, 0, true));
  EXPECT_EQ(f.GetMode(), FILE_MEMORY | FILE_FIXED_BUFFER | FILE_NO_TRUNCATE);

  ASSERT_TRUE(f.SetMemoryBuffer(buf, 4, false));
  ASSERT_TRUE(f.Seek(1, 0));
  EXPECT_TRUE(f.Write("\x09\x08", 2));
  EXPECT_EQ(buf[1], 9);
  EXPECT_EQ(buf[2], 8);
  // Only one byte is left at position 3, so the two-byte write is refused whole and buf[3] keeps
  // its 4.
  EXPECT_FALSE(f.Write("\x07\x07", 2));  // would pass the end
  EXPECT_EQ(buf[3], 4);
  EXPECT_FALSE(f.Write(nullptr, 0));      // no truncation of a caller's buffer
  // The refused truncation leaves the size at 4.
  EXPECT_EQ(f.GetSize(), 4u);
  f.Close(true);                          // never frees the caller's buffer
  // After Close the stream no longer refers to buf.
  EXPECT_EQ(f.GetBuffer(), nullptr);
}

TEST(ZDicomFile, MemoryStreamTruncationAndOwnership) {
  ZDicomFile f;
  ASSERT_TRUE(f.Open(nullptr, FILE_MEMORY | FILE_OWNED));
  ASSERT_TRUE(f.Write("abcdef", 6));
  ASSERT_TRUE(f.Seek(2, 0));
  // Truncating at 2 leaves "ab", two bytes.
  ASSERT_TRUE(f.Write(nullptr, 0));
  EXPECT_EQ(f.GetSize(), 2u);
  ASSERT_TRUE(f.Seek(0, 0));
  ASSERT_TRUE(f.Write(nullptr, 0));  // at 0 the block goes
  EXPECT_EQ(f.GetSize(), 0u);
  EXPECT_EQ(f.GetBuffer(), nullptr);
  // A memory stream whose block was freed gives handle 0, unlike the -1 of an unopened file
  // stream.
  EXPECT_EQ(f.GetHandle(), 0);

  // Writing after a seek past the end keeps the gap as zeros.
  ASSERT_TRUE(f.Seek(3, 0));
  ASSERT_TRUE(f.Write("z", 1));
  ASSERT_EQ(f.GetSize(), 4u);
  // A seek to 3 followed by a one-byte write gives size 4, with bytes 0 to 2 zero.
  EXPECT_EQ(std::memcmp(f.GetBuffer(), "\0\0\0z", 4), 0);

  // Without FILE_OWNED the grown block is the caller's to take.
  ZDicomFile g;
  ASSERT_TRUE(g.Open(nullptr, FILE_MEMORY));
  ASSERT_TRUE(g.Write("xyz", 3));
  // For a memory stream the handle is its block.
  ZHGLOBAL block = g.GetHandle();
  // Closing a stream that was opened without FILE_OWNED leaves the block alive and still three
  // bytes long.
  g.Close(false);
  EXPECT_EQ(Z_GlobalSize(block), 3u);
  ZDicomFile h;
  // Passing FILE_OWNED makes h the block's owner, so h's Close frees it and Z_GlobalSize then
  // gives 0.
  ASSERT_TRUE(h.SetHandle(block, FILE_MEMORY | FILE_OWNED));
  char out[3];
  ASSERT_TRUE(h.Read(out, 3));
  EXPECT_EQ(std::string(out, 3), "xyz");
  h.Close(false);
  EXPECT_EQ(Z_GlobalSize(block), 0u);  // freed by its new owner
}

TEST(ZDicomFile, ZeroLengthWriteTruncatesAFile) {
  ScratchDir dir;
  const std::string path = dir.File("trunc.bin");
  ZDicomFile f;
  ASSERT_TRUE(f.Open(path.c_str(), FILE_CREATE | FILE_READ | FILE_WRITE | FILE_OWNED));
  ASSERT_TRUE(f.Write("0123456789", 10));
  // Origin 2 counts from the end: 10 - 6 = 4.
  ASSERT_TRUE(f.Seek(-6, 2));
  ASSERT_TRUE(f.Write(nullptr, 0));
  EXPECT_EQ(f.GetSize(), 4u);
  f.Close(false);
  EXPECT_EQ(ReadWhole(path), "0123");
}

TEST(ZDicomFile, SeekOrigins) {
  ZDicomFile f;
  ASSERT_TRUE(f.Open(nullptr, FILE_MEMORY | FILE_OWNED));
  ASSERT_TRUE(f.Write("0123456789", 10));
  // Origins are 0 for the start, 1 for the current position and 2 for the end; {20, 2} lands at
  // 30, past the end. Origin 3 is refused, and so are results below 0 (-1 from the start, and 30 -
  // 31 from the current position). Each refusal leaves the position at 30.
  struct Case { int32_t offset; uint16_t origin; bool ok; uint32_t at; } cases[] = {
      {3, 0, true, 3},   {2, 1, true, 5},    {-1, 2, true, 9}, {20, 2, true, 30},
      {0, 3, false, 30}, {-1, 0, false, 30}, {-31, 1, false, 30}};
  for (const Case& c : cases) {
    EXPECT_EQ(f.Seek(c.offset, c.origin), c.ok) << c.offset << "," << c.origin;
    EXPECT_EQ(f.Tell(), c.at);
  }
  ZDicomFile closed;
  // An unopened stream refuses to seek.
  EXPECT_FALSE(closed.Seek(0, 0));
}

TEST(ZDicomFile, ClosedAndBadArgumentsFailQuietly) {
  ZDicomFile f;  // never opened: no descriptor, not even standard input
  char buf[4];
  // An unopened stream's descriptor is -1.
  EXPECT_EQ(f.GetHandle(), -1);
  EXPECT_FALSE(f.Read(buf, 1));
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_FALSE(f.Write(nullptr, 0));
  // Flush succeeds when there is nothing pending, even on a stream that was never opened.
  EXPECT_TRUE(f.Flush());
  f.Close(true);

  ZDicomFile m;
  ASSERT_TRUE(m.Open(nullptr, FILE_MEMORY | FILE_OWNED));
  EXPECT_FALSE(m.Read(buf, 1));  // no block yet
  // A null pointer with a nonzero length is refused for both Write and Read.
  EXPECT_FALSE(m.Write(nullptr, 3));
  EXPECT_FALSE(m.Read(nullptr, 3));

  ZDicomFile missing;
  // A failed Open leaves the stream closed, with descriptor -1, and reads fail.
  EXPECT_FALSE(missing.Open("/nonexistent-folder/x.dcm", FILE_READ | FILE_OWNED));
  EXPECT_EQ(missing.GetHandle(), -1);
  EXPECT_FALSE(missing.Read(buf, 1));
}

TEST(ZDicomFile, LongPathsAreDropped) {
  ScratchDir dir;
  // 300 characters of name make a path too long for the stream, so Open refuses it and GetPath
  // stays empty.
  std::string longName = dir.path() + "/" + std::string(300, 'a');
  ZDicomFile f;
  EXPECT_FALSE(f.Open(longName.c_str(), FILE_CREATE | FILE_WRITE | FILE_OWNED));
  EXPECT_STREQ(f.GetPath(), "");
  // A path of exactly ZDICOM_MAX_PATH characters is refused as well and also leaves GetPath empty.
  std::string exact(ZDICOM_MAX_PATH, 'b');
  EXPECT_FALSE(f.Open(exact.c_str(), FILE_READ));
  EXPECT_STREQ(f.GetPath(), "");
  // A temporary file with such a folder goes to the system's folder.
  EXPECT_TRUE(f.Open(longName.c_str(), FILE_CREATE | FILE_READ | FILE_WRITE | FILE_TEMPORARY |
                                           FILE_OWNED | FILE_DELETE_ON_CLOSE));
  // After falling back to the system's folder, GetPath stays empty, yet the stream is open and
  // writable.
  EXPECT_STREQ(f.GetPath(), "");
  EXPECT_TRUE(f.Write("t", 1));
}

TEST(ZDicomFile, TemporaryFiles) {
  ScratchDir dir;
  {
    ZDicomFile keep;
    // With FILE_TEMPORARY the path names a folder, and the stream creates its own file inside it,
    // whose name starts with "DIC".
    ASSERT_TRUE(keep.Open(dir.path().c_str(), FILE_CREATE | FILE_READ | FILE_WRITE | FILE_TEMPORARY | FILE_OWNED));
    EXPECT_EQ(keep.GetPath(), dir.path());  // the folder, as given
    std::vector<std::string> files = dir.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("DIC", 0), 0u);
  }
  // Without FILE_DELETE_ON_CLOSE the file outlives the stream, so the test removes it itself.
  ASSERT_EQ(dir.Files().size(), 1u);
  for (const std::string& f : dir.Files()) ::unlink(dir.File(f.c_str()).c_str());

  // The data set's temporary stream mode: gone with its handle, and usable meanwhile.
  ZDicomFile temp;
  // A folder path with this mode makes a temporary file that can be written, sought and read back
  // before Close.
  ASSERT_TRUE(temp.Open(dir.path().c_str(), 0x00CF));
  ASSERT_TRUE(temp.Write("value", 5));
  ASSERT_TRUE(temp.Seek(0, 0));
  char out[5];
  ASSERT_TRUE(temp.Read(out, 5));
  EXPECT_EQ(std::string(out, 5), "value");
  temp.Close(false);
  // The folder is empty after Close, so this mode removes its file when the stream closes.
  EXPECT_TRUE(dir.Files().empty());
}

TEST(ZDicomFile, BorrowedDescriptorStaysWithItsOwner) {
  ScratchDir dir;
  const std::string path = dir.File("borrowed.bin");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "0123456789", 10), 10);
  // The descriptor sits at offset 4 before it is handed over; the stream starts from that offset
  // rather than from 0.
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  {
    ZDicomFile f;
    // Mode 0 leaves ownership with the caller, so the stream's Close must not close fd.
    ASSERT_TRUE(f.SetHandle(fd, 0));
    EXPECT_EQ(f.Tell(), 4u);
    EXPECT_EQ(f.GetSize(), 10u);
    ASSERT_TRUE(f.Write("ab", 2));
    f.Close(false);
    EXPECT_TRUE(DescriptorOpen(fd));
  }
  EXPECT_TRUE(DescriptorOpen(fd));
  // The write landed at offset 4, and the descriptor's offset moved on to 6, so the stream and the
  // owner share one file position.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 6);  // the owner continues after our write
  EXPECT_EQ(ReadWhole(path), "0123ab6789");

  ZDicomFile owner;
  // With FILE_OWNED, the stream's Close does close the descriptor.
  ASSERT_TRUE(owner.SetHandle(fd, FILE_OWNED));
  owner.Close(false);
  EXPECT_FALSE(DescriptorOpen(fd));
  // SetHandle checks the descriptor and refuses one that is closed.
  EXPECT_FALSE(owner.SetHandle(fd, 0));  // closed descriptor
}

TEST(ZDicomFile, WriteFailureSurfacesAtFlush) {
  // /dev/full fails every write the way a full disk does.
  ZDicomFile f;
  ASSERT_TRUE(f.Open("/dev/full", FILE_WRITE | FILE_OWNED));
  // Three bytes fit in the write buffer, so Write reports success; the device error appears only
  // when Flush pushes them out.
  EXPECT_TRUE(f.Write("abc", 3));  // buffered
  EXPECT_FALSE(f.Flush());
  std::vector<uint8_t> big(100000, 1);
  // A write of 100000 bytes, more than the buffers hold, fails in the call itself.
  EXPECT_FALSE(f.Write(big.data(), static_cast<uint32_t>(big.size())));
}

TEST(ZDicomFile, ReadOnlyStreamRefusesWrites) {
  ScratchDir dir;
  const std::string path = dir.File("ro.bin");
  { ZDicomFile w; ASSERT_TRUE(w.Open(path.c_str(), FILE_CREATE | FILE_WRITE | FILE_OWNED)); }
  ZDicomFile f;
  ASSERT_TRUE(f.Open(path.c_str(), FILE_READ | FILE_OWNED));
  // A stream opened only for reading refuses both writes and truncation.
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_FALSE(f.Write(nullptr, 0));
  // The kernel's routines open read-write unless only reading an existing file.
  ZDicomFile k;
  // With FILE_KERNEL_IO and FILE_WRITE on an existing file, reading also works.
  ASSERT_TRUE(k.Open(path.c_str(), FILE_WRITE | FILE_KERNEL_IO | FILE_OWNED));
  EXPECT_TRUE(k.Write("x", 1));
  ASSERT_TRUE(k.Seek(0, 0));
  char c;
  EXPECT_TRUE(k.Read(&c, 1));
}

TEST(ZDicomFile, StreamsOf4GiBAreRefused) {
  ScratchDir dir;
  const std::string path = dir.File("huge.bin");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  // 0x100000000 is 4 GiB, one more than a 32-bit size can hold.
  ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);  // sparse: no disk used
  ZDicomFile f;
  // Open and SetHandle both refuse a file whose size does not fit in 32 bits.
  EXPECT_FALSE(f.Open(path.c_str(), FILE_READ | FILE_OWNED));
  EXPECT_EQ(f.GetHandle(), -1);
  EXPECT_FALSE(f.SetHandle(fd, 0));
  // At 0xFFFFFFF0, which is 0x100000000 - 0x10, the file is accepted.
  ASSERT_EQ(::ftruncate(fd, 0xFFFFFFF0LL), 0);
  ASSERT_TRUE(f.SetHandle(fd, FILE_OWNED));
  ASSERT_TRUE(f.Seek(0, 2));
  // From the end at 0xFFFFFFF0, 20 bytes would end at 0x100000004, past the 32-bit range.
  EXPECT_FALSE(f.Write("0123456789abcdef0123", 20));  // would pass 4 GiB - 1
  // 0xFFFFFFF0 + 0x10 is 0x100000000, one past the largest 32-bit position.
  EXPECT_FALSE(f.Seek(0x10, 1));
  f.Close(false);

  ZDicomFile m;
  ASSERT_TRUE(m.Open(nullptr, FILE_MEMORY | FILE_OWNED));
  // A negative position counted from the start is refused.
  ASSERT_TRUE(m.Seek(-1, 0) == false);
  ASSERT_TRUE(m.Seek(0x7FFFFFFF, 0));
  // Two seeks of 0x7FFFFFFF reach 0xFFFFFFFE, a valid position, but a two-byte write there would
  // end at 0x100000000.
  ASSERT_TRUE(m.Seek(0x7FFFFFFF, 1));
  EXPECT_FALSE(m.Write("ab", 2));  // refused before anything is allocated
  // The refused write allocated nothing, so the size stays 0.
  EXPECT_EQ(m.GetSize(), 0u);
}
