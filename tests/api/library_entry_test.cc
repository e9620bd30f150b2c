// DllMain, the Windows form of the library's load and unload hooks: process
// attach builds the dictionaries, process detach empties them, thread
// notifications change nothing and unknown reasons are refused.
#include <gtest/gtest.h>

#if defined(_WIN32)
// The library's headers first: <windows.h> defines FILE_CREATE and
// FILE_DELETE_ON_CLOSE as macros of its own.
#include <zdicom/zdicom.h>
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

namespace {

bool TablesBuilt() {
  return ZDicomVR::GetCount() > 0 && ZDicomUID::GetCount() > 0 && ZDicomTag::GetCount() > 0;
}

bool TablesEmpty() {
  return ZDicomVR::GetCount() == 0 && ZDicomUID::GetCount() == 0 && ZDicomTag::GetCount() == 0;
}

TEST(DllMain, AttachBuildsAndDetachEmptiesTheDictionaries) {
  ASSERT_TRUE(TablesBuilt());  // the program's own start-up built them
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_TRUE(TablesEmpty());
  EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(DllMain(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
  EXPECT_TRUE(TablesEmpty());
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_TRUE(TablesBuilt());
  EXPECT_EQ(DllMain(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
  EXPECT_TRUE(TablesBuilt());
}

TEST(DllMain, UnknownReasonsAreRefused) {
  for (DWORD reason : {4u, 5u, 99u, 0xFFFFFFFFu}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), FALSE) << reason;
  EXPECT_TRUE(TablesBuilt());
}

}  // namespace
#endif
