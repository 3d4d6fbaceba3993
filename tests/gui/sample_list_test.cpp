// The scrambler pair, the stored sample list and the sample loader.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

#include "core/folder_scan.h"
#include "core/title.h"
#include "gui/file_list_view.h"
#include "gui/sample_list.h"
#include "gui/settings.h"
#include "support/fake_window.h"

using namespace cleavora;
using cleavora::testing::FakeWindow;

namespace {

// Copies the array's bytes into a std::string as they are, so high bytes reach the scrambler
// untouched.
std::string Bytes(const QByteArray& data) { return data.toStdString(); }

QStringList Texts(const FileListView& list) {
  QStringList texts;
  // Items are numbered from 1, so the loop runs up to and including Count().
  for (int i = 1; i <= list.Count(); ++i) texts << list.ItemText(i);
  return texts;
}

void Touch(const QString& path) {
  QFile file(path);
  // QVERIFY2 returns only from this helper on failure, printing the path. The calling test goes on
  // and is marked failed.
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  file.write("x");
}

}  // namespace

// Every private slot runs between init() and cleanup(), so each case gets a fresh temporary
// folder, settings file, fake window and list.
class SampleListTest : public QObject {
  Q_OBJECT

 private:
  // Owns the temporary root that holds both the settings file and the program folder. It is reset
  // last in cleanup(), after everything that points into it.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<FakeWindow> window_;
  // Built over the fake window, so cleanup() destroys it before the window.
  std::unique_ptr<FileListView> list_;
  // The program folder has a non-ASCII name, so every conversion between QString and byte paths is
  // exercised.
  QString program_;

  // Ends in a separator, so file names append directly, and the folder-open text carries the same
  // trailing separator.
  QString Samples() const { return program_ + "/Samples/"; }

  // The sample paths in the order the folder lists them.
  QStringList SamplePaths() const {
    QStringList paths;
    for (const std::string& name :
         GetFilesInFolder(QFile::encodeName(Samples()).toStdString(), "*.*")) {
      // Folder names come back as bytes in the local file encoding, so they are decoded with
      // decodeName to keep "Prögram Folder" and "cafés ü" intact.
      paths << Samples() + QFile::decodeName(QByteArray::fromStdString(name));
    }
    return paths;
  }

  void CheckAsked(size_t times) {
    // Exactly `times` yes/no questions are expected, each with this fixed wording and the
    // application's title.
    QCOMPARE(window_->dialogs.OfKind("yesno").size(), times);
    for (const auto& asked : window_->dialogs.OfKind("yesno")) {
      QCOMPARE(asked.text,
               QString("Would you like this software to open the folder where these sample files are "
                       "stored (so that you can view them before working with them)?"));
      QCOMPARE(asked.title, QString::fromStdString(ApplicationTitle()));
    }
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Settings are redirected into the temporary folder before any object reads them.
    SetSettingsFileForTesting(QFile::encodeName(dir_->filePath("settings.ini")).toStdString());
    program_ = dir_->filePath(QString::fromUtf8("Prögram Folder"));
    QVERIFY(QDir().mkpath(program_));
    window_ = std::make_unique<FakeWindow>();
    window_->program_folder = program_;
    list_ = std::make_unique<FileListView>(*window_);
  }

  void cleanup() {
    list_.reset();
    window_.reset();
    // The redirection is cleared before the folder holding its file is removed.
    SetSettingsFileForTesting("");
    dir_.reset();
  }

