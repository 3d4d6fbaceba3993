// Pieces written in bounded memory: big sheet parts streamed to disk and
// the package built there, deferred rows written batch by batch, delimited
// text written a block at a time. Each must give what the held, in-memory
// path gives for the same workbook.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../support/held_deferred_rows.h"
#include "../engine_test_util.h"
#include "engine/csv/csv.h"
#include "engine/limits.h"
#include "engine/model.h"
#include "engine/ods/ods.h"
#include "engine/open.h"
#include "engine/row_stream.h"
#include "engine/save_file.h"
#include "engine/xls/write_xls.h"
#include "engine/xlsb/write_xlsb.h"
#include "engine/xlsx/sheet_writer.h"

namespace {

using namespace enginetest;
namespace detail = cleavora::engine::detail;
using cleavora::engine::Error;
using cleavora::testing::HeldDeferredRows;
using detail::CellType;

// Sheets of at least `cells` stored cells stream for the test's span.
class StreamedFrom {
 public:
  explicit StreamedFrom(size_t cells) : old_(detail::SetStreamedPartCells(cells)) {}
  ~StreamedFrom() { detail::SetStreamedPartCells(old_); }
  StreamedFrom(const StreamedFrom&) = delete;
  StreamedFrom& operator=(const StreamedFrom&) = delete;

 private:
  size_t old_;
};

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Every entry of a zip package, in order: name and inflated bytes; an entry
// whose bytes do not have the CRC its header states is marked so.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    std::string name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    std::string bytes;
    if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
      char buf[65536];
      zip_int64_t n;
      while ((n = zip_fread(f, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
      zip_fclose(f);
    }
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_CRC) ||
        st.crc != Crc32(bytes))
      name += " (wrong CRC)";
    out.emplace_back(std::move(name), std::move(bytes));
  }
  zip_discard(za);
  return out;
}

// A workbook with what rows carry into a sheet part: comments.xlsx (two
// sheets with notes, a link) under styled.xlsx's styles, its first sheet's
// rows made of numbers, booleans, shared, rich and error strings, fields of
// delimited text, formulas (normal, array, with a string result), styles
// (one past the stylesheet's), row attributes and a merge.
std::unique_ptr<detail::Book> MixedBook() {
  auto book = detail::ReadWorkbookFile(Fixture("comments.xlsx"));
  book->styles = detail::ReadWorkbookFile(Fixture("styled.xlsx"))->styles;
  detail::Sheet& s = *book->sheets[0];
  s.rows.clear();
  s.formulas.clear();
  detail::StringPool& pool = book->strings;
  const uint32_t rich =
      pool.Add("bold tail", "<r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> tail</t></r>");
  const uint32_t na = pool.Add("#N/A");
  const uint32_t words[] = {pool.Add("alpha"), pool.Add(" spaced "), pool.Add("a<b>&\"c\""), pool.Add("x_x0041_y")};
  const uint32_t fields[] = {pool.Add("0012"), pool.Add("text field"), pool.Add("1e3")};
  for (int32_t r = 1; r <= 60; ++r) {
    detail::Row& row = s.GetRow(r);
    if (r % 7 == 0) row.height = 21.75, row.flags |= detail::kRowHasHeight | detail::kRowCustomHeight;
    if (r % 11 == 0) row.flags |= detail::kRowHidden;
    if (r % 13 == 0) row.outline = 1, row.style = 2, row.flags |= detail::kRowCustomFormat;
    auto cell = [&](int32_t c, CellType type) -> detail::Cell& {
      detail::Cell& x = s.GetCell(r, c);
      x.type = type;
      x.style = static_cast<uint32_t>((r + c) % 8);
      return x;
    };
    cell(1, CellType::Number).number = r * 1.5;
    cell(2, CellType::String).index = words[(r * 7) % 4];
    if (r % 4 == 0) cell(3, CellType::String).index = rich;
    else cell(3, CellType::Boolean).number = r % 2;
    detail::Cell& d = cell(4, CellType::Number);
    d.number = r * 3.0;
    d.flags = detail::kCellHasFormula;
    s.formulas[detail::CellKey(r, 4)] = {detail::FormulaKind::Normal, "A" + std::to_string(r) + "*2", 0, {}};
    if (r % 10 == 0) {
      detail::Cell& e = cell(5, CellType::Number);
      e.number = r;
      e.flags = detail::kCellHasFormula;
      s.formulas[detail::CellKey(r, 5)] = {detail::FormulaKind::Array, "SUM(A1:A" + std::to_string(r) + ")", 0,
                                           {r, 5, r, 5}};
    } else if (r % 9 == 0) {
      cell(5, CellType::Error).index = na;
    } else if (r % 3 == 0) {
      detail::Cell& e = cell(5, CellType::String);
      e.index = words[r % 4];
      e.flags = detail::kCellHasFormula;
      s.formulas[detail::CellKey(r, 5)] = {detail::FormulaKind::Normal, "B" + std::to_string(r), 0, {}};
    } else {
      cell(5, CellType::Blank);
    }
    if (r % 2 == 0) cell(6, CellType::Field).index = fields[r % 3];
  }
  s.GetCell(60, 12).type = CellType::Blank;  // a styled blank widens the sheet
  s.GetCell(60, 12).style = 3;
  s.merges = {{50, 1, 51, 2}, {40, 3, 40, 5}};
  return book;
}

