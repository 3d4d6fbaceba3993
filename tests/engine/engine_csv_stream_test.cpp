// Delimited text read a block at a time: where the blocks end never shows,
// a row hook sees every row as the sheet would hold it, and a text longer
// than a worksheet opens for cutting whole rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/automation.h"
#include "engine/csv/csv.h"
#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

using detail::Book;
using detail::CsvReading;
using detail::Sheet;

// UTF-16 bytes of `text` given as 16-bit units, without a byte order mark.
std::string Units(std::initializer_list<uint16_t> units, bool big_endian) {
  std::string out;
  for (uint16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

std::string Utf16Ascii(const std::string& ascii, bool big_endian) {
  std::string out;
  for (char ch : ascii) out += Units({static_cast<uint16_t>(ch)}, big_endian);
  return out;
}

std::string RowText(const Book& book, const detail::Row& row) {
  std::string s = std::to_string(row.r) + "/" + std::to_string(row.csv_fields) + ":";
  for (const detail::Cell& c : row.cells)
    s += std::to_string(c.col) + "=" + std::string(book.strings.Text(c.index)) + "|";
  return s;
}

// Everything a read gives: the dialect, the sheet and its rows, or the failure.
std::string Outcome(const Book& book) {
  const detail::CsvDialect& d = book.dialect;
  std::string s = std::string("delimiter ") + d.delimiter + " bom " + std::to_string(d.bom) + " encoding " +
                  std::to_string(static_cast<int>(d.encoding)) + " crlf " + std::to_string(d.crlf) + "\n";
  for (const auto& sheet : book.sheets) {
    s += sheet->name + " limit " + std::to_string(sheet->row_limit) + "\n";
    for (const detail::Row& row : sheet->rows) s += RowText(book, row) + "\n";
  }
  return s;
}

template <class Read>
std::string OutcomeOf(Read&& read) {
  Book book;
  try {
    read(book);
  } catch (const Error& e) {
    return std::string("failed: ") + e.what();
  }
  return Outcome(book);
}

struct SeamCase {
  const char* name;
  std::string bytes;
};

// Texts whose every state can straddle two blocks: a character's bytes, a
// UTF-16 unit and surrogate pair, a byte order mark, a quoted field with
// line breaks and doubled quotes, a CR LF, and facts only the whole text
// settles (a byte late in it that is not UTF-8, a control byte, a zero unit).
std::vector<SeamCase> SeamCases() {
  return {
      {"plain", "a,b,c\r\n1,2,3\r\n"},
      {"lf", "a,b\nc,d\n"},
      {"quoting", "\"x,y\",\"say \"\"hi\"\"\"\n"},
      {"quoted line breaks", "a,\"one\r\ntwo \"\"q\"\"\r\n\nthree\",b\r\nc,d\r\n"},
      {"text after a closing quote", "\"ab\"cd,\"\"e\n\"\",x\n"},
      {"texts as read", "007,1.50,1E3, pad ,=A1\n"},
      {"semicolons", "a;b;c\n1,5;2,5;3\n"},
      {"tabs", "a\tb\n\"c\td\"\te\n"},
      {"lone CRs", "a\rb\r\nc\r\rd\n\re"},
      {"blank lines and fields", "a,b\nc\n,,d\n\n,,\n"},
      {"trailing empty field", "\"x;y\";z;\n"},
      {"unterminated", "\"unterminated,x\n"},
      {"utf8", "\xE2\x82\xAC,\xF0\x9F\x98\x80;x\r\n\xC3\xA9,\"\xE2\x82\xAC\r\n\xC3\xA9\"\r\n"},
      {"utf8 bom", "\xEF\xBB\xBFname,n\xC3\xA4me\n"},
      {"bom alone", "\xEF\xBB\xBF"},
      {"half a bom", "\xEF\xBB"},
      {"windows-1252", "caf\xE9,\x80\n\x81;\xFF;x\n"},
      {"not utf-8 only late", "\xC3\xA9,b\n" + std::string(40, 'x') + ",\xE9\n"},
      {"cut utf-8 at the end", "a,b\n\xC3\xA9,\xE2\x82"},
      {"control byte late", "a,b\n" + std::string(40, 'x') + "\x01\n"},
      {"utf16le", "\xFF\xFE" + Utf16Ascii("a,b\r\n\"x,\r\ny\",z\r\n", false) + Units({0xE9, '\r', '\n'}, false)},
      {"utf16be", "\xFE\xFF" + Utf16Ascii("a\tb\nc\td\n", true)},
      {"utf16 surrogates",
       "\xFF\xFE" + Units({0xD83D, 0xDE00, ',', 0xD83D, '\r', 0xDE00, '\n', 0xD800, 0xD83D, 0xDE00, ';', 0xD83D},
                          false) +
           "x"},
      {"utf16 zero unit late", "\xFE\xFF" + Utf16Ascii("a,b\nc,d\n", true) + std::string("\0\0", 2)},
      {"utf16 mark alone", "\xFF\xFE"},
      {"empty", ""},
  };
}

TEST(EngineCsvBlocks, WhereBlocksEndNeverShows) {
  TempDir dir;
  for (const SeamCase& c : SeamCases()) {
    SCOPED_TRACE(c.name);
    const std::string whole = OutcomeOf([&](Book& b) {
      CsvReading how;
      how.block_size = std::max<size_t>(c.bytes.size(), 1);  // one block
      detail::ReadCsv(dir / "t.csv", c.bytes, b, how);
    });
    const std::string path = dir / "t.csv";
    WriteFile(path, c.bytes);
    for (size_t block : {1, 2, 3, 4, 5, 7, 16, 1 << 20}) {
      SCOPED_TRACE(block);
      CsvReading how;
      how.block_size = block;
      EXPECT_EQ(OutcomeOf([&](Book& b) { detail::ReadCsvFile(path, b, how); }), whole);
      EXPECT_EQ(OutcomeOf([&](Book& b) { detail::ReadCsv(path, c.bytes, b, how); }), whole);
    }
  }
}

// What only the whole text decides is decided by the whole text, however
// small the blocks.
TEST(EngineCsvBlocks, WholeTextFactsHoldAcrossBlocks) {
  TempDir dir;
  const std::string path = dir / "t.csv";
  CsvReading how;
  how.block_size = 3;
  {
    // One byte that is not UTF-8, far from the start: every byte is a
    // Windows-1252 character, those before it too.
    WriteFile(path, "\xC3\xA9;x\n" + std::string(100, 'y') + ";\xE9\n");
    Book book;
    detail::ReadCsvFile(path, book, how);
    EXPECT_EQ(book.dialect.encoding, detail::TextEncoding::Windows1252);
    EXPECT_EQ(book.strings.Text(book.sheets[0]->rows[0].cells[0].index), "\xC3\x83\xC2\xA9");
    EXPECT_EQ(book.dialect.delimiter, ';');
  }
  {
    // The first line end lies past the part the delimiter is judged from.
    WriteFile(path, std::string(detail::kDelimiterSampleBytes + 10, 'x') + "\r\na\n");
    Book book;
    detail::ReadCsvFile(path, book, how);
    EXPECT_TRUE(book.dialect.crlf);
    ASSERT_EQ(book.sheets[0]->rows.size(), 2u);
    EXPECT_EQ(book.sheets[0]->rows[1].r, 2);
  }
  {
    WriteFile(path, "a,b\n" + std::string(100, 'y') + "\x02");
    Book book;
    EXPECT_THROW(
        {
          try {
            detail::ReadCsvFile(path, book, how);
          } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "'" + path + "' is not a workbook");
            throw;
          }
        },
        Error);
  }
}

