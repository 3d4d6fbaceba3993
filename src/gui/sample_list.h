// The sample workbooks beside the program: their stored list ("Snapshot") and
// the loader behind "Load Sample/Example Files".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QString>

#include "gui/file_list_view.h"
#include "gui/list_window.h"

namespace cleavora {

inline constexpr const char* kSampleKey = "pebbling";
inline constexpr const char* kSnapshotSetting = "Snapshot";
inline constexpr const char* kOpenSamplesQuestion =
    "Would you like this software to open the folder where these sample files are stored "
    "(so that you can view them before working with them)?";

// Byte-wise scrambler: each byte (0-255) plus the key byte, wrapping by 255.
// `yield` runs once per byte.
std::string ScrambleText(std::string_view text, std::string_view key,
                         const std::function<void()>& yield = {});
// Undoes ScrambleText for every byte from 1 to 255 (0 comes back as 255).
std::string UnscrambleText(std::string_view text, std::string_view key,
                           const std::function<void()>& yield = {});

// Lists program_folder + "/Samples", joins the full paths with "|", scrambles
// them and stores the result under "Snapshot".
void StoreSampleList(const QString& program_folder, const std::function<void()>& yield = {});

// Appends the stored samples that exist and are not listed yet, then offers
// to open the sample folder.
void LoadSampleFiles(ListWindow& window, FileListView& list);

// "Load Sample/Example Files": LoadSampleFiles with the button's failure trap.
void LoadSampleFilesCommand(ListWindow& window, FileListView& list);

}  // namespace cleavora