// A book whose worksheets' rows are all deferred: their strings come into
// an empty pool as the rows are produced.
struct DeferredBook {
  std::unique_ptr<detail::Book> book;
  detail::StringPool source;  // the pool the rows' strings come from
  std::vector<std::shared_ptr<HeldDeferredRows>> rows;

  DeferredBook(std::unique_ptr<detail::Book> b, size_t batch, int fail_at = 0)
      : book(std::move(b)), source(book->strings) {
    book->strings = detail::StringPool();
    for (auto& sh : book->sheets) {
      if (sh->is_chart) continue;
      rows.push_back(std::make_shared<HeldDeferredRows>(*sh, source, book->strings, batch, fail_at));
      sh->deferred = rows.back();
    }
  }
};

// Piece by piece, the package of a big sheet (streamed to disk) and of
// deferred rows must hold exactly the parts of the held, in-memory package.
TEST(StreamedPackage, EveryPartIsThatOfTheHeldPackage) {
  TempDir dir;
  detail::WriteXlsx(*MixedBook(), dir / "held.xlsx", "xlsx");
  const auto held = Entries(dir / "held.xlsx");
  ASSERT_GE(held.size(), 10u);
  const struct Case {
    const char* name;
    bool streamed;  // every sheet past the threshold
    size_t batch;   // rows deferred in batches of this many; 0: held
  } cases[] = {
      {"streamed", true, 0},
      {"deferred one row at a time", false, 1},
      {"deferred in batches of 7", false, 7},
      {"deferred and streamed", true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamedFrom threshold(c.streamed ? 0 : detail::StreamedPartCells());
    const std::string path = dir / (std::string(c.name) + ".xlsx");
    if (c.batch) {
      DeferredBook deferred(MixedBook(), c.batch);
      detail::WriteXlsx(*deferred.book, path, "xlsx");
      EXPECT_GT(deferred.rows[0]->Calls(), 8);  // written batch by batch
    } else {
      detail::WriteXlsx(*MixedBook(), path, "xlsx");
    }
    const auto got = Entries(path);
    ASSERT_EQ(got.size(), held.size());
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(got[i].first, held[i].first);
      EXPECT_EQ(got[i].second, held[i].second) << held[i].first;
    }
  }
  EXPECT_EQ(detail::TemporaryFilesInFlight(), 0);
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  // An independent reader sees the same cells in both.
  EXPECT_EQ(RunPython("import openpyxl\n"
                      "def cells(p):\n"
                      "    wb = openpyxl.load_workbook(p)\n"
                      "    return [[(c.coordinate, c.value) for row in ws.iter_rows() for c in row] for ws in wb]\n"
                      "a, b = cells('" + dir / "held.xlsx" + "'), cells('" + dir / "deferred and streamed.xlsx" +
                          "')\n"
                          "print(a == b, len(a[0]) > 300)\n",
                      dir),
            "True True\n");
}

// A save on the streamed path is whole or nothing, as every save: a failure
// part-way leaves the old file as it was and no file of its own; a save that
// goes through gives the file the permissions a new file gets.
TEST(StreamedPackage, ASaveIsWholeOrNothing) {
  TempDir dir;
  StreamedFrom threshold(0);
  const std::string target = dir / "piece.xlsx";
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    StreamedFrom in_memory(SIZE_MAX);
    detail::WriteXlsx(*MixedBook(), dir / "held.xlsx", "xlsx");
  }
  WriteFile(target, "old piece");
  ::chmod(target.c_str(), 0600);
  {
    SCOPED_TRACE("the source cannot be read again");
    DeferredBook deferred(MixedBook(), 5, 3);
    EXPECT_THROW(detail::WriteXlsx(*deferred.book, target, "xlsx"), Error);
  }
  {
    SCOPED_TRACE("the disk fills");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 2048;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
      detail::WriteXlsx(*MixedBook(), target, "xlsx");
    } catch (const Error& e) {
      message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(message.rfind("Cannot save '" + target + "': ", 0), 0u) << message;
  }
  EXPECT_EQ(ReadFile(target), "old piece");
  EXPECT_EQ(listing(), (std::vector<std::string>{"held.xlsx", "piece.xlsx"}));
  EXPECT_EQ(detail::TemporaryFilesInFlight(), 0);

  detail::WriteXlsx(*MixedBook(), target, "xlsx");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(listing(), (std::vector<std::string>{"held.xlsx", "piece.xlsx"}));
  EXPECT_EQ(Entries(target), Entries(dir / "held.xlsx"));
}