// Keeps what it is told, then takes the row away and cuts the pool back, as
// a reader of tall sheets does.
class DroppingHook : public detail::RowHook {
 public:
  void RowDone(Book& book, Sheet& sheet) override {
    ASSERT_EQ(sheet.rows.size(), 1u);
    ASSERT_EQ(&sheet, book.sheets.back().get());
    if (keep_text) seen.push_back(RowText(book, sheet.rows.back()));
    numbers.push_back(sheet.rows.back().r);
    sheet.rows.clear();
    book.strings.Truncate(0);
  }
  bool keep_text = true;
  std::vector<std::string> seen;
  std::vector<int32_t> numbers;
};

TEST(EngineCsvHook, TheHookSeesEveryRowAsTheSheetHoldsIt) {
  for (const SeamCase& c : SeamCases()) {
    SCOPED_TRACE(c.name);
    Book held;
    try {
      detail::ReadCsv("t.csv", c.bytes, held);
    } catch (const Error&) {
      continue;
    }
    std::vector<std::string> expected;
    for (const detail::Row& row : held.sheets[0]->rows) expected.push_back(RowText(held, row));
    DroppingHook hook;
    CsvReading how;
    how.hook = &hook;
    how.block_size = 2;
    Book dropped;
    detail::ReadCsv("t.csv", c.bytes, dropped, how);
    EXPECT_EQ(hook.seen, expected);
    EXPECT_TRUE(dropped.sheets[0]->rows.empty());
    EXPECT_EQ(dropped.dialect.delimiter, held.dialect.delimiter);
  }
}

