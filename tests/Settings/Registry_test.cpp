/*
 * Checks the registry objects that keep their values in a text file below the fixture's folder.
 * Each object is built on a full path whose last part is the value name and whose other parts form
 * the key; assigning writes and converting reads. The tests compare the stored text byte for byte,
 * and pin down when an object goes back to the store and when it answers from its cache. One test
 * drives Registry::Hive directly for the rules about which keys exist.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "RegistryFile.h"
#include "TestFolders.h"
#include "registry_value.h"

namespace {

// Both paths share one key and differ in the value name, so writing one creates the key while the
// other value stays missing.
const wchar_t kColor0[] = L"Software\\brenholt\\VeldranePro\\CustomColors\\Color0";
const wchar_t kColor1[] = L"Software\\brenholt\\VeldranePro\\CustomColors\\Color1";

class RegistryTest : public TempHome {
 protected:
  // The path is spelled out here on purpose: if the store moves, these tests fail.
  std::filesystem::path File() const { return root_ / "config" / "VeldranePro" / "registry.ini"; }
};

TEST_F(RegistryTest, WriteCreatesKeyAndValueAndReadsBackFromAnotherObject) {
  registry_int<unsigned long> color(kColor0, RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(color), 0ul);
  color = 0x00FF8000ul;
  EXPECT_EQ(ReadFile(File()),
            "[Software\\brenholt\\VeldranePro\\CustomColors]\n"
            "\"Color0\"=dword:00ff8000\n");
  // A fresh object has no cached value, so a match shows that the number went through the store.
  registry_int<unsigned long> other(kColor0, RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(other), 0x00FF8000ul);
  // Keys and value names do not depend on case.
  registry_int<unsigned long> upper(L"SOFTWARE\\Brenholt\\veldranepro\\customcolors\\COLOR0",
                                    RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(upper), 0x00FF8000ul);
}

TEST_F(RegistryTest, MissingKeyIsReadAgainButMissingValueIsCached) {
  registry_int<unsigned long> noKey(kColor0, RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(noKey), 0ul);

  // Another program creates the key with one value: the object that found no
  // key sees it; an object that found the key without its value does not.
  registry_int<unsigned long> writer1(kColor1, RegistryRoot::CurrentUser);
  writer1 = 7;
  // Read after writer1 made the key, so this object finds the key without Color0 and caches the 0.
  registry_int<unsigned long> noValue(kColor0, RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(noValue), 0ul);

  // The value itself comes from another process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has its own copy of memory, so the parent's objects can learn of the 42 through the
  // file alone. _exit skips the exit handlers and the fixture's teardown, which belong to the
  // parent.
  if (child == 0) {
    registry_int<unsigned long> writer0(kColor0, RegistryRoot::CurrentUser);
    writer0 = 42;
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(static_cast<unsigned long>(noKey), 42ul);
  EXPECT_EQ(static_cast<unsigned long>(noValue), 0ul);
}

TEST_F(RegistryTest, WrittenValueComesFromTheCache) {
  registry_int<unsigned long> color(kColor0, RegistryRoot::CurrentUser);
  color = 0x123456;
  // With the file gone, the value can come from nowhere but the object.
  std::filesystem::remove(File());
  EXPECT_EQ(static_cast<unsigned long>(color), 0x123456ul);
  // Only 32 bits are stored; the cache holds what was stored.
  color = 0x1FFFFFFFFul;
  EXPECT_EQ(static_cast<unsigned long>(color), 0xFFFFFFFFul);
}

TEST_F(RegistryTest, KeepsOtherKeysAndWritesAtomically) {
  WriteFile(File(),
            "; hand-made\n"
            "[Software\\Other]\r\n"
            "\"Name \\\"quoted\\\"\"=dword:0000000a\r\n"
            "\"Text\"=sz:not a dword\n"
            "[Software\\brenholt\\VeldranePro\\CustomColors]\n"
            "\"Color1\"=dword:000000FF\n");
  registry_int<unsigned long> color(kColor0, RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(color), 0ul);  // key exists, value missing
  color = 1;
  registry_int<unsigned long> c1(kColor1, RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(c1), 255ul);
  registry_int<unsigned long> quoted(L"Software\\Other\\Name \"quoted\"", RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(quoted), 10ul);
  registry_int<unsigned long> text(L"Software\\Other\\Text", RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(text), 0ul);
  // Rewriting drops the comment, turns CRLF into LF and puts a blank line between keys. Color1
  // keeps its upper-case digits, and the new value goes last in its key.
  EXPECT_EQ(ReadFile(File()),
            "[Software\\Other]\n"
            "\"Name \\\"quoted\\\"\"=dword:0000000a\n"
            "\"Text\"=sz:not a dword\n"
            "\n"
            "[Software\\brenholt\\VeldranePro\\CustomColors]\n"
            "\"Color1\"=dword:000000FF\n"
            "\"Color0\"=dword:00000001\n");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(File().parent_path())) {
    (void)e;
    ++entries;
  }
  // A second entry would be a temporary file left behind by the write.
  EXPECT_EQ(entries, 1);
}

TEST_F(RegistryTest, ParentKeyExistsThroughItsChildren) {
  Registry::Hive hive;
  ASSERT_TRUE(hive.CreateKey(L"Software\\brenholt\\VeldranePro\\CustomColors"));
  EXPECT_TRUE(hive.HasKey(L"Software\\brenholt"));
  // A prefix of the text is not a parent: whole path parts must match.
  EXPECT_FALSE(hive.HasKey(L"Software\\bren"));
  EXPECT_TRUE(hive.SetDword(L"Software\\brenholt", L"V", 3));
  EXPECT_FALSE(hive.SetDword(L"Software\\Missing", L"V", 3));
  EXPECT_FALSE(hive.CreateKey(L"Bad\nKey"));
}

TEST_F(RegistryTest, UnwritableFileMakesAWriteDoNothing) {
  WriteFile(root_ / "config" / "VeldranePro", "a file where the folder should be");
  registry_int<unsigned long> color(kColor0, RegistryRoot::CurrentUser);
  color = 5;
  // The failed write must not reach the cache either, or this would read 5.
  EXPECT_EQ(static_cast<unsigned long>(color), 0ul);
}

}  // namespace