// The writers that need every row at once take deferred rows in first, and
// write what they write for the same rows held.
TEST(DeferredRows, WritersThatNeedEveryRowTakeThemInFirst) {
  TempDir dir;
  const struct Case {
    const char* ext;
    void (*write)(const detail::Book&, const std::string&);
    bool package;  // compared part by part (a package's entries carry their time)
  } cases[] = {
      {"xls", cleavora::engine::xls::WriteXls, false},
      {"xlsb", cleavora::engine::xlsb::WriteXlsb, true},
      {"ods", [](const detail::Book& b, const std::string& p) { detail::WriteOds(b, p, "ods"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string held = dir / (std::string("held.") + c.ext), got = dir / (std::string("deferred.") + c.ext);
    c.write(*MixedBook(), held);
    DeferredBook deferred(MixedBook(), 4);
    c.write(*deferred.book, got);
    for (const auto& sh : deferred.book->sheets) EXPECT_FALSE(sh->deferred);
    if (c.package) EXPECT_EQ(Entries(got), Entries(held));
    else EXPECT_EQ(ReadFile(got), ReadFile(held));
  }
}

// A sheet with a row past 1048576 (held, or deferred) cannot be saved as a
// workbook, whatever its format; delimited text takes it.
TEST(DeferredRows, WorkbooksRefuseRowsPastTheLastOfASheet) {
  TempDir dir;
  auto tall_book = [] {
    auto book = std::make_unique<detail::Book>();
    book->styles = detail::DefaultStylesheet();
    book->sheets.push_back(std::make_unique<detail::Sheet>());
    detail::Sheet& s = *book->sheets[0];
    s.name = "Tall";
    for (int32_t r : {1, cleavora::engine::kMaxRows, cleavora::engine::kMaxRows + 1}) {
      detail::Cell& c = s.GetCell(r, 1);
      c.type = CellType::Number;
      c.number = r;
    }
    return book;
  };
  const struct Case {
    const char* ext;
    void (*write)(const detail::Book&, const std::string&);
  } cases[] = {
      {"xlsx", [](const detail::Book& b, const std::string& p) { detail::WriteXlsx(b, p, "xlsx"); }},
      {"xlsm", [](const detail::Book& b, const std::string& p) { detail::WriteXlsx(b, p, "xlsm"); }},
      {"xls", cleavora::engine::xls::WriteXls},
      {"xlsb", cleavora::engine::xlsb::WriteXlsb},
      {"ods", [](const detail::Book& b, const std::string& p) { detail::WriteOds(b, p, "ods"); }},
  };
  for (bool deferred : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.ext) + (deferred ? " deferred" : " held"));
      const std::string path = dir / (std::string("tall.") + c.ext);
      auto book = tall_book();
      std::unique_ptr<DeferredBook> rows;
      if (deferred) rows = std::make_unique<DeferredBook>(std::move(book), 1000);
      const detail::Book& b = deferred ? *rows->book : *book;
      std::string message;
      try {
        c.write(b, path);
      } catch (const Error& e) {
        message = e.what();
      }
      EXPECT_EQ(message, "Cannot save '" + path +
                             "': the sheet 'Tall' has more than 1048576 rows, which a workbook cannot hold. Save the "
                             "pieces as CSV, or split into smaller pieces.");
      EXPECT_FALSE(fs::exists(path));
      if (deferred) EXPECT_EQ(rows->rows[0]->Calls(), 0);  // refused before a row was read
    }
    SCOPED_TRACE(deferred ? "csv deferred" : "csv held");
    auto book = tall_book();
    std::unique_ptr<DeferredBook> rows;
    if (deferred) rows = std::make_unique<DeferredBook>(std::move(book), 1000);
    const std::string path = dir / "tall.csv";
    detail::WriteDelimited(deferred ? *rows->book : *book, path, ',');
    const std::string text = ReadFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), cleavora::engine::kMaxRows + 1);
    EXPECT_EQ(text.substr(text.size() - 18), "1048576\r\n1048577\r\n");
  }
}

