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
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);  // held until the handler returns, then ends the program
}

void RemovePartialPiecesOnSignals() {
  struct sigaction action = {};
  action.sa_handler = EndOnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = 0;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old = {};
    // A signal ignored by whoever started us stays ignored.
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

int Usage(const std::string& reason) {
  std::cerr << "cleavora-split: " << reason << " (see --help)\n";
  return kUsageError;
}

// What to do with every file.
struct Plan {
  enum class Kind { Rows, Columns, Cells, Blocks, Option } kind = Kind::Option;
  int32_t count = 0;  // rows or columns per band; the x of positions 3 and 7
  int32_t block_rows = 0;
  int32_t block_columns = 0;
  bool have_count = false;   // --count given
  bool have_blocks = false;  // --blocks given
  int position = -1;
};

// Whether the plan needs the terminal: positions 3, 7 and 12 without counts.
bool NeedsPrompt(const Plan& plan) {
  if (plan.kind != Plan::Kind::Option) return false;
  const std::optional<SplitOption> option = OptionAt(plan.position);
  if (option->driver_asks) return !plan.have_blocks;
  const bool asks = (option->procedure == SplitProcedure::ByColumn ||
                     option->procedure == SplitProcedure::ByRow) &&
                    option->count == kAskForCount;
  return asks && !plan.have_count;
}

void SplitOne(CliHost& host, const Plan& plan, const std::string& path) {
  switch (plan.kind) {
    case Plan::Kind::Rows:
      return SplitFileByRowCount(host, path, plan.count);
    case Plan::Kind::Columns:
      return SplitFileByColumnCount(host, path, plan.count);
    case Plan::Kind::Cells:
      return SplitFileByEachCell(host, path);
    case Plan::Kind::Blocks:
      return SplitFileByEveryXRowYCol(host, path, plan.block_rows, plan.block_columns);
    case Plan::Kind::Option:
      break;
  }
  const SplitOption option = *OptionAt(plan.position);
  switch (option.procedure) {
    // The counts of positions 3, 7 and 12 are asked here, before the
    // procedure runs, as the procedure itself would ask them.
    case SplitProcedure::ByColumn:
      if (option.count == kAskForCount)
        return SplitFileByColumnCount(host, path, plan.have_count ? plan.count : AskForBandSize(host, false));
      return SplitFileByColumn(host, path, option.count);
    case SplitProcedure::ByRow:
      if (option.count == kAskForCount)
        return SplitFileByRowCount(host, path, plan.have_count ? plan.count : AskForBandSize(host, true));
      return SplitFileByRow(host, path, option.count);
    case SplitProcedure::ByEachCell:
      return SplitFileByEachCell(host, path);
    case SplitProcedure::ByBlock:
      if (!option.driver_asks)
        return SplitFileByEveryXRowYCol(host, path, option.rows, option.columns);
      if (plan.have_blocks)
        return SplitFileByEveryXRowYCol(host, path, plan.block_rows, plan.block_columns);
      {
        // Asked for every file anew, rows then columns, as the window asks.
        const int32_t rows = AskForCount(host, "Enter no of rows:", "1", "Input No Of Rows");
        const int32_t columns = AskForCount(host, "Enter no of columns:", "1", "Input No Of Columns");
        return SplitFileByEveryXRowYCol(host, path, rows, columns);
      }
  }
}

// "R,C" with both at least 1.
bool ParseBlocks(const std::string& text, int32_t& rows, int32_t& columns) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  try {
    size_t used = 0;
    const std::string r = text.substr(0, comma);
    const std::string c = text.substr(comma + 1);
    const long long rv = std::stoll(r, &used);
    if (used != r.size()) return false;
    const long long cv = std::stoll(c, &used);
    if (used != c.size()) return false;
    if (rv < 1 || cv < 1 || rv > INT32_MAX || cv > INT32_MAX) return false;
    rows = static_cast<int32_t>(rv);
    columns = static_cast<int32_t>(cv);
    return true;
  } catch (...) {
    return false;
  }
}

