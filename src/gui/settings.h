// The per-user settings store: text values under application "Zandorix",
// section "Cleavora", kept in a per-user INI file.
#pragma once

#include <string>

namespace cleavora {

// The stored text of `key`, or `default_text` when the key is missing.
std::string ReadSetting(const std::string& key, const std::string& default_text);
// A Boolean default reads as its text form: "True" / "False".
std::string ReadSetting(const std::string& key, bool default_value);
// Stores `text` under `key`, creating it when missing. Throws std::runtime_error
// when the store cannot be written.
void StoreSetting(const std::string& key, const std::string& text);

// Tests point the store at a file of their own; "" goes back to the user's store.
void SetSettingsFileForTesting(const std::string& ini_path);

}  // namespace cleavora
