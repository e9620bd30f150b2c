/*
 * Exercises the platform file layer through its public calls: creating temporary files in a chosen
 * folder, holding files by identity rather than by path, deleting files on close across duplicated
 * descriptors, and reporting how a descriptor was opened. Each test makes its own files under the
 * system temporary directory and removes them at the end. The hold calls take no container, so
 * their counts live inside the platform layer, and each hold made here is matched by a release.
 */
#include "platform/open_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/random.h"

namespace zp = zd::platform;
namespace fs = std::filesystem;

namespace {

// A new empty folder under the system's temporary directory.
fs::path NewFolder() {
  // A random suffix from SecureRandom gives each call a folder name that other runs are unlikely
  // to share.
  uint32_t noise = 0;
  zp::SecureRandom(&noise, sizeof noise);
  fs::path dir = fs::path(zp::TemporaryDirectory()) / ("zdicom-tmp" + std::to_string(noise));
  fs::create_directory(dir);
  return dir;
}

}  // namespace

TEST(OpenFiles, HeldFilesAreCountedByIdentityNotName) {
  std::string dir = zp::TemporaryDirectory();
  std::string path;
  int fd = zp::CreateTemporaryFile(dir, "DIC", &path);
  ASSERT_NE(fd, -1);
  std::string link = path + ".link";
  std::error_code error;
  // A hard link gives the same file a second path. This is what lets the test tell a lookup by
  // identity from a lookup by name.
  fs::create_hard_link(path, link, error);
  ASSERT_FALSE(error) << error.message();

  zp::FileIdentity id;
  ASSERT_TRUE(zp::IdentityOf(fd, &id));
  EXPECT_FALSE(zp::IsPathHeld(path.c_str()));
  // Holding twice means two releases are needed. After the first release below, the path still
  // counts as held; after the second, it does not.
  zp::HoldOpenFile(id);
  zp::HoldOpenFile(id);
  // Another name of the same file is the same file.
  EXPECT_TRUE(zp::IsPathHeld(link.c_str()));
  zp::ReleaseOpenFile(id);
  EXPECT_TRUE(zp::IsPathHeld(path.c_str()));
  zp::ReleaseOpenFile(id);
  EXPECT_FALSE(zp::IsPathHeld(path.c_str()));
  // A path that does not exist just reports not held.
  EXPECT_FALSE(zp::IsPathHeld((path + ".missing").c_str()));

  zp::CloseFile(fd);
  fs::remove(link);
  fs::remove(path);
}

TEST(FileIo, TemporaryFilesCarryThePrefixInTheGivenFolder) {
  const fs::path dir = NewFolder();
  std::string path;
  int fd = zp::CreateTemporaryFile(dir.string(), "DIC", &path);
  ASSERT_NE(fd, -1);
  EXPECT_TRUE(fs::equivalent(fs::path(path).parent_path(), dir)) << path;
  EXPECT_EQ(fs::path(path).filename().string().rfind("DIC", 0), 0u) << path;
  // A folder that does not exist makes creation fail with -1. A null path out-argument is accepted
  // in that call.
  EXPECT_EQ(zp::CreateTemporaryFile((dir / "missing").string(), "DIC", nullptr), -1);
  zp::CloseFile(fd);
  fs::remove_all(dir);
}

TEST(FileIo, DeleteOnCloseFilesGoWithTheirLastDescriptor) {
  const fs::path dir = NewFolder();
  std::string path;
  // The trailing true asks for delete-on-close. The file must survive closing fd while the
  // duplicate is open, and it must be gone once that last descriptor closes.
  int fd = zp::CreateTemporaryFile(dir.string(), "DIC", &path, true);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(zp::WriteAt(fd, "data", 4, 0), 4u);
  const int second = zp::DuplicateFile(fd);
  ASSERT_NE(second, -1);
  zp::CloseFile(fd);
  char back[4] = {};
  EXPECT_EQ(zp::ReadAt(second, back, 4, 0), 4u);  // still readable through the other descriptor
  EXPECT_EQ(std::string(back, 4), "data");
  zp::CloseFile(second);
  EXPECT_FALSE(fs::exists(path));

  // An existing file opened that way goes too.
  const std::string named = (dir / "named.dcm").string();
  zp::OpenRequest create;
  create.access = zp::Access::kReadWrite;
  create.create = true;
  fd = zp::OpenFile(named.c_str(), create);
  ASSERT_NE(fd, -1);
  zp::CloseFile(fd);
  zp::OpenRequest once;
  // Only deleteOnClose is set, so the file must already exist. The default access is enough to
  // open it, and closing it removes it.
  once.deleteOnClose = true;
  fd = zp::OpenFile(named.c_str(), once);
  ASSERT_NE(fd, -1);
  zp::CloseFile(fd);
  EXPECT_FALSE(fs::exists(named));
  fs::remove_all(dir);
}

TEST(FileIo, AccessOfTellsHowADescriptorWasOpened) {
  const fs::path dir = NewFolder();
  const std::string name = (dir / "a.dcm").string();
  struct Case { zp::Access access; bool readable, writable; } cases[] = {
      {zp::Access::kReadWrite, true, true}, {zp::Access::kRead, true, false}, {zp::Access::kWrite, false, true}};
  for (const Case& c : cases) {
    zp::OpenRequest request;
    request.access = c.access;
    // Only the writing modes may create the file, so the kRead case relies on the file made by the
    // kReadWrite case before it, and the order of the cases matters.
    request.create = c.access != zp::Access::kRead;
    const int fd = zp::OpenFile(name.c_str(), request);
    ASSERT_NE(fd, -1);
    bool readable = false, writable = false;
    ASSERT_TRUE(zp::AccessOf(fd, &readable, &writable));
    EXPECT_EQ(readable, c.readable);
    EXPECT_EQ(writable, c.writable);
    zp::CloseFile(fd);
  }
  bool readable = false, writable = false;
  // An invalid descriptor makes AccessOf report failure.
  EXPECT_FALSE(zp::AccessOf(-1, &readable, &writable));
  fs::remove_all(dir);
}
