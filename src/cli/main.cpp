// cleavora-split: the split procedures without the window.
//
// Exit status: 0 when no failure was reported, 1 when any was (the run still
// went through every file), 2 for bad usage.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_host.h"
#include "core/options_catalogue.h"
#include "core/paths.h"
#include "engine/save_file.h"
#include "split/run.h"
#include "split/split.h"

namespace cleavora::cli {
namespace {

// Returned for every refused usage and also when standard input ends at a prompt (see the NoAnswer
// catch in Main), so status 2 never mixes with 1, which means only that some failure was reported.
constexpr int kUsageError = 2;

// A run ended by SIGTERM, SIGINT or SIGHUP leaves only whole pieces: the
// piece being saved is removed, then the signal ends the program as it would
// have without this handler.
//
// The default action comes back only after the removal: with SA_RESETHAND a
// second signal arriving as the handler starts (timeout(1) sends two) would
// end the program before the handler removed anything.
extern "C" void EndOnSignal(int signal_number) {
  cleavora::engine::RemoveTemporaryFileOnSignal();
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  // The signal being handled stays blocked until this handler returns, because sa_flags has no
  // SA_NODEFER. Putting SIG_DFL back before raise means the pending signal takes the default
  // action once the handler returns. The parent then sees the program ended by that signal, not an
  // exit status.
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);  // held until the handler returns, then ends the program
}

// Main calls this only after every usage check has passed and the destination folder exists. A
// signal before that point takes its default action, at a time when no piece can have been
// started.
void RemovePartialPiecesOnSignals() {
  struct sigaction action = {};
  action.sa_handler = EndOnSignal;
  sigemptyset(&action.sa_mask);
  // All three signals are masked while EndOnSignal runs. A second, different one of them then
  // waits instead of interrupting the removal of the temporary piece.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = 0;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old = {};
    // A signal ignored by whoever started us stays ignored.
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    // Only signals that were not ignored get the handler. For example, a run started under nohup
    // keeps ignoring SIGHUP rather than being ended by it.
    sigaction(signal_number, &action, nullptr);
  }
}

// Prints the reason with a pointer to --help and yields status 2, so each check in Main can end
// with a single `return Usage(...)`.
int Usage(const std::string& reason) {
  std::cerr << "cleavora-split: " << reason << " (see --help)\n";
  return kUsageError;
}

// What to do with every file.
struct Plan {
  // One kind per split flag. Option means the catalogue entry at `position` decides the procedure,
  // and the flag fields only supply what that entry would ask for.
  enum class Kind { Rows, Columns, Cells, Blocks, Value, Sheets, Option } kind = Kind::Option;
  // For Rows and Columns this holds --rows or --columns. For Option it holds --count, and then
  // only when have_count is set.
  int32_t count = 0;  // rows or columns per band; the x of positions 3, 7 and 13
  int32_t block_rows = 0;
  int32_t block_columns = 0;
  bool have_count = false;   // --count given
  bool have_blocks = false;  // --blocks given
  // Stays -1 unless --option was given; only read when kind is Option.
  int position = -1;
  // --header-rows and --header-columns; the heading procedures run only
  // when one of them is above 0.
  int32_t header_rows = 0;
  int32_t header_columns = 0;
  // Keeps an explicit --header-rows 0 apart from no flag at all. The by-value and row-with-header
  // calls fall back to 1 heading row only when this is false, so --header-rows 0 gives them no
  // heading.
  bool have_header_rows = false;
  std::string column;  // --by-value
  // For example, --rows 1000 --header-rows 1 makes this true, and SplitRows picks the heading
  // procedure with 1000-row bands under row 1.
  bool Headed() const { return header_rows > 0 || header_columns > 0; }
  // Whether the pieces are named after what they hold instead of numbered.
  bool Named() const {
    // Named plans skip the note in Main about a repeated source name, because their pieces are not
    // numbered under that name.
    return kind == Kind::Value || kind == Kind::Sheets ||
           (kind == Kind::Option && (position == 14 || position == 15));
  }
};

