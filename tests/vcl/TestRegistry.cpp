/*
 * Checks that TRegistry reads keys and values from an in-memory store filled from text in the .reg
 * export format. The store is global: the test clears it before loading and again at the end, so
 * nothing leaks from or into other tests. Readers see whatever the store holds, whether it was
 * loaded as text or set directly.
 */
#include "Platform/vcl/Registry.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {
// Backslashes are escaped twice, once for C++ and once for the .reg format, so four in a value
// here become one in the string read back. A dword is written in hex, and "@" marks the key's
// default value.
const char* cFixture =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\7.0]\r\n"
    "\"App\"=\"C:\\\\Program Files\\\\delphi32.exe\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\7.0\\Editor\\HighLight\\Comment]\r\n"
    "\"Bold\"=\"True\"\r\n"
    "\"Foreground Color\"=dword:00000004\r\n"
    "@=\"default\"\r\n"
    "[HKEY_CLASSES_ROOT\\.qvx]\r\n"
    "\"Content Type\"=\"text/x-qv\"\r\n";
}

TEST(Registry, StoreReadsLikeTheRegistry) {
  QvRegistryStore().Clear();
  QvRegistryStore().LoadFromText(cFixture);
  TRegistry R(KEY_READ);
  // Key paths ignore case and may start or end with a backslash. No root is set yet, so they are
  // looked up under HKEY_CURRENT_USER.
  EXPECT_TRUE(R.KeyExists("\\software\\borland\\delphi\\7.0"));
  EXPECT_TRUE(R.KeyExists("Software\\Borland"));  // parents exist
  EXPECT_FALSE(R.KeyExists("Software\\Borland\\Delphi\\6.0"));
  ASSERT_TRUE(R.OpenKeyReadOnly("software\\borland\\delphi\\7.0\\"));
  EXPECT_EQ(R.ReadString("app"), "C:\\Program Files\\delphi32.exe");
  EXPECT_EQ(R.ReadString("Missing"), "");
  ASSERT_TRUE(R.OpenKey("Editor\\HighLight\\Comment", false));  // relative
  EXPECT_EQ(R.ReadString("Bold"), "True");
  EXPECT_EQ(R.ReadInteger("Foreground Color"), 4);
  EXPECT_EQ(R.GetDataType("Foreground Color"), rdInteger);
  EXPECT_EQ(R.ReadString(""), "default");
  try {
    (void)R.ReadInteger("Background Color");
    ADD_FAILURE() << "read a missing integer";
  } catch (const ERegistryException& E) {
    EXPECT_STREQ(E.what(), "Invalid data type for 'Background Color'");
  }
  EXPECT_THROW((void)R.ReadString("Foreground Color"), ERegistryException);
  R.CloseKey();
  EXPECT_FALSE(R.OpenKey("\\No\\Such", true));  // never created

  R.SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(R.OpenKeyReadOnly(".qvx"));
  EXPECT_EQ(R.ReadString("Content Type"), "text/x-qv");

  // Written straight to the store; a reader made afterwards finds it, and value names ignore case
  // just as keys do.
  QvRegistryStore().SetInteger(HKEY_CURRENT_USER, "Host\\Key", "N", 7);
  TRegistry H;
  ASSERT_TRUE(H.OpenKey("\\Host\\Key", false));
  EXPECT_EQ(H.ReadInteger("n"), 7);

  EXPECT_THROW(QvRegistryStore().LoadFromText("[HKEY_CURRENT_USER\\A]\n\"x\"=bogus\n"), ERegistryException);
  QvRegistryStore().Clear();
}
