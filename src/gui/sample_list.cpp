#include "gui/sample_list.h"

#include <QByteArray>
#include <QFile>

#include <vector>

#include "core/folder_scan.h"
#include "core/paths.h"
#include "core/title.h"
#include "core/trap.h"
#include "gui/settings.h"

namespace cleavora {

namespace {

// The scrambled bytes are kept as the characters of the same code (Latin-1),
// so that the store's text reads back byte for byte.
std::string ToStoredText(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::string FromStoredText(const std::string& text) {
  return QString::fromStdString(text).toLatin1().toStdString();
}

int KeyCode(std::string_view key, size_t k) {
  return key.empty() ? 0 : static_cast<unsigned char>(key[k]);
}

// Each byte of `text` with the key byte at its position through `shift`,
// the key used over and over; `yield` runs once per byte.
template <class Shift>
std::string ShiftByKey(std::string_view text, std::string_view key, const std::function<void()>& yield,
                       Shift shift) {
  std::string out;
  out.reserve(text.size());
  size_t k = 0;
  for (const char ch : text) {
    if (yield) yield();
    out.push_back(static_cast<char>(shift(static_cast<unsigned char>(ch), KeyCode(key, k))));
    if (++k >= key.size()) k = 0;
  }
  return out;
}

}  // namespace

std::string ScrambleText(std::string_view text, std::string_view key,
                         const std::function<void()>& yield) {
  return ShiftByKey(text, key, yield, [](int c, int kc) {
    const int v = c + kc;
    return v > 255 ? v - 255 : v;
  });
}

std::string UnscrambleText(std::string_view text, std::string_view key,
                           const std::function<void()>& yield) {
  return ShiftByKey(text, key, yield, [](int d, int kc) {
    const int v = d - kc;
    return v < 1 ? v + 255 : v;
  });
}

void StoreSampleList(const QString& program_folder, const std::function<void()>& yield) {
  const std::string folder = QFile::encodeName(program_folder).toStdString();
  const std::vector<std::string> names = GetFilesInFolder(folder + "/Samples", "*.*");
  std::string plain;
  for (const std::string& name : names) {
    plain += folder + "/Samples/" + name + "|";
  }
  if (!plain.empty()) plain.pop_back();
  StoreSetting(kSnapshotSetting, ToStoredText(ScrambleText(plain, kSampleKey, yield)));
}

void LoadSampleFiles(ListWindow& window, FileListView& list) {
  const std::string stored = ReadSetting(kSnapshotSetting, std::string("False"));
  const std::string plain =
      UnscrambleText(FromStoredText(stored), kSampleKey, [&window] { window.DoEvents(); });
  if (!plain.empty()) {
    size_t start = 0;
    while (true) {
      const size_t bar = plain.find('|', start);
      const std::string part = plain.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      const QString path = QFile::decodeName(QByteArray::fromStdString(part));
      if (PathExists(part) && !IsInList(list, path)) list.Append(path);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  const bool open = window.prompts().YesNo(QString::fromLatin1(kOpenSamplesQuestion),
                                           QString::fromStdString(ApplicationTitle()));
  if (open) window.prompts().OpenFolder(window.ProgramFolder() + QStringLiteral("/Samples/"));
}

void LoadSampleFilesCommand(ListWindow& window, FileListView& list) {
  Trap trap(window.Reporter(), "in Tessorin2021/08/31.Form1.PushButton3_Click ");
  trap(100, [&] { LoadSampleFiles(window, list); });
}

}  // namespace cleavora