// Whether the plan needs the terminal: positions 3, 7, 12, 13 and 14 without
// what they ask for.
bool NeedsPrompt(const Plan& plan) {
  // The flag kinds carry everything on the command line; only catalogue positions can ask.
  if (plan.kind != Plan::Kind::Option) return false;
  // Main has already refused any position OptionAt does not know, so the optional holds a value
  // when this is called.
  const std::optional<SplitOption> option = OptionAt(plan.position);
  // driver_asks marks the block entry whose rows and columns are asked; --blocks answers both.
  if (option->driver_asks) return !plan.have_blocks;
  if (option->procedure == SplitProcedure::ByRowWithHeader) return !plan.have_count;
  if (option->procedure == SplitProcedure::ByValue) return plan.column.empty();
  const bool asks = (option->procedure == SplitProcedure::ByColumn ||
                     option->procedure == SplitProcedure::ByRow) &&
                    option->count == kAskForCount;
  return asks && !plan.have_count;
}

// The row, column and block splits, with the heading procedures when a
// heading is asked for.
void SplitRows(CliHost& host, const Plan& plan, const std::string& path, int32_t rows) {
  // Returning the void call ends the function early, so the plain procedure runs only without a
  // heading.
  if (plan.Headed()) return SplitFileByRowWithHeaderCount(host, path, rows, plan.header_rows);
  SplitFileByRowCount(host, path, rows);
}
void SplitColumns(CliHost& host, const Plan& plan, const std::string& path, int32_t columns) {
  if (plan.Headed()) return SplitFileByColumnWithHeaderCount(host, path, columns, plan.header_columns);
  SplitFileByColumnCount(host, path, columns);
}
void SplitBlocks(CliHost& host, const Plan& plan, const std::string& path, int32_t rows, int32_t columns) {
  if (plan.Headed())
    return SplitFileByEveryXRowYColWithHeader(host, path, rows, columns, plan.header_rows, plan.header_columns);
  SplitFileByEveryXRowYCol(host, path, rows, columns);
}

