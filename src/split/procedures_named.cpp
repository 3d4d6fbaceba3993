// The splits whose pieces are named after what they hold rather than
// numbered: one workbook per distinct value of a column, and one workbook
// per worksheet.
//
// Numbered as the other procedures: a failing statement is reported and the
// next one runs; plain code carries its number in a comment.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/trap.h"
#include "split/run.h"
#include "split/split.h"
#include "split/steps.h"

namespace cleavora {
namespace {

using namespace steps;

constexpr const char* kByValueLocation = "in Tessorin2021/08/31.Excel1.SplitFileByValue ";
constexpr const char* kBySheetLocation = "in Tessorin2021/08/31.Excel1.SplitFileBySheet ";

// 1..3 letters naming a column from A to XFD, in either case.
std::optional<int32_t> ColumnOfLetters(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int32_t column = 0;
  for (char ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') return std::nullopt;
    column = column * 26 + (ch - 'A' + 1);
  }
  if (column > engine::kMaxColumns) return std::nullopt;
  return column;
}

// One distinct value and the runs of consecutive rows that show it.
struct ValueRows {
  std::string value;
  std::vector<std::pair<int32_t, int32_t>> runs;
  int64_t rows = 0;
};

// The rows `first` to `last`, grouped by what column `key` shows, in one
// pass: groups in the order their values first appear, rows in source order.
std::vector<ValueRows> GroupRows(const engine::Worksheet& sheet, int32_t key, int32_t first, int32_t last) {
  std::vector<ValueRows> groups;
  std::unordered_map<std::string, size_t> index;
  for (int32_t r = first; r <= last; ++r) {
    std::string value = sheet.Cells(r, key).Text();
    auto [it, added] = index.try_emplace(value, groups.size());
    if (added) groups.push_back({std::move(value), {}, 0});
    ValueRows& group = groups[it->second];
    if (!group.runs.empty() && group.runs.back().second == r - 1) group.runs.back().second = r;
    else group.runs.emplace_back(r, r);
    ++group.rows;
  }
  return groups;
}

// The run the pieces are named in: the host's, or one of this call's own
// when the procedure is called on its own.
SplitRun& NamingRun(SplitHost& host, std::optional<SplitRun>& own, const std::string& path) {
  if (SplitRun* run = host.Run()) return *run;
  own.emplace();
  own->BeginSource(path);
  return *own;
}

}  // namespace

std::string SafeNamePart(const std::string& text) {
  if (text.empty()) return "(blank)";
  std::string safe = text;
  for (char& ch : safe)
    if (ch == '/' || ch == '\0') ch = '_';
  if (safe[0] == '.') safe[0] = '_';
  if (safe.size() > kMaxNamePartBytes) {
    // Cut before a character, never inside one.
    size_t end = kMaxNamePartBytes;
    while (end > 0 && (static_cast<unsigned char>(safe[end]) & 0xC0) == 0x80) --end;
    safe.resize(end);
  }
  return safe;
}

int32_t KeyColumn(const engine::Worksheet& sheet, const std::string& column, int32_t header_rows, int32_t last_col) {
  if (const std::optional<int32_t> letters = ColumnOfLetters(column)) return *letters;
  for (int32_t r = 1; r <= header_rows; ++r)
    for (int32_t c = 1; c <= last_col; ++c)
      if (sheet.Cells(r, c).Text() == column) return c;
  throw engine::Error("No column is named '" + column + "' on worksheet '" + sheet.Name() +
                      "': give a column letter or the text of a header cell");
}

std::string AskForColumn(SplitHost& host) {
  for (;;) {
    const std::string answer = host.InputBox("Split by the values of column (letter or header text):", "A",
                                             host.ApplicationTitle());
    if (answer.find_first_not_of(" \t") != std::string::npos) return answer;
  }
}

void SaveNamedPiece(Trap& trap, int line, SplitHost& host, SplitRun& run, engine::Workbook& piece,
                    const std::string& path, const std::string& label, int32_t& counter, std::string& output_path) {
  trap(line, [&] {
    const std::string extension = run.PieceExtension(path);
    const std::string stem = RemoveExtension(GetFileName(path)) + "-" + SafeNamePart(label);
    output_path = run.ClaimPieceName(stem, extension) + "." + extension;
  });
  SaveToDestination(trap, line, host, &run, piece, counter, output_path);
}

void SplitFileByValue(SplitHost& host, std::string path) { SplitFileByValueOf(host, std::move(path), {}, 1); }

void SplitFileByValueOf(SplitHost& host, std::string path, std::string column, int32_t header_rows) {
  Trap trap(host, kByValueLocation);
  engine::Application app;
  engine::Workbook book;
  engine::Worksheet sheet;
  engine::Workbook piece;
  int32_t last_row = 0;
  int32_t last_col = 0;
  int32_t counter = 0;
  int32_t h = 0;
  std::string output_path;
  std::optional<SplitRun> own_run;
  SplitRun& run = NamingRun(host, own_run, path);

  // The column and the heading.
  if (column.empty()) {  // (100)
    trap(102, [&] { column = AskForColumn(host); });
  } else {
    // (104) the column as given
  }
  trap(106, [&] {
    if (header_rows < 0 || header_rows >= engine::kMaxRows) throw engine::Error("Invalid procedure call or argument");
    h = header_rows;
  });

  // Session.
  OpenSource(trap, 108, path, app, book);
  counter = 1;  // (114)

  ForEachWorksheet(trap, 116, book, [&](const engine::Worksheet& each) {
    sheet = each;
    trap(118, [&] { host.Yield(); });
    MeasureUsedRange(trap, 120, sheet, last_row, last_col);
    int32_t key = 0;
    trap(124, [&] { key = KeyColumn(sheet, column, h, last_col); });
    if (key == 0) return;  // no such column on this worksheet: nothing to split by
    // (128) The one pass: every row under the heading, grouped by its value.
    std::vector<ValueRows> groups;
    // A worksheet that shows nothing has no rows to group (126).
    const bool shows = last_row > 1 || last_col > 1 ||
                       (last_row == 1 && last_col == 1 &&
                        trap.Test(126, [&] { return sheet.Cells(last_row, last_col).Text() != ""; }));
    if (shows) trap(128, [&] { groups = GroupRows(sheet, key, h + 1, last_row); });
    const int64_t total = std::max<int64_t>(0, int64_t{last_row} - h);
    int64_t done = 0;
    for (const ValueRows& group : groups) {  // (130)
      trap(132, [&] { host.Yield(); });
      trap(134, [&] { piece = app.Workbooks().Add(); });
      trap(136, [&] { sheet.Activate(); });
      if (h > 0)  // (138)
        trap(140, [&] {
          sheet.Range("1:" + std::to_string(h)).Copy(piece.Sheets(1).Range("1:1"));
        });
      int64_t to = int64_t{h} + 1;  // (142)
      for (const auto& [first, last] : group.runs) {  // (144)
        trap(146, [&] {
          sheet.Range(std::to_string(first) + ":" + std::to_string(last))
              .Copy(piece.Sheets(1).Range(std::to_string(to) + ":" + std::to_string(to)));
        });
        to += int64_t{last} - first + 1;  // (148)
      }
      PauseBetweenYields(trap, 150, host);
      SaveNamedPiece(trap, 156, host, run, piece, path, group.value, counter, output_path);
      done += group.rows;
      host.WorkProgress("rows", done, total);
    }  // (174) next value
  });  // (176) next worksheet

  CloseSource(trap, 178, book, app);
  sheet = {};  // (182)
  book = {};   // (184)
  piece = {};  // (186)
  app = {};    // (188)
}

void SplitFileBySheet(SplitHost& host, std::string path) {
  Trap trap(host, kBySheetLocation);
  engine::Application app;
  engine::Workbook book;
  engine::Worksheet sheet;
  engine::Workbook piece;
  int32_t counter = 0;
  std::string output_path;
  std::optional<SplitRun> own_run;
  SplitRun& run = NamingRun(host, own_run, path);

  OpenSource(trap, 100, path, app, book);
  counter = 1;  // (106)

  // Worksheets that cannot be listed (the source never opened) give no piece.
  std::vector<engine::Worksheet> sheets;
  trap(108, [&] { sheets = book.Worksheets(); });
  const int64_t total = static_cast<int64_t>(sheets.size());
  int64_t done = 0;
  for (const engine::Worksheet& each : sheets) {  // (110)
    sheet = each;
    trap(112, [&] { host.Yield(); });
    // The worksheet whole, in a new workbook of the source's instance.
    trap(114, [&] {
      // A copy that reports a value it could not compute is made all the
      // same, as the newest workbook: it is still saved.
      piece = {};
      const int32_t before = app.Workbooks().Count();
      try {
        piece = sheet.CopyToNewWorkbook();
      } catch (const engine::Error&) {
        if (app.Workbooks().Count() == before + 1) piece = app.Workbooks(before + 1);
        throw;
      }
    });
    PauseBetweenYields(trap, 116, host);
    std::string name;
    trap(122, [&] { name = sheet.Name(); });
    SaveNamedPiece(trap, 124, host, run, piece, path, name, counter, output_path);
    host.WorkProgress("worksheets", ++done, total);
  }  // (142) next worksheet

  CloseSource(trap, 144, book, app);
  sheet = {};  // (148)
  book = {};   // (150)
  piece = {};  // (152)
  app = {};    // (154)
}

}  // namespace cleavora