  void scrambler_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("scrambled");
    // The row names state the rule: a sum of 256 wraps to 1 rather than 0, 255 stays, and the key
    // starts over after its last letter.
    QTest::newRow("sum 256 wraps to 1") << QByteArray("\x90") << QByteArray("p") << QByteArray("\x01");
    QTest::newRow("sum 255 stays 255") << QByteArray("\x8f") << QByteArray("p") << QByteArray("\xff");
    QTest::newRow("key starts over after its last letter")
        << QByteArray("aaaaaaaaa") << QByteArray("pebbling")
        << QByteArray("\xd1\xc6\xc3\xc3\xcd\xca\xcf\xc8\xd1");
    QTest::newRow("highest byte") << QByteArray("\xff") << QByteArray("b") << QByteArray("\x62");
    // Empty input gives empty output for any key.
    QTest::newRow("empty") << QByteArray() << QByteArray("pebbling") << QByteArray();
  }

  void scrambler() {
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, scrambled);
    // Each row is checked both ways, so the scrambled column must also unscramble back to the
    // plain column with the same key.
    QCOMPARE(QByteArray::fromStdString(ScrambleText(Bytes(plain), Bytes(key))), scrambled);
    QCOMPARE(QByteArray::fromStdString(UnscrambleText(Bytes(scrambled), Bytes(key))), plain);
  }

  void roundTripOverEveryByte() {
    std::string text;
    for (int round = 0; round < 3; ++round) {
      // Three passes over codes 1..255 give 765 bytes, so the key repeats many times and each code
      // meets several key letters.
      for (int code = 1; code <= 255; ++code) text.push_back(static_cast<char>(code));
    }
    int yields = 0;
    const auto yield = [&yields] { ++yields; };
    const std::string scrambled = ScrambleText(text, kSampleKey, yield);
    QCOMPARE(scrambled.size(), text.size());
    QVERIFY(scrambled != text);
    QCOMPARE(UnscrambleText(scrambled, kSampleKey, yield), text);
    // Scrambling and unscrambling each call the callback once per byte, so 765 bytes give 1530
    // calls.
    QCOMPARE(yields, static_cast<int>(2 * text.size()));
    // Code 0 is the one that does not come back: it returns as 255.
    QCOMPARE(UnscrambleText(ScrambleText(std::string(1, '\0'), kSampleKey), kSampleKey),
             std::string(1, '\xff'));
  }

  void loadTwice() {
    QVERIFY(QDir().mkpath(Samples()));
    Touch(Samples() + "rows.xlsx");
    Touch(Samples() + "columns.xls");
    Touch(Samples() + QString::fromUtf8("cafés ü.xlsx"));
    Touch(Samples() + ".hidden.xlsx");
    StoreSampleList(program_);
    const QStringList samples = SamplePaths();
    // The count is four, because the hidden file matches "*.*" too and is stored with the others.
    QCOMPARE(samples.size(), 4);
    const std::string stored = ReadSetting("Snapshot", std::string("absent"));
    // The stored text is not empty, yet no file name appears in it as plain text.
    QVERIFY(!stored.empty());
    QVERIFY(stored.find("rows.xlsx") == std::string::npos);

    // Queued answers: the first question gets no, so no folder opens, and the second gets yes, so
    // the folder opens once.
    window_->dialogs.yes_no << false << true;
    LoadSampleFilesCommand(*window_, *list_);
    QCOMPARE(Texts(*list_), samples);
    QVERIFY(window_->dialogs.Texts("openfolder").isEmpty());
    LoadSampleFilesCommand(*window_, *list_);
    // The second load adds nothing new, because each path is already in the list.
    QCOMPARE(Texts(*list_), samples);
    CheckAsked(2);
    QCOMPARE(window_->dialogs.Texts("openfolder"), QStringList({Samples()}));
    QVERIFY(window_->reporter.reports.empty());
  }

  void storedListIsNotRebuilt() {
    QVERIFY(QDir().mkpath(Samples()));
    Touch(Samples() + "a.xlsx");
    Touch(Samples() + "b.xlsx");
    Touch(Samples() + "c.xlsx");
    StoreSampleList(program_);
    QStringList expected = SamplePaths();
    // b.xlsx is removed and later.xlsx added after storing. The load drops the missing file and
    // ignores the new one, so it goes by the stored list and not by a fresh scan.
    QVERIFY(QFile::remove(Samples() + "b.xlsx"));
    expected.removeAll(Samples() + "b.xlsx");
    Touch(Samples() + "later.xlsx");
    // An entry that differs only in letter case does not count as listed.
    list_->Append(Samples() + "A.xlsx");
    LoadSampleFilesCommand(*window_, *list_);
    // The existing "A.xlsx" stays first, and "a.xlsx" is still appended after it.
    QCOMPARE(Texts(*list_), QStringList({Samples() + "A.xlsx"}) + expected);
    CheckAsked(1);
  }

  void nothingToLoad_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("missing sample folder") << "missing";
    QTest::newRow("empty sample folder") << "empty";
    QTest::newRow("never stored") << "unset";
  }

  void nothingToLoad() {
    QFETCH(QString, state);
    if (state == "empty") QVERIFY(QDir().mkpath(Samples()));
    if (state != "unset") {
      StoreSampleList(program_);
      // For "missing" and "empty" an empty text is stored, which differs from the "absent"
      // default. For "unset", nothing is stored at all.
      QCOMPARE(ReadSetting("Snapshot", std::string("absent")), std::string());
    }
    window_->dialogs.yes_no << true;
    LoadSampleFilesCommand(*window_, *list_);
    QCOMPARE(list_->Count(), 0);
    // Even with nothing to load, the question is asked once, and the yes opens the sample folder.
    CheckAsked(1);
    QCOMPARE(window_->dialogs.Texts("openfolder"), QStringList({Samples()}));
    QVERIFY(window_->reporter.reports.empty());
  }
};

// The class is declared in this .cpp with Q_OBJECT, so the moc output must be included here for
// the build to link.
QTEST_MAIN(SampleListTest)
#include "sample_list_test.moc"