// Runs once for each file, inside BeginFile and EndFile. The flag kinds map straight to a
// procedure, while Option goes through the catalogue entry below.
void SplitOne(CliHost& host, const Plan& plan, const std::string& path) {
  switch (plan.kind) {
    case Plan::Kind::Rows:
      return SplitRows(host, plan, path, plan.count);
    case Plan::Kind::Columns:
      return SplitColumns(host, plan, path, plan.count);
    case Plan::Kind::Cells:
      return SplitFileByEachCell(host, path);
    case Plan::Kind::Blocks:
      return SplitBlocks(host, plan, path, plan.block_rows, plan.block_columns);
    case Plan::Kind::Value:
      // Without --header-rows the first row is taken as the heading, e.g. --by-value Region looks
      // for "Region" there; --header-rows 0 passes 0.
      return SplitFileByValueOf(host, path, plan.column, plan.have_header_rows ? plan.header_rows : 1);
    case Plan::Kind::Sheets:
      return SplitFileBySheet(host, path);
    case Plan::Kind::Option:
      break;
  }
  // Reached only for Kind::Option, whose position Main has checked, so dereferencing is sound
  // here.
  const SplitOption option = *OptionAt(plan.position);
  switch (option.procedure) {
    // The counts of positions 3, 7 and 12 are asked here, before the
    // procedure runs, as the procedure itself would ask them.
    case SplitProcedure::ByColumn:
      if (option.count == kAskForCount)
        return SplitColumns(host, plan, path, plan.have_count ? plan.count : AskForBandSize(host, false));
      // A fixed catalogue count uses the heading procedure only when a heading was asked for;
      // otherwise it uses the plain procedure with that count.
      if (plan.Headed()) return SplitColumns(host, plan, path, option.count);
      return SplitFileByColumn(host, path, option.count);
    case SplitProcedure::ByRow:
      if (option.count == kAskForCount)
        return SplitRows(host, plan, path, plan.have_count ? plan.count : AskForBandSize(host, true));
      if (plan.Headed()) return SplitRows(host, plan, path, option.count);
      return SplitFileByRow(host, path, option.count);
    case SplitProcedure::ByEachCell:
      return SplitFileByEachCell(host, path);
    case SplitProcedure::ByBlock:
      // Fixed-size block entries take rows and columns from the catalogue; Main accepts --blocks
      // only with position 12.
      if (!option.driver_asks) return SplitBlocks(host, plan, path, option.rows, option.columns);
      if (plan.have_blocks) return SplitBlocks(host, plan, path, plan.block_rows, plan.block_columns);
      {
        // Asked for every file anew, rows then columns, as the window asks.
        const int32_t rows = AskForCount(host, "Enter no of rows:", "1", "Input No Of Rows");
        const int32_t columns = AskForCount(host, "Enter no of columns:", "1", "Input No Of Columns");
        return SplitBlocks(host, plan, path, rows, columns);
      }
    case SplitProcedure::ByRowWithHeader:
      // Without --count both counts are asked here, as the window's entry
      // asks them; --header-rows gives the second (1 when --count alone).
      if (!plan.have_count) {
        const int32_t rows = AskForBandSize(host, true);
        const int32_t header_rows = plan.have_header_rows ? plan.header_rows : AskForHeaderRows(host);
        return SplitFileByRowWithHeaderCount(host, path, rows, header_rows);
      }
      // For example, --option 13 --count 500 gives 500-row bands under 1 heading row; adding
      // --header-rows 3 gives 3 heading rows.
      return SplitFileByRowWithHeaderCount(host, path, plan.count, plan.have_header_rows ? plan.header_rows : 1);
    case SplitProcedure::ByValue:
      // An empty column means --by-value was not given; Main allows it with --option only for
      // position 14.
      if (plan.column.empty()) {
        // Asked here, outside the procedure's trap, as the counts are.
        const std::string column = AskForColumn(host);
        return SplitFileByValueOf(host, path, column, plan.have_header_rows ? plan.header_rows : 1);
      }
      return SplitFileByValueOf(host, path, plan.column, plan.have_header_rows ? plan.header_rows : 1);
    case SplitProcedure::BySheet:
      return SplitFileBySheet(host, path);
  }
}

// "R,C" with both at least 1.
bool ParseBlocks(const std::string& text, int32_t& rows, int32_t& columns) {
  // Splits at the first comma only. "10,5" gives rows 10 and columns 5; "10,5,3" fails because
  // "5,3" is not used up whole.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  try {
    size_t used = 0;
    const std::string r = text.substr(0, comma);
    const std::string c = text.substr(comma + 1);
    // `used` must cover the whole part, so trailing text such as "10x" is refused. stoll throws
    // when there are no digits (",5") or the value is out of its range, and the catch turns that
    // into false.
    const long long rv = std::stoll(r, &used);
    if (used != r.size()) return false;
    const long long cv = std::stoll(c, &used);
    if (used != c.size()) return false;
    // Both values must be at least 1 and fit int32_t before the outputs are written; on any false
    // return they are left as they were.
    if (rv < 1 || cv < 1 || rv > INT32_MAX || cv > INT32_MAX) return false;
    rows = static_cast<int32_t>(rv);
    columns = static_cast<int32_t>(cv);
    return true;
  } catch (...) {
    return false;
  }
}

