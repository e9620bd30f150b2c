#include "platform/open_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace zp = zd::platform;

TEST(OpenFiles, HeldFilesAreCountedByIdentityNotName) {
  std::string dir = zp::TemporaryDirectory();
  std::string path;
  int fd = zp::CreateTemporaryFile(dir, "DIC", &path);
  ASSERT_GE(fd, 0);
  std::string link = path + ".link";
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);

  zp::FileIdentity id;
  ASSERT_TRUE(zp::IdentityOf(fd, &id));
  EXPECT_FALSE(zp::IsPathHeld(path.c_str()));
  zp::HoldOpenFile(id);
  zp::HoldOpenFile(id);
  // Another name of the same file is the same file.
  EXPECT_TRUE(zp::IsPathHeld(link.c_str()));
  zp::ReleaseOpenFile(id);
  EXPECT_TRUE(zp::IsPathHeld(path.c_str()));
  zp::ReleaseOpenFile(id);
  EXPECT_FALSE(zp::IsPathHeld(path.c_str()));
  EXPECT_FALSE(zp::IsPathHeld((path + ".missing").c_str()));

  ::close(fd);
  ::unlink(link.c_str());
  ::unlink(path.c_str());
}

TEST(FileIo, TemporaryFilesCarryThePrefixInTheGivenFolder) {
  char dir[] = "/tmp/zdicom-tmpXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path;
  int fd = zp::CreateTemporaryFile(dir, "DIC", &path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(path.rfind(std::string(dir) + "/DIC", 0), 0u) << path;
  EXPECT_EQ(zp::CreateTemporaryFile(std::string(dir) + "/missing", "DIC", nullptr), -1);
  ::close(fd);
  ::unlink(path.c_str());
  ::rmdir(dir);
}