// Rows past a worksheet's last arrive with their own numbers; the reader's
// memory stays that of one row.
TEST(EngineCsvHook, RowsPastAWorksheetArriveNumbered) {
  constexpr int32_t kLines = kMaxRows + 1424;
  TempDir dir;
  const std::string path = dir / "tall.csv";
  std::string text;
  text.reserve(static_cast<size_t>(kLines) * 2 + 8);
  for (int32_t i = 0; i < kLines; ++i) text += "1\n";
  text.replace(text.size() - 2, 2, "\"2\n3\"");  // the last row: a quoted field over two lines
  WriteFile(path, text);

  DroppingHook hook;
  hook.keep_text = false;
  CsvReading how;
  how.hook = &hook;
  how.long_text = true;
  how.block_size = 4093;  // seams fall all over the rows
  Book book;
  detail::ReadCsvFile(path, book, how);
  ASSERT_EQ(hook.numbers.size(), static_cast<size_t>(kLines));
  bool in_order = true;
  for (size_t i = 0; i < hook.numbers.size(); ++i)
    in_order = in_order && hook.numbers[i] == static_cast<int32_t>(i + 1);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(book.sheets[0]->rows.empty());
  EXPECT_EQ(book.sheets[0]->row_limit, kLines);  // a row's line breaks inside quotes do not count

  // Without leave to hold more rows, the text stops where a worksheet ends.
  DroppingHook refused;
  refused.keep_text = false;
  how.hook = &refused;
  how.long_text = false;
  Book short_book;
  try {
    detail::ReadCsvFile(path, short_book, how);
    ADD_FAILURE() << "a text longer than a worksheet was read";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "'" + path + "' has more than 1048576 rows, which is more than a worksheet holds. Split it by rows.");
  }
  EXPECT_EQ(refused.numbers.size(), static_cast<size_t>(kMaxRows));
}

// A sheet longer than a worksheet, held cheaply: blank lines count as rows
// and hold nothing.
std::string LongText() { return "h,1\n" + std::string(kMaxRows + 20, '\n') + "a,2\nb,3\n"; }
constexpr int32_t kLongLines = kMaxRows + 23;

TEST(EngineCsvLong, OnlyAnApplicationThatAllowsItOpensALongText) {
  TempDir dir;
  const std::string path = dir / "long.csv";
  WriteFile(path, LongText());
  Application app = Application::Create();
  try {
    app.Workbooks().Open(path);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "'" + path + "' has more than 1048576 rows, which is more than a worksheet holds. Split it by rows.");
  }
  app.AllowLongText(true);
  Worksheet ws = app.Workbooks().Open(path).Sheets(1);
  EXPECT_EQ(ws.RowLimit(), kLongLines);
  EXPECT_EQ(ws.UsedRange().LastRow(), kLongLines);
  EXPECT_EQ(ws.Cells(kLongLines, 1).Text(), "b");
  EXPECT_THROW(ws.Cells(kLongLines + 1, 1), Error);
  EXPECT_THROW(ws.Range(std::to_string(kLongLines + 1) + ":" + std::to_string(kLongLines + 1)), Error);

  // Whole rows past row 1048576 go to a new workbook.
  Workbook piece = app.Workbooks().Add();
  ws.Range("1048577:" + std::to_string(kLongLines)).Copy(piece.Sheets(1).Range("1:1"));
  piece.SaveAs(dir / "tail.csv");
  EXPECT_EQ(ReadFile(dir / "tail.csv"), std::string(21, '\n') + "a,2\nb,3\n");
  piece.Close();

  // A new workbook takes as many rows as the text holds, as it takes its dialect.
  Workbook whole = app.Workbooks().Add();
  ws.Range("1:" + std::to_string(kLongLines)).Copy(whole.Sheets(1).Range("1:1"));
  EXPECT_EQ(whole.Sheets(1).RowLimit(), kLongLines);
  whole.SaveAs(dir / "whole.csv");
  EXPECT_EQ(ReadFile(dir / "whole.csv"), LongText());

  // One that already holds what was entered into it does not.
  Workbook entered = app.Workbooks().Add();
  entered.Sheets(1).Cells(1, 1).Value("x");
  EXPECT_THROW(ws.Range("1:" + std::to_string(kLongLines)).Copy(entered.Sheets(1).Range("1:1")), Error);
  EXPECT_EQ(entered.Sheets(1).RowLimit(), kMaxRows);

  // A text that fits keeps a worksheet's rows.
  WriteFile(dir / "short.csv", "a\n\n\nb\n");
  Worksheet short_sheet = app.Workbooks().Open(dir / "short.csv").Sheets(1);
  EXPECT_EQ(short_sheet.RowLimit(), kMaxRows);
  EXPECT_THROW(short_sheet.Range("1048577:1048577"), Error);
}

}  // namespace