// Parses the command line, then checks the usage in a fixed order and makes the destination
// folder. Only after that does it install the signal handlers and split each file in turn. It
// returns 0 for no reports, 1 for any report, and 2 for bad usage or a missing answer.
int Main(int argc, char** argv) {
  CLI::App app{
      "Splits spreadsheet workbooks into many smaller workbooks.\n"
      "Every worksheet of every FILE is cut into bands of whole rows, bands of\n"
      "whole columns, blocks, or one workbook per cell that shows any text,\n"
      "optionally under repeated header rows or columns; or split into one\n"
      "workbook per value of a column, or one per worksheet.\n"
      "Pieces are saved in DIR as NAME-0001.EXT, NAME-0002.EXT, ..., numbered\n"
      "across all worksheets of one file (NAME-VALUE.EXT and NAME-SHEET.EXT for\n"
      "--by-value and --sheets); an existing file of the same name is replaced.",
      "cleavora-split"};
  std::vector<std::string> files;
  std::string out;
  int32_t rows = 0;
  int32_t columns = 0;
  bool cells = false;
  std::string blocks;
  int position = -1;
  int32_t count = 0;
  bool list_options = false;
  int pause_ms = 0;
  bool quiet = false;
  std::string format;

  // Collects every positional argument in order; each becomes a source, numbered from 1 in the
  // loop below.
  app.add_option("FILE", files, "workbooks to split, in this order");
  CLI::Option* out_opt =
      app.add_option("-o,--out", out, "destination folder; created with its parents when missing")
          ->option_text("DIR");
  CLI::Option* rows_opt = app.add_option("--rows", rows, "every N rows            (the window's options 4-7)")
                              ->option_text("N");
  CLI::Option* columns_opt =
      app.add_option("--columns", columns, "every N columns         (options 0-3)")->option_text("N");
  CLI::Option* cells_opt = app.add_flag("--cells", cells, "each cell               (option 8)");
  CLI::Option* blocks_opt =
      app.add_option("--blocks", blocks, "blocks of R rows by C columns (options 9-12)")->option_text("R,C");
  CLI::Option* option_opt =
      app.add_option("--option", position,
                     "the window's catalogue position 0-15; positions 3, 7, 12, 13 and\n"
                     "14 take what they ask from --count N / --blocks R,C / --by-value\n"
                     "COLUMN instead of a prompt")
          ->option_text("K");
  CLI::Option* count_opt =
      app.add_option("--count", count, "the x of positions 3, 7 and 13")->option_text("N");
  int32_t header_rows = 0;
  int32_t header_columns = 0;
  std::string by_value;
  bool sheets = false;
  CLI::Option* header_rows_opt =
      app.add_option("--header-rows", header_rows,
                     "repeat the first N rows of each worksheet at the top of every piece\n"
                     "(with --rows, --blocks, --by-value, --option 4-7, 9-14); bands are\n"
                     "counted below them")
          ->option_text("N");
  CLI::Option* header_columns_opt =
      app.add_option("--header-columns", header_columns,
                     "repeat the first N columns at the left of every piece (with\n"
                     "--columns, --blocks, --option 0-3, 9-12)")
          ->option_text("N");
  CLI::Option* by_value_opt =
      app.add_option("--by-value", by_value,
                     "one workbook per distinct value of COLUMN (a letter, or the text\n"
                     "of a header cell) per worksheet, under the header rows (default 1),\n"
                     "named NAME-VALUE.EXT (option 14)")
          ->option_text("COLUMN");
  CLI::Option* sheets_opt =
      app.add_flag("--sheets", sheets,
                   "one workbook per worksheet, carried whole, named NAME-SHEET.EXT\n(option 15)");
  app.add_flag("--list-options", list_options, "print the window's sixteen positions and labels");
  app.add_option("--pause-ms", pause_ms, "pause after each piece (default 0; the window keeps 50)")
      ->option_text("MS");
  CLI::Option* format_opt =
      app.add_option("--format", format,
                     "write pieces in this format, with its extension, whatever the\n"
                     "source's: xlsx, xlsm, csv, tsv, xls, ods or xlsb")
          ->option_text("FMT");
  app.add_flag("-q,--quiet", quiet, "no progress bar");
  app.footer(
      "Reads xlsx, xlsm, xltx and xltm workbooks and templates, xlsb binary\n"
      "workbooks, legacy xls and xlt workbooks (Excel 5 to 2003), ods\n"
      "spreadsheets, and csv, tsv and txt delimited text; encrypted workbooks\n"
      "are refused.\n"
      "Each piece keeps its source's extension and is written in the format that\n"
      "extension names (.xlsb pieces as binary workbooks, .xls and .xlt pieces as\n"
      "Excel 97-2003 workbooks, .ods pieces as OpenDocument spreadsheets);\n"
      "under any other extension, pieces of delimited text stay delimited text\n"
      "and pieces of a workbook are written as xlsx.\n"
      "--format writes every piece in the format it names instead, under its\n"
      "extension.\n"
      "A piece of rows, columns, blocks, cells or values does not carry\n"
      "drawings, charts, tables, sheet views, macros or the sheet's name.\n"
      "A --sheets piece is the worksheet whole, as copying the sheet to a new\n"
      "book would make it, as far as the engine reads the source's parts back;\n"
      "formulas that read other sheets keep their values.\n"
      "\n"
      "--by-value names pieces NAME-VALUE.EXT, the value made fit for a file\n"
      "name ('/' and NUL become '_', so does a leading '.', at most 100 bytes);\n"
      "blank cells give NAME-(blank).EXT; two values or sheets that come to one\n"
      "name in a run get -2, -3, ...\n"
      "\n"
      "Positions 3, 7, 12, 13 and 14 without their counts ask on the terminal, as the\n"
      "window asks; without a terminal on standard input they are refused.\n"
      "A file's first failure is reported on stderr in one line, with a count of\n"
      "the failures of that file that followed it; the run carries on with the\n"
      "next step.\n"
      "\n"
      "Exit status: 0 no failure reported, 1 some failure reported (every file\n"
      "was still processed), 2 bad usage.\n"
      "\n"
      "Examples:\n"
      "  cleavora-split --rows 1000 -o out sales.xlsx grades.xlsx\n"
      "  cleavora-split --option 12 --blocks 10,5 -o out book.xlsx\n"
      "  cleavora-split --rows 1000 --header-rows 1 -o out sales.xlsx\n"
      "  cleavora-split --columns 5 --header-columns 1 -o out wide.xlsx\n"
      "  cleavora-split --by-value Region -o out/regions sales.xlsx\n"
      "  cleavora-split --sheets -o out workbook.xlsx\n"
      "  cleavora-split --rows 500 --format csv -o out sales.xlsx\n"
      "  cleavora-split --list-options");

  try {
    // Parsing only fills the variables. Which options were given is read afterwards through each
    // CLI::Option's count().
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help is not an error: CLI11 prints it and returns its own status.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }

  // Handled before the FILE and -o checks, so it works without them. Each label is printed without
  // its first character.
  if (list_options) {
    for (const SplitOption& option : OptionsCatalogue())
      std::cout << option.position << "\t" << option.label.substr(1) << "\n";
    return 0;
  }

  if (files.empty()) return Usage("no files given");

  Plan plan;
  const bool with_option = option_opt->count() > 0;
  // --blocks and --by-value do not count as a choice when --option is given, because they then
  // answer position 12 or 14. For example, --option 12 --blocks 10,5 counts 1, while --rows 5
  // --blocks 2,2 counts 2 and is refused.
  const int chosen = static_cast<int>(rows_opt->count() > 0) + static_cast<int>(columns_opt->count() > 0) +
                     static_cast<int>(cells_opt->count() > 0) + static_cast<int>(with_option) +
                     static_cast<int>(blocks_opt->count() > 0 && !with_option) +
                     static_cast<int>(by_value_opt->count() > 0 && !with_option) +
                     static_cast<int>(sheets_opt->count() > 0);
  if (chosen == 0)
    return Usage("no split option given: use --rows, --columns, --cells, --blocks, --by-value, --sheets or --option");
  if (chosen > 1)
    return Usage("give only one of --rows, --columns, --cells, --blocks, --by-value, --sheets and --option");

  // Parsed before the kind is chosen, so both the --blocks kind and --option 12 find their sizes
  // in the plan.
  if (blocks_opt->count() > 0) {
    if (!ParseBlocks(blocks, plan.block_rows, plan.block_columns))
      return Usage("--blocks needs R,C with whole numbers of 1 or more");
    plan.have_blocks = true;
  }
  // With exactly one choice counted, only one branch applies. The branch giving Blocks is reached
  // only when --blocks was that choice.
  if (rows_opt->count() > 0) {
    if (rows < 1) return Usage("--rows N needs N of 1 or more");
    plan.kind = Plan::Kind::Rows;
    plan.count = rows;
  } else if (columns_opt->count() > 0) {
    if (columns < 1) return Usage("--columns N needs N of 1 or more");
    plan.kind = Plan::Kind::Columns;
    plan.count = columns;
  } else if (cells_opt->count() > 0) {
    plan.kind = Plan::Kind::Cells;
  } else if (sheets_opt->count() > 0) {
    plan.kind = Plan::Kind::Sheets;
  } else if (!with_option && by_value_opt->count() > 0) {
    plan.kind = Plan::Kind::Value;
  } else if (!with_option) {
    plan.kind = Plan::Kind::Blocks;
  } else {
    // OptionAt is empty for any K outside 0 to kOptionCount - 1.
    if (!OptionAt(position)) return Usage("--option K needs K from 0 to " + std::to_string(kOptionCount - 1));
    plan.kind = Plan::Kind::Option;
    plan.position = position;
    if (plan.have_blocks && position != 12) return Usage("--blocks goes with --option 12 only");
    if (by_value_opt->count() > 0 && position != 14) return Usage("--by-value goes with --option 14 only");
  }
  if (by_value_opt->count() > 0) {
    // A column of only blanks and tabs is refused, so an empty plan.column keeps meaning that no
    // column was given.
    if (by_value.find_first_not_of(" \t") == std::string::npos)
      return Usage("--by-value COLUMN needs a column letter or the text of a header cell");
    plan.column = by_value;
  }
  // Set to -1 for the flag kinds, so the position ranges below match only --option plans.
  const int k = plan.kind == Plan::Kind::Option ? plan.position : -1;
  if (header_rows_opt->count() > 0) {
    const bool fits = plan.kind == Plan::Kind::Rows || plan.kind == Plan::Kind::Blocks ||
                      plan.kind == Plan::Kind::Value || (k >= 4 && k <= 7) || (k >= 9 && k <= 14);
    if (!fits) return Usage("--header-rows goes with --rows, --blocks, --by-value or --option 4-7, 9-14 only");
    // An explicit 0 is accepted and recorded, which turns off the 1-row default of the value and
    // row-with-header splits.
    if (header_rows < 0 || header_rows >= 1048576) return Usage("--header-rows N needs N from 0 to 1048575");
    plan.header_rows = header_rows;
    plan.have_header_rows = true;
  }
  if (header_columns_opt->count() > 0) {
    const bool fits = plan.kind == Plan::Kind::Columns || plan.kind == Plan::Kind::Blocks || (k >= 0 && k <= 3) ||
                      (k >= 9 && k <= 12);
    if (!fits) return Usage("--header-columns goes with --columns, --blocks or --option 0-3, 9-12 only");
    if (header_columns < 0 || header_columns >= 16384) return Usage("--header-columns N needs N from 0 to 16383");
    plan.header_columns = header_columns;
  }
  if (count_opt->count() > 0) {
    // Only these positions read plan.count from --count. For every other kind, count holds --rows
    // or --columns or nothing.
    if (plan.kind != Plan::Kind::Option || (plan.position != 3 && plan.position != 7 && plan.position != 13))
      return Usage("--count goes with --option 3, 7 or 13 only");
    if (count < 1) return Usage("--count N needs N of 1 or more");
    plan.have_count = true;
    plan.count = count;
  }
  if (pause_ms < 0) return Usage("--pause-ms needs 0 or more");

  if (format_opt->count() > 0) {
    // The name is checked here; when --format is absent, format stays empty and is passed to the
    // run as it is.
    static constexpr const char* kFormats[] = {"xlsx", "xlsm", "csv", "tsv", "xls", "ods", "xlsb"};
    if (std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats))
      return Usage("--format FMT needs one of xlsx, xlsm, csv, tsv, xls, ods, xlsb (not '" + format + "')");
  }

  if (out_opt->count() == 0) return Usage("no destination folder given: use -o DIR");
  // An existing file at the destination is refused before any folder is made or any piece written.
  if (PathExists(out) && !IsDirectory(out))
    return Usage("Destination is a file, not a folder. Please select another folder. (" + out + ")");

  // Refuses at the start instead of at the first file's prompt. The message names the flag that
  // would answer: --blocks for 12, --by-value for 14, and --count otherwise.
  if (NeedsPrompt(plan) && isatty(STDIN_FILENO) == 0) {
    return Usage(plan.position == 12   ? "--option 12 needs --blocks R,C when standard input is not a terminal"
                 : plan.position == 14 ? "--option 14 needs --by-value COLUMN when standard input is not a terminal"
                                       : "--option " + std::to_string(plan.position) +
                                             " needs --count N when standard input is not a terminal");
  }

  // A missing destination is made, with its parents, once the usage is known good.
  if (!IsDirectory(out)) {
    // The error_code form does not throw. IsDirectory is then checked again, so a path that still
    // is not a folder is refused even when no error was set.
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (!IsDirectory(out))
      return Usage("Cannot create the destination folder (" + out + "): " +
                   (error ? error.message() : std::string("not a folder")));
  }

  // Installed only now, just before the first piece can be written.
  RemovePartialPiecesOnSignals();
  // The progress line is drawn only without --quiet and only when stderr is a terminal.
  CliHost host(out, pause_ms, !quiet && isatty(STDERR_FILENO) != 0);
  // The run covers all files; host keeps a pointer to it, and both live until Main returns.
  SplitRun run(files);
  run.SetPieceFormat(format);
  host.SetRun(&run);
  const int n = static_cast<int>(files.size());
  try {
    // Counts from 1 because BeginFile takes the file's index from 1.
    for (int i = 1; i <= n; ++i) {
      const std::string& path = files[static_cast<size_t>(i - 1)];
      host.BeginFile(i, n, path);
      // A non-empty suffix marks a source whose name the run has met before; its numbered pieces
      // then carry that suffix.
      const std::string suffix = run.BeginSource(path);
      // Named pieces are kept apart by the run's "-2", "-3", not by the source's name.
      if (!suffix.empty() && !plan.Named())
        host.Note("cleavora-split: note: " + path + " has the same name as an earlier file; its pieces are named " +
                  GetFileName(OutputFileName(path, 1, suffix)) + ", ...");
      // Only NoAnswer is caught here. Failures reported through the host are counted in Reports(),
      // and the loop goes on to EndFile and the next file.
      SplitOne(host, plan, path);
      host.EndFile();
    }
  } catch (const NoAnswer&) {
    // Nobody is left to answer a count: the run stops here.
    host.Finish();
    // Files not yet reached are left unsplit, and pieces already saved stay in place.
    return kUsageError;
  }
  host.Finish();
  // ShowReport counts every report before folding follow-on failures, so a file with only hidden
  // follow-ons still gives status 1.
  return host.Reports() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace cleavora::cli

// Every exit status comes from Main.
int main(int argc, char** argv) { return cleavora::cli::Main(argc, argv); }
