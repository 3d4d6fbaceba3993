#include "gui/settings.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>

namespace cleavora {

namespace {

constexpr const char* kOrganisation = "Zandorix";
constexpr const char* kApplication = "Zandorix";
constexpr const char* kSection = "Cleavora";

std::string& TestFile() {
  static std::string path;
  return path;
}

std::unique_ptr<QSettings> OpenStore() {
  auto store = TestFile().empty()
                   ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 kOrganisation, kApplication)
                   : std::make_unique<QSettings>(QString::fromStdString(TestFile()),
                                                 QSettings::IniFormat);
  store->beginGroup(kSection);
  return store;
}

std::string StoreName(const QSettings& store) { return store.fileName().toStdString(); }

}  // namespace

std::string ReadSetting(const std::string& key, const std::string& default_text) {
  auto store = OpenStore();
  if (store->status() == QSettings::AccessError) {
    throw std::runtime_error("Cannot read the settings file " + StoreName(*store));
  }
  const QVariant value = store->value(QString::fromStdString(key));
  if (!value.isValid()) return default_text;
  // Text that is not UTF-8 was stored as bytes (see StoreSetting).
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  // A hand-edited line with bare commas reads as a list.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(',').toStdString();
  return value.toString().toStdString();
}

std::string ReadSetting(const std::string& key, bool default_value) {
  return ReadSetting(key, std::string(default_value ? "True" : "False"));
}

void StoreSetting(const std::string& key, const std::string& text) {
  auto store = OpenStore();
  const QString as_text = QString::fromStdString(text);
  // Keep the value byte for byte: text that does not survive the trip
  // through UTF-8 is stored as bytes.
  if (as_text.toStdString() == text) {
    store->setValue(QString::fromStdString(key), as_text);
  } else {
    store->setValue(QString::fromStdString(key), QByteArray::fromStdString(text));
  }
  store->sync();
  if (store->status() != QSettings::NoError) {
    throw std::runtime_error("Cannot write the settings file " + StoreName(*store));
  }
}

void SetSettingsFileForTesting(const std::string& ini_path) { TestFile() = ini_path; }

}  // namespace cleavora
