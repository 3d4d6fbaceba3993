// The four split procedures and the workbook session they share.
#pragma once

#include <cstdint>
#include <string>

#include "engine/automation.h"
#include "split/host.h"

namespace cleavora {

class Trap;

// Every worksheet of the file becomes bands of `row_count` whole rows;
// 4 means: ask the user for the band size.
void SplitFileByRow(SplitHost& host, std::string path, int32_t row_count);
// The same with bands of whole columns.
void SplitFileByColumn(SplitHost& host, std::string path, int32_t column_count);
// A grid of blocks of `rows` x `columns`, column band by column band.
void SplitFileByEveryXRowYCol(SplitHost& host, std::string path, int32_t rows, int32_t columns);
// One workbook per cell that shows any text.
void SplitFileByEachCell(SplitHost& host, std::string path);

// The same splits with a literal band size: 4 means four, nothing is asked.
// The command-line splitter uses these for --rows N and --columns N.
void SplitFileByRowCount(SplitHost& host, std::string path, int32_t rows);
void SplitFileByColumnCount(SplitHost& host, std::string path, int32_t columns);

// Bands that repeat the first rows (columns) of each worksheet at the top
// (left) of every piece, counted over the rows (columns) below (right of)
// them: every 1000 rows under 1 heading row makes pieces of 1001 rows. A
// worksheet whose used rows all lie in the heading gives one piece holding
// the heading alone. The window's entry asks the band size ("Split at every
// x number of rows:") and the heading rows (AskForHeaderRows).
void SplitFileByRowWithHeader(SplitHost& host, std::string path);
void SplitFileByRowWithHeaderCount(SplitHost& host, std::string path, int32_t rows, int32_t header_rows);
void SplitFileByColumnWithHeaderCount(SplitHost& host, std::string path, int32_t columns, int32_t header_columns);
// Blocks of `rows` x `columns` cut below the heading rows and right of the
// heading columns; each piece carries the heading rows over its columns, the
// heading columns beside its rows and the corner they share.
void SplitFileByEveryXRowYColWithHeader(SplitHost& host, std::string path, int32_t rows, int32_t columns,
                                        int32_t header_rows, int32_t header_columns);
// "Number of header rows to repeat:", prefilled with "1", under the
// application title, asked until the answer is a usable count.
int32_t AskForHeaderRows(SplitHost& host);

// One workbook per distinct displayed value of a column, for each
// worksheet: the rows under the first `header_rows` rows that show that
// value, in source order, under those heading rows. `column` is column
// letters (A to XFD, either case) or the text of a heading cell (letters
// win); "" asks for it (AskForColumn). The rows are grouped in one pass over
// the worksheet. A worksheet without such a column is reported and gives no
// piece. Pieces are named "<base>-<value>.<extension>" (SafeNamePart; a
// blank value gives "(blank)"), made unique across the run by the run.
void SplitFileByValue(SplitHost& host, std::string path);  // asks the column; one heading row
void SplitFileByValueOf(SplitHost& host, std::string path, std::string column, int32_t header_rows);
// One workbook per worksheet, the worksheet carried whole (see
// engine::Worksheet::CopyToNewWorkbook), named "<base>-<sheet name>.<extension>".
void SplitFileBySheet(SplitHost& host, std::string path);

// The column `column` names on `sheet`: letters name that column; any other
// text the first cell of the heading rows (row by row, left to right, up to
// `last_col`) that shows exactly it. Throws engine::Error when none does.
int32_t KeyColumn(const engine::Worksheet& sheet, const std::string& column, int32_t header_rows, int32_t last_col);
// Asks "Split by the values of column (letter or header text):", prefilled
// with "A", until the answer holds more than blanks.
std::string AskForColumn(SplitHost& host);

// A value or sheet name made fit for a file name: "/" and NUL become "_",
// a leading "." becomes "_", and it is cut to at most kMaxNamePartBytes
// bytes, never inside a UTF-8 character; "" gives "(blank)".
inline constexpr size_t kMaxNamePartBytes = 100;
std::string SafeNamePart(const std::string& text);

// Saves a named piece as SavePiece saves a numbered one (the same nine
// statements from `first_line`), named "<base>-<SafeNamePart(label)>.<ext>"
// and made unique in `run`.
class SplitRun;
void SaveNamedPiece(Trap& trap, int first_line, SplitHost& host, SplitRun& run, engine::Workbook& piece,
                    const std::string& path, const std::string& label, int32_t& counter, std::string& output_path);

// A fresh application instance with the file opened as its newest workbook.
// A name ending in "xlt" (case-sensitive) is opened editable. When the file
// cannot be opened the instance is quit before the failure is passed on, so
// no instance is left behind. A procedure that only cuts whole rows passes
// `rows_only`: delimited text longer than a worksheet then opens, its sheet
// reaching down to its last line (engine::Application::AllowLongText).
engine::Application OpenExcelWorkbook(const std::string& path, bool rows_only = false);

// Column letters: 1 -> A, 27 -> AA, 702 -> ZZ, 703 -> AAA, 16384 -> XFD.
// Throws engine::Error outside 1..16384.
std::string ColumnLetter(int32_t column);

// GetFolderPart(path) + base + name_suffix + "-" + counter padded to 4
// digits + "." + extension.
std::string OutputFileName(std::string path, int32_t counter, const std::string& name_suffix = {});

// Saves one finished piece: output path in the destination folder (named
// with the suffix the host's run gives the source), SaveAs, Close, counter
// raised and shown. An old file of that name goes only when the new one is
// complete (the save renames over it); a failed save leaves it as it was.
// A target that is a source of the host's run is never replaced: that save
// fails. Each of the nine statements is numbered from `first_line` in steps
// of 2; a failing one is reported and the next runs, so a failed save still
// uses up its number.
class Trap;
void SavePiece(Trap& trap, int first_line, SplitHost& host, engine::Workbook& piece,
               const std::string& path, int32_t& counter, std::string& output_path);

// The eight statements of SavePiece after the naming one (from `first_line`
// + 2): `output_path`, a bare file name, goes into the destination folder
// and the piece is saved there (never over a source of `run`), closed,
// counted and shown.
void SaveToDestination(Trap& trap, int first_line, SplitHost& host, const SplitRun* run, engine::Workbook& piece,
                     int32_t& counter, std::string& output_path);

// The question asked when a spreadsheet application is already running.
inline constexpr const char* kExcelOpenWarning =
    "Excel may be open. It is recommended that you close Excel first.\r"
    "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
    "Would you like to proceed anyway?";

// Asks whether to go on when a spreadsheet application runs (IsExcelRunning);
// true means the run must stop.
bool AbortIfExcelOpen(SplitHost& host);

// The value of an answer's leading decimal number, as a prompt reads it
// ("12abc" -> 12, "" -> 0, "2.5" -> 2.5).
double LeadingNumber(const std::string& answer);
// Asks with `prompt` until the answer is a usable count: greater than 0 and,
// rounded half to even, from 1 to 2147483647. Cancel ("") asks again.
int32_t AskForCount(SplitHost& host, const std::string& prompt, const std::string& default_answer,
                    const std::string& title);
// The band size the row split (`rows`) or the column split asks for when
// its count is 4: "Split at every x number of rows:" ("... columns:"),
// prefilled with "3", under the application title.
int32_t AskForBandSize(SplitHost& host, bool rows);

}  // namespace cleavora
