/*
 * Tests the key-value settings store against a file in a fresh temporary folder. Missing keys read
 * back as the default in text form. Stored texts come back byte for byte, and values land as plain
 * lines under a "[Cleavora]" section. Both a store that cannot be written and one that cannot be
 * read throw std::runtime_error. The fixture points the store at its own file before each test and
 * clears that redirection afterwards, so no test touches another test's settings.
 */
#include "gui/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "support/as_unprivileged_user.h"

namespace cleavora {
namespace {

// The member `dir` is built before the constructor body runs, so File() already names a path
// inside it when the redirection is set.
class SettingsStore : public ::testing::Test {
 protected:
  SettingsStore() { SetSettingsFileForTesting(File()); }
  ~SettingsStore() override { SetSettingsFileForTesting(""); }
  std::string File() const { return dir.filePath("settings.ini").toStdString(); }

  QTemporaryDir dir;
};

TEST_F(SettingsStore, MissingKeysReadAsTheDefaultsTextForm) {
  // A text default comes back unchanged, and a bool default comes back as "True" or "False".
  EXPECT_EQ(ReadSetting("Extension", std::string("xl*")), "xl*");
  EXPECT_EQ(ReadSetting("LastFolder", std::string()), "");
  EXPECT_EQ(ReadSetting("Snapshot", false), "False");
  EXPECT_EQ(ReadSetting("Snapshot", true), "True");
  StoreSetting("Snapshot", "");
  EXPECT_EQ(ReadSetting("Snapshot", false), "") << "a stored empty text is not missing";
}

TEST_F(SettingsStore, TextComesBackExactly) {
  // These are texts that an INI-style file treats specially: '@' prefixes, commas, quotes, section
  // brackets, '#', '=', backslashes, line breaks, tabs, invalid UTF-8 and an embedded nul. Each
  // one must survive unchanged.
  const std::string values[] = {
      "true", "false", "1", "0", "3.5", "@Variant(\0\0\0\x7f)", "@ByteArray(x)", "@@", "@",
      "a,b", "a, b,", ",", " leading", "trailing ", "  ", "\"quoted\"", "semi;colon", "a=b",
      "#hash", "[Cleavora]", "back\\slash\\", "C:\\data\\", "/home/user/Desktop/",
      "line\r\nbreak\rcr", "tab\there", "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "\xff\xfe raw bytes \x80", std::string("nul\0inside", 10), "",
  };
  for (const std::string& value : values) {
    StoreSetting("Text1", value);
    EXPECT_EQ(ReadSetting("Text1", std::string("missing")), value) << value;
  }
}

TEST_F(SettingsStore, ValuesOutliveTheProgramInAReadableSection) {
  StoreSetting("LastFolder", "/home/user/data");
  StoreSetting("Extension", "xl*");
  // StoreSetting also overwrites in place; reading right after it returns the new value.
  StoreSetting("Extension", "txt");  // replaces the whole value
  QFile file(QString::fromStdString(File()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.contains("[Cleavora]")) << text.toStdString();
  EXPECT_TRUE(text.contains("LastFolder=/home/user/data")) << text.toStdString();
  EXPECT_TRUE(text.contains("Extension=txt")) << text.toStdString();
  EXPECT_EQ(ReadSetting("Extension", std::string()), "txt");
}

TEST_F(SettingsStore, StoreThatCannotBeWrittenThrows) {
  QFile plain(dir.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // Below a plain file no settings file can be created, even by root.
  SetSettingsFileForTesting(dir.filePath("plain/settings.ini").toStdString());
  EXPECT_THROW(StoreSetting("Text1", "x"), std::runtime_error);
  // After the failed store, the read of the same key still falls back to its default.
  EXPECT_EQ(ReadSetting("Text1", std::string("default")), "default");
}

TEST_F(SettingsStore, StoreThatCannotBeReadThrows) {
  QFile file(QString::fromStdString(File()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[Cleavora]\nText1=x\n");
  file.close();
  // The owner may write but not read. Root ignores that, so the read runs as an unprivileged user,
  // and the test is skipped when such a user cannot be arranged.
  ASSERT_TRUE(file.setPermissions(QFileDevice::WriteOwner));
  const auto run = testing::RunAsUnprivilegedUser({dir.path().toStdString()}, [&] {
    EXPECT_THROW(ReadSetting("Text1", std::string()), std::runtime_error);
  }, HasFailure);
  if (run.NotRun()) GTEST_SKIP() << run.detail;
  EXPECT_FALSE(run.Failed()) << run.detail;
}

}  // namespace
}  // namespace cleavora