int Main(int argc, char** argv) {
  CLI::App app{
      "Splits spreadsheet workbooks into many smaller workbooks.\n"
      "Every worksheet of every FILE is cut into bands of whole rows, bands of\n"
      "whole columns, blocks, or one workbook per cell that shows any text.\n"
      "Pieces are saved in DIR as NAME-0001.EXT, NAME-0002.EXT, ..., numbered\n"
      "across all worksheets of one file; an existing file of the same name\n"
      "is replaced.",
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
                     "the window's catalogue position 0-12; positions 3, 7 and 12 take\n"
                     "their counts from --count N / --blocks R,C instead of a prompt")
          ->option_text("K");
  CLI::Option* count_opt = app.add_option("--count", count, "the x of positions 3 and 7")->option_text("N");
  app.add_flag("--list-options", list_options, "print the thirteen positions and labels");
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
      "A piece does not carry drawings, charts, tables, sheet views, macros\n"
      "or the sheet's name.\n"
      "\n"
      "Positions 3, 7 and 12 without their counts ask on the terminal, as the\n"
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
      "  cleavora-split --list-options");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }

  if (list_options) {
    for (const SplitOption& option : OptionsCatalogue())
      std::cout << option.position << "\t" << option.label.substr(1) << "\n";
    return 0;
  }

  if (files.empty()) return Usage("no files given");

  Plan plan;
  const int chosen = static_cast<int>(rows_opt->count() > 0) + static_cast<int>(columns_opt->count() > 0) +
                     static_cast<int>(cells_opt->count() > 0) + static_cast<int>(option_opt->count() > 0) +
                     static_cast<int>(blocks_opt->count() > 0 && option_opt->count() == 0);
  if (chosen == 0) return Usage("no split option given: use --rows, --columns, --cells, --blocks or --option");
  if (chosen > 1) return Usage("give only one of --rows, --columns, --cells, --blocks and --option");

  if (blocks_opt->count() > 0) {
    if (!ParseBlocks(blocks, plan.block_rows, plan.block_columns))
      return Usage("--blocks needs R,C with whole numbers of 1 or more");
    plan.have_blocks = true;
  }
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
  } else if (option_opt->count() == 0) {
    plan.kind = Plan::Kind::Blocks;
  } else {
    if (!OptionAt(position)) return Usage("--option K needs K from 0 to 12");
    plan.kind = Plan::Kind::Option;
    plan.position = position;
    if (plan.have_blocks && position != 12) return Usage("--blocks goes with --option 12 only");
  }
  if (count_opt->count() > 0) {
    if (plan.kind != Plan::Kind::Option || (plan.position != 3 && plan.position != 7))
      return Usage("--count goes with --option 3 or --option 7 only");
    if (count < 1) return Usage("--count N needs N of 1 or more");
    plan.have_count = true;
    plan.count = count;
  }
  if (pause_ms < 0) return Usage("--pause-ms needs 0 or more");

  if (format_opt->count() > 0) {
    static constexpr const char* kFormats[] = {"xlsx", "xlsm", "csv", "tsv", "xls", "ods", "xlsb"};
    if (std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats))
      return Usage("--format FMT needs one of xlsx, xlsm, csv, tsv, xls, ods, xlsb (not '" + format + "')");
  }

  if (out_opt->count() == 0) return Usage("no destination folder given: use -o DIR");
  if (PathExists(out) && !IsDirectory(out))
    return Usage("Destination is a file, not a folder. Please select another folder. (" + out + ")");

  if (NeedsPrompt(plan) && isatty(STDIN_FILENO) == 0) {
    return Usage(plan.position == 12 ? "--option 12 needs --blocks R,C when standard input is not a terminal"
                                     : "--option " + std::to_string(plan.position) +
                                           " needs --count N when standard input is not a terminal");
  }

  // A missing destination is made, with its parents, once the usage is known good.
  if (!IsDirectory(out)) {
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (!IsDirectory(out))
      return Usage("Cannot create the destination folder (" + out + "): " +
                   (error ? error.message() : std::string("not a folder")));
  }

  RemovePartialPiecesOnSignals();
  CliHost host(out, pause_ms, !quiet && isatty(STDERR_FILENO) != 0);
  SplitRun run(files);
  run.SetPieceFormat(format);
  host.SetRun(&run);
  const int n = static_cast<int>(files.size());
  try {
    for (int i = 1; i <= n; ++i) {
      const std::string& path = files[static_cast<size_t>(i - 1)];
      host.BeginFile(i, n, path);
      const std::string suffix = run.BeginSource(path);
      if (!suffix.empty())
        host.Note("cleavora-split: note: " + path + " has the same name as an earlier file; its pieces are named " +
                  GetFileName(OutputFileName(path, 1, suffix)) + ", ...");
      SplitOne(host, plan, path);
      host.EndFile();
    }
  } catch (const NoAnswer&) {
    // Nobody is left to answer a count: the run stops here.
    host.Finish();
    return kUsageError;
  }
  host.Finish();
  return host.Reports() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace cleavora::cli

int main(int argc, char** argv) { return cleavora::cli::Main(argc, argv); }