// A book of delimited text: `rows` rows of five fields, every third one
// shorter, some rows missing, with `late` (UTF-8) in the last field of the
// last row.
std::unique_ptr<detail::Book> TextBook(const detail::CsvDialect& dialect, int32_t rows, const std::string& late) {
  auto book = std::make_unique<detail::Book>();
  book->styles = detail::DefaultStylesheet();
  book->dialect = dialect;
  book->sheets.push_back(std::make_unique<detail::Sheet>());
  detail::Sheet& s = *book->sheets[0];
  const CellType type = dialect.from_csv ? CellType::Field : CellType::String;
  const uint32_t words[] = {book->strings.Add("caf\xC3\xA9"), book->strings.Add("a,b"), book->strings.Add("say \"hi\""),
                            book->strings.Add("two\nlines"), book->strings.Add("\xE2\x82\xAC 5")};
  for (int32_t r = 1; r <= rows; ++r) {
    if (r % 17 == 5) continue;  // a missing row
    detail::Row& row = s.GetRow(r);
    if (dialect.from_csv) row.csv_fields = r % 3 == 0 ? 3 : 5;
    const int32_t last = r % 3 == 0 ? 2 : 4;
    for (int32_t c = 1; c <= last; ++c) {
      detail::Cell& cell = s.GetCell(r, c);
      if (c == 1) {
        cell.type = CellType::Number;
        cell.number = r;
        continue;
      }
      cell.type = type;
      cell.index = words[(r + c) % 5];
    }
  }
  detail::Cell& end = s.GetCell(rows, 5);
  end.type = type;
  end.index = book->strings.Add(late);
  // Trailing rows with nothing to show are not lines; a styled blank is no field.
  s.GetCell(rows + 1, 9).type = CellType::Blank;
  s.GetCell(rows + 1, 9).style = 1;
  s.GetRow(rows + 2).height = 30;
  return book;
}

// Delimited text is written a block of lines at a time, deferred rows batch
// by batch; the bytes are those of the whole text in the source's encoding.
TEST(DeferredRows, DelimitedTextIsThatOfTheHeldRows) {
  TempDir dir;
  using detail::TextEncoding;
  const struct Case {
    const char* name;
    detail::CsvDialect dialect;
    std::string late;
  } cases[] = {
      {"utf8 csv", {',', false, TextEncoding::Utf8, true, true}, "end"},
      {"utf8 with bom, lf", {';', true, TextEncoding::Utf8, false, true}, "end"},
      {"windows-1252", {',', false, TextEncoding::Windows1252, true, true}, "\xC5\x93nd"},
      // A character Windows-1252 cannot hold, met when most of the text is written.
      {"windows-1252 turned utf-8", {',', false, TextEncoding::Windows1252, true, true}, "\xE2\x98\x83"},
      {"utf-16le", {'\t', false, TextEncoding::Utf16LE, true, true}, "\xF0\x9F\x98\x80"},
      {"utf-16be", {',', false, TextEncoding::Utf16BE, false, true}, "end"},
      {"rows of a workbook, padded to the widest", {',', false, TextEncoding::Utf8, true, false}, "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string held = dir / (std::string(c.name) + ".held"), got = dir / (std::string(c.name) + ".deferred"),
                      utf8 = dir / (std::string(c.name) + ".utf8");
    detail::WriteDelimited(*TextBook(c.dialect, 100000, c.late), held, c.dialect.delimiter);
    DeferredBook deferred(TextBook(c.dialect, 100000, c.late), 999);
    detail::WriteDelimited(*deferred.book, got, c.dialect.delimiter);
    EXPECT_GT(deferred.rows[0]->Calls(), 30);
    const std::string bytes = ReadFile(held);
    ASSERT_GT(bytes.size(), 2u << 20);  // several blocks
    EXPECT_TRUE(ReadFile(got) == bytes);
    // The same text as plain UTF-8, read back by an independent decoder.
    detail::CsvDialect plain = c.dialect;
    plain.encoding = TextEncoding::Utf8;
    plain.bom = false;
    detail::WriteDelimited(*TextBook(plain, 100000, c.late), utf8, c.dialect.delimiter);
    const char* codec = c.dialect.encoding == TextEncoding::Utf16LE   ? "utf-16"
                        : c.dialect.encoding == TextEncoding::Utf16BE ? "utf-16"
                        : c.dialect.encoding == TextEncoding::Windows1252 && c.late != "\xE2\x98\x83"
                            ? "cp1252"
                            : "utf-8-sig";
    EXPECT_EQ(RunPython(std::string("a = open('") + held + "', 'rb').read().decode('" + codec +
                            "')\nb = open('" + utf8 + "', 'rb').read().decode('utf-8')\nprint(a == b)\n",
                        dir),
              "True\n");
  }
  EXPECT_EQ(detail::TemporaryFilesInFlight(), 0);
}

}  // namespace
