// The workbook session the split procedures share: opening a source in its
// own application instance, the running-application question, column letters,
// output names, the save sequence and the count prompts.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/paths.h"
#include "core/process_check.h"
#include "core/trap.h"
#include "engine/a1.h"
#include "split/run.h"
#include "split/split.h"

namespace cleavora {

engine::Application OpenExcelWorkbook(const std::string& path, bool rows_only) {
  engine::Application app = engine::Application::Create();
  try {
    app.AllowLongText(rows_only);
    // Only the last three characters count: Budget.xlt is a template,
    // Report.xltx and Budget.XLT are not.
    const bool editable = path.size() >= 3 && path.compare(path.size() - 3, 3, "xlt") == 0;
    app.Workbooks().Open(path, editable);
  } catch (...) {
    // The caller never receives this instance, so it is ended here.
    try {
      app.Quit();
    } catch (...) {
    }
    throw;
  }
  return app;
}

bool AbortIfExcelOpen(SplitHost& host) {
  if (!IsExcelRunning()) return false;
  return !host.AskYesNo(kExcelOpenWarning, host.ApplicationTitle());
}

std::string ColumnLetter(int32_t column) {
  if (column < 1 || column > engine::kMaxColumns)
    throw engine::Error("Invalid column number " + std::to_string(column));
  return engine::ColumnLetters(column);
}

std::string OutputFileName(std::string path, int32_t counter, const std::string& name_suffix) {
  const std::string name = GetFileName(path);
  return GetFolderPart(path) + RemoveExtension(name) + name_suffix + "-" + PadNumber(counter, 4) + "." +
         GetExtension(name);
}

void SavePiece(Trap& trap, int line, SplitHost& host, engine::Workbook& piece, const std::string& path,
               int32_t& counter, std::string& output_path) {
  trap(line, [&] {
    const SplitRun* run = host.Run();
    output_path = GetFileName(OutputFileName(path, counter, run ? run->NameSuffix(path) : std::string()));
    // A run that names a format gives its pieces that format's extension.
    if (run && !run->PieceFormat().empty()) output_path = RemoveExtension(output_path) + "." + run->PieceFormat();
  });
  SaveToDestination(trap, line, host, host.Run(), piece, counter, output_path);
}

void SaveToDestination(Trap& trap, int line, SplitHost& host, const SplitRun* run, engine::Workbook& piece,
                     int32_t& counter, std::string& output_path) {
  trap(line + 2, [&] { output_path = host.DestinationText() + kSeparator + output_path; });
  // A destination that already ends in the separator gives a doubled one here.
  trap(line + 4, [&] { output_path = FixBackslashes(output_path); });
  trap(line + 6, [&] { output_path = FixBackslashes(output_path); });
  // Nothing is deleted ahead of the save: the save writes a temporary file and
  // renames it over any old one (read-only or not), so a failed save leaves
  // the old file, its content and its permissions as they were. The step
  // keeps its number and its yield.
  trap(line + 8, [&] { host.Yield(); });
  trap(line + 10, [&] {
    if (run && run->IsSource(output_path))
      throw engine::Error("Cannot save '" + output_path + "': it is one of the files being split");
    piece.SaveAs(output_path);
  });
  trap(line + 12, [&] { piece.Close(); });
  trap(line + 14, [&] {
    if (counter == std::numeric_limits<int32_t>::max()) throw engine::Error("Overflow");
    counter = counter + 1;
  });
  trap(line + 16, [&] { host.SetProgressText(std::to_string(counter)); });
}

double LeadingNumber(const std::string& answer) {
  size_t i = 0;
  while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) ++i;
  const size_t start = i;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) ++i;
  const size_t digits_start = i;
  while (i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i]))) ++i;
  size_t digits = i - digits_start;
  if (i < answer.size() && answer[i] == '.') {
    const size_t fraction_start = ++i;
    while (i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i]))) ++i;
    digits += i - fraction_start;
  }
  if (digits == 0) return 0;
  // An exponent counts only when digits follow it ("2e3" is 2000, "2eggs" is 2).
  if (i < answer.size() && (answer[i] == 'e' || answer[i] == 'E')) {
    size_t k = i + 1;
    if (k < answer.size() && (answer[k] == '+' || answer[k] == '-')) ++k;
    if (k < answer.size() && std::isdigit(static_cast<unsigned char>(answer[k]))) {
      i = k;
      while (i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i]))) ++i;
    }
  }
  return std::strtod(answer.substr(start, i - start).c_str(), nullptr);
}

int32_t AskForCount(SplitHost& host, const std::string& prompt, const std::string& default_answer,
                    const std::string& title) {
  for (;;) {
    const double value = LeadingNumber(host.InputBox(prompt, default_answer, title));
    if (!(value > 0)) continue;
    // Halves go to the even neighbour (the default rounding mode).
    const double rounded = std::nearbyint(value);
    // Counts that round to 0 or do not fit 32 bits give no usable band size.
    if (rounded < 1 || rounded > std::numeric_limits<int32_t>::max()) continue;
    return static_cast<int32_t>(rounded);
  }
}

int32_t AskForBandSize(SplitHost& host, bool rows) {
  return AskForCount(host, rows ? "Split at every x number of rows:" : "Split at every x number of columns:",
                     "3", host.ApplicationTitle());
}

}  // namespace cleavora
