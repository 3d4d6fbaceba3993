// The object model over real packages: references, used ranges, copies of
// row spans, column spans and blocks, save formats, CSV round trips.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine/formula.h"
#include "engine/value_entry.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// A case with r1 == 0 must be refused; otherwise the four bounds are the ordered corners, counted
// from 1.
struct RefCase {
  const char* text;
  int r1, c1, r2, c2;  // r1 == 0: invalid
};

TEST(EngineReferences, ParsesSpansBlocksAndCellsAndRefusesTheRest) {
  // Reversed corners come back ordered, $ markers are ignored, a row span takes every column and a
  // column span every row; ZZ is column 26 × 26 + 26 = 702. Refused are row 0, columns or rows
  // past the last, mixed spans, missing halves, four letters, two cells run together, bare numbers
  // or letters, and leading space.
  const RefCase cases[] = {
      {"A1", 1, 1, 1, 1},
      {"C7", 7, 3, 7, 3},
      {"A1:B2", 1, 1, 2, 2},
      {"b2:a1", 1, 1, 2, 2},
      {"$A$1:$B$2", 1, 1, 2, 2},
      {"3:5", 3, 1, 5, kMaxColumns},
      {"5:3", 3, 1, 5, kMaxColumns},
      {"A:B", 1, 1, kMaxRows, 2},
      {"ZZ:ZZ", 1, 702, kMaxRows, 702},
      {"XFD1048576", kMaxRows, kMaxColumns, kMaxRows, kMaxColumns},
      {"A0", 0, 0, 0, 0},
      {"XFE1", 0, 0, 0, 0},
      {"A1048577", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"1:A", 0, 0, 0, 0},
      {"A1:", 0, 0, 0, 0},
      {":", 0, 0, 0, 0},
      {"0:3", 0, 0, 0, 0},
      {"A1:B", 0, 0, 0, 0},
      {"AAAA1", 0, 0, 0, 0},
      {"A1B2", 0, 0, 0, 0},
      {"3", 0, 0, 0, 0},
      {"A", 0, 0, 0, 0},
      {" A1", 0, 0, 0, 0},
  };
  Application app = Application::Create();
  Worksheet ws = app.Workbooks().Add().Sheets(1);
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused reference must throw Error whose message quotes the text exactly as given, spaces
    // included.
    if (c.r1 == 0) {
      try {
        ws.Range(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Invalid range reference '") + c.text + "'");
      }
      continue;
    }
    CellRange r = ws.Range(c.text);
    EXPECT_EQ(r.Row(), c.r1);
    EXPECT_EQ(r.Column(), c.c1);
    EXPECT_EQ(r.LastRow(), c.r2);
    EXPECT_EQ(r.LastColumn(), c.c2);
    EXPECT_EQ(r.Rows().Count(), c.r2 - c.r1 + 1);
    EXPECT_EQ(r.Columns().Count(), c.c2 - c.c1 + 1);
    // The expected count is multiplied in int64_t, so wide spans such as 3:5, which is 3 ×
    // kMaxColumns cells, are computed without overflow.
    EXPECT_EQ(r.Count(), int64_t(c.r2 - c.r1 + 1) * (c.c2 - c.c1 + 1));
  }
  // Two cells span a block; members of rows and columns are absolute.
  CellRange block = ws.Range(ws.Cells(4, 3), ws.Cells(2, 5));
  EXPECT_EQ(block.Row(), 2);
  EXPECT_EQ(block.Column(), 3);
  // Item counts from 1 and yields absolute positions: the block's third row is sheet row 4, its
  // third column sheet column 5; a fourth row lies outside the block and throws.
  EXPECT_EQ(block.Rows().Item(3).Row(), 4);
  EXPECT_EQ(block.Columns().Item(3).Column(), 5);
  EXPECT_THROW(block.Rows().Item(4), Error);
  EXPECT_THROW(ws.Cells(0, 1), Error);
  EXPECT_THROW(ws.Cells(1, kMaxColumns + 1), Error);
}

TEST(EngineUsedRange, CoversValuesAndStyledEmptyCellsAndIsA1WhenBlank) {
  Application app = Application::Create();
  // Both workbooks stay open for the whole test; Workbooks(2) below is the second one opened,
  // counting from 1.
  Workbook styled = app.Workbooks().Open(Fixture("styled.xlsx"));
  Workbook sheets = app.Workbooks().Open(Fixture("sheets.xlsx"));
  struct Case {
    Workbook book;
    int sheet;  // index into Worksheets()
    int r1, c1, r2, c2;
  } cases[] = {
      {styled, 0, 1, 1, 10, 6},  // F10 holds only a fill
      {sheets, 0, 1, 1, 1, 1},   // blank
      {sheets, 1, 3, 2, 3, 4},   // data from B3
      {sheets, 2, 1, 1, 1, 1},   // only A1
  };
  for (const Case& c : cases) {
    // Worksheets() is indexed from 0 with at(), while Sheets(n) counts from 1 and includes the
    // chartsheet.
    CellRange u = c.book.Worksheets().at(c.sheet).UsedRange();
    SCOPED_TRACE(c.book.Worksheets().at(c.sheet).Name());
    EXPECT_EQ(u.Row(), c.r1);
    EXPECT_EQ(u.Column(), c.c1);
    // The last row and column are read through Item(Count()), so Rows and Columns must agree with
    // the range's bounds.
    EXPECT_EQ(u.Rows().Item(u.Rows().Count()).Row(), c.r2);
    EXPECT_EQ(u.Columns().Item(u.Columns().Count()).Column(), c.c2);
  }
  // The chartsheet is a sheet but not a worksheet.
  std::vector<std::string> names;
  for (const Worksheet& w : sheets.Worksheets()) names.push_back(w.Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Blank", "FromB3", "Last"}));
  EXPECT_EQ(sheets.Sheets(3).Name(), "Chart");
  EXPECT_EQ(app.Workbooks().Count(), 2);
  EXPECT_EQ(app.Workbooks(2).Name(), "sheets.xlsx");
}

// What openpyxl sees in a saved piece: values, number formats, bold, fills,
// merges, row heights and hidden rows, column widths and hidden columns.
const char kDescribe[] = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
for row in ws.iter_rows():
    for c in row:
        if c.value is None and not c.has_style:
            continue
        extra = []
        if c.number_format != 'General': extra.append(c.number_format)
        if c.font.b: extra.append('bold')
        if c.fill.fill_type == 'solid': extra.append('fill ' + str(c.fill.fgColor.rgb))
        print(c.coordinate, repr(c.value), *extra)
print('merged', sorted(str(m) for m in ws.merged_cells.ranges))
for r, d in sorted(ws.row_dimensions.items()):
    if d.ht or d.hidden: print('row', r, d.ht, d.hidden)
for k, d in sorted(ws.column_dimensions.items(), key=lambda kv: kv[1].min or 0):
    if d.customWidth or d.hidden: print('cols', d.min, d.max, d.width, d.hidden)
)";

// The script is written to dir and run with warnings made errors and stderr joined to stdout, so
// any warning openpyxl raises about the piece shows up in the compared text.
std::string Describe(const std::string& piece, const TempDir& dir) {
  std::string script = std::string(kDescribe);
  WriteFile(dir / "describe.py", script);
  std::string cmd = Python() + " -W error " + (dir / "describe.py") + " " + piece + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(EngineCopy, RowSpansColumnSpansAndBlocksLookLikeTheirSourceInOpenpyxl) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  struct Case {
    const char* range;
    const char* expected;
  } cases[] = {
      {"2:5",
       "A1 1.5\nB1 0.25 0%\nC1 datetime.datetime(2021, 3, 4, 0, 0) yyyy-mm-dd\nD1 True\n"
       "A2 'text' fill FFFFFF00\nB2 0.30000000000000004\nC2 -123456789.125\nD2 '#DIV/0!'\n"
       "A3 'hidden row'\nB4 'merge down'\n"
       "merged ['B4:C4']\nrow 1 30.0 False\nrow 3 None True\n"
       "cols 2 2 20.0 False\ncols 4 4 13.0 True\ncols 5 5 7.5 False\n"},
      {"B:C",
       "A2 0.25 0%\nB2 datetime.datetime(2021, 3, 4, 0, 0) yyyy-mm-dd\n"
       "A3 0.30000000000000004\nB3 -123456789.125\nA5 'merge down'\n"
       "merged ['A1:B1', 'A5:B7']\nrow 2 30.0 False\nrow 4 None True\ncols 1 1 20.0 False\n"},
      {"B2:C3",
       "A1 0.25 0%\nB1 datetime.datetime(2021, 3, 4, 0, 0) yyyy-mm-dd\nA2 0.30000000000000004\n"
       "B2 -123456789.125\nmerged []\nrow 1 30.0 False\ncols 1 1 20.0 False\n"},
  };
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("styled.xlsx"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Workbook piece = app.Workbooks().Add();
    // The destination is a one-cell range made of A1 twice, so every piece is laid out from A1.
    src.Worksheets()[0].Range(c.range).Copy(piece.Sheets(1).Range(piece.Sheets(1).Cells(1, 1), piece.Sheets(1).Cells(1, 1)));
    std::string out = dir / "piece.xlsx";
    piece.SaveAs(out);
    piece.Close();
    // Merges are cut to the copied range: B5:C7, seen whole as A5:B7 in the B:C case, keeps only
    // its first row in the 2:5 case and lands as B4:C4.
    EXPECT_EQ(Describe(out, dir), c.expected);
    // The source's stylesheet and theme travel as they are.
    EXPECT_EQ(ZipPart(out, "xl/styles.xml"), ZipPart(Fixture("styled.xlsx"), "xl/styles.xml"));
    EXPECT_EQ(ZipPart(out, "xl/theme/theme1.xml"), ZipPart(Fixture("styled.xlsx"), "xl/theme/theme1.xml"));
  }
}

TEST(EngineCopy, IntoAnotherApplicationAtAnOffsetReplacesTheDestination) {
  // The copy crosses from one application to the other, and the destination's cells must outlive
  // the source's application.
  Application a = Application::Create(), b = Application::Create();
  Workbook src = a.Workbooks().Open(Fixture("styled.xlsx"));
  Workbook dst = b.Workbooks().Add();
  Worksheet ws = dst.Sheets(1);
  ws.Cells(5, 5).Value("old");
  ws.Cells(9, 9).Value("stays");
  // A2:C3 pasted at D4 fills D4:F5: E5's "old" is replaced by the source's B3, while I9 lies
  // outside and keeps its text.
  src.Worksheets()[0].Range("A2:C3").Copy(ws.Cells(4, 4));
  EXPECT_EQ(ws.Cells(4, 4).Text(), "1.5");
  EXPECT_EQ(ws.Cells(5, 4).Text(), "text");
  EXPECT_EQ(ws.Cells(5, 5).Text(), src.Worksheets()[0].Cells(3, 2).Text());
  EXPECT_EQ(ws.Cells(9, 9).Text(), "stays");
  CellRange u = ws.UsedRange();
  EXPECT_EQ(u.Row(), 4);
  EXPECT_EQ(u.Column(), 4);
  a.Quit();
  // The copy owns its strings: the source application is gone.
  EXPECT_EQ(ws.Cells(5, 4).Text(), "text");
  // After Quit every handle of the first application throws, though its workbook was never closed.
  EXPECT_THROW(src.Worksheets(), Error);
}

TEST(EngineCopy, FormulasMoveOrFallBackToTheirCachedValues) {
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("formulas.xlsx"));
  Workbook piece = app.Workbooks().Add();
  // Rows 2:4 pasted at A1 move everything up one row, so B2 becomes B1.
  src.Worksheets()[0].Range("2:4").Copy(piece.Sheets(1).Cells(1, 1));
  Worksheet ws = piece.Sheets(1);
  EXPECT_EQ(ws.Cells(1, 2).Text(), "4");  // B2 = A2*2, a shared formula child
  EXPECT_EQ(ws.Cells(3, 3).Text(), "10");
  EXPECT_EQ(ws.Cells(3, 4).Text(), "ab");
  piece.SaveAs(dir / "f.xlsx");
  std::string xml = ZipPart(dir / "f.xlsx", "xl/worksheets/sheet1.xml");
  // The master's text translated one row down is B2's own formula; translated one row up again it
  // is what the piece must write for B1. If either translation fails, only the cached value may be
  // written.
  std::optional<std::string> b2 = TranslateFormula("A1*2", 1, 0);  // the child's own text
  std::optional<std::string> moved = b2 ? TranslateFormula(*b2, -1, 0) : std::nullopt;
  if (moved) {
    EXPECT_NE(xml.find("<c r=\"B1\"><f>" + *moved + "</f><v>4</v></c>"), std::string::npos) << xml;
    // When a formula is kept, workbook.xml must also ask for a full calculation on load.
    EXPECT_NE(ZipPart(dir / "f.xlsx", "xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);
  } else {
    EXPECT_NE(xml.find("<c r=\"B1\"><v>4</v></c>"), std::string::npos) << xml;
  }
  // The string result of a formula keeps its type.
  EXPECT_NE(xml.find("t=\"str\""), std::string::npos) << xml;
  // No cell of the piece is written as part of a shared formula.
  EXPECT_EQ(xml.find("<f t=\"shared\""), std::string::npos);
}

TEST(EngineRead, RichTextStrictNamespacesPrefixesAndMissingReferences) {
  TempDir dir;
  Application app = Application::Create();
  // Both fixtures must read the same: one with rich text, one strict with prefixed names.
  for (const char* name : {"rich.xlsx", "strict_prefixed.xlsx"}) {
    SCOPED_TRACE(name);
    Workbook src = app.Workbooks().Open(Fixture(name));
    Worksheet ws = src.Worksheets().at(0);
    EXPECT_EQ(ws.Cells(1, 1).Text(), "Bold red");
    EXPECT_EQ(ws.Cells(2, 1).Text(), "plain");
    EXPECT_EQ(ws.Cells(2, 2).Text(), "7");
    Workbook piece = app.Workbooks().Add();
    ws.UsedRange().Copy(piece.Sheets(1).Cells(1, 1));
    piece.SaveAs(dir / "p.xlsx");
    piece.Close();
    std::string sst = ZipPart(dir / "p.xlsx", "xl/sharedStrings.xml");
    EXPECT_NE(sst.find("<si><r><rPr><b></b><color rgb=\"FFFF0000\"></color></rPr><t>Bold</t></r>"
                       "<r><t xml:space=\"preserve\"> red</t></r></si>"),
              std::string::npos)
        << sst;
    // The piece's stylesheet holds no strict namespace, so strict input is written out in the
    // transitional form.
    EXPECT_EQ(ZipPart(dir / "p.xlsx", "xl/styles.xml").find("purl.oclc.org"), std::string::npos);
  }
}

TEST(EngineRead, The1904DateSystemTravelsWithThePiece) {
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("date1904.xlsx"));
  Workbook piece = app.Workbooks().Add();
  src.Worksheets()[0].UsedRange().Copy(piece.Sheets(1).Cells(1, 1));
  piece.SaveAs(dir / "d.xlsx");
  EXPECT_NE(ZipPart(dir / "d.xlsx", "xl/workbook.xml").find("date1904=\"1\""), std::string::npos);
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  // The date openpyxl reads depends on the written flag; with it, A1 reads as 2021-01-01.
  EXPECT_EQ(Describe(dir / "d.xlsx", dir), "A1 datetime.datetime(2021, 1, 1, 0, 0) yyyy-mm-dd\nmerged []\n");
}

TEST(EngineSave, TheExtensionNamesTheFormat) {
  static const char kCompound[] = "compound file";
  struct Case {
    const char* name;
    const char* content_type;  // nullptr: delimited text; kCompound: a legacy (BIFF8) workbook
  } cases[] = {
      {"p.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"},
      {"p.xlsm", "application/vnd.ms-excel.sheet.macroEnabled.main+xml"},
      {"p.xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml"},
      {"p.XLTM", "application/vnd.ms-excel.template.macroEnabled.main+xml"},
      {"p.xls", kCompound},
      {"p.XLT", kCompound},
      {"noext", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"},
      {"p.csv", nullptr},
  };
  TempDir dir;
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workbook wb = app.Workbooks().Add();
    // "a,b" must be quoted in delimited text, and B2 leaves an empty field before x, so the same
    // two cells test both quoting and empty fields.
    wb.Sheets(1).Cells(1, 1).Value("a,b");
    wb.Sheets(1).Cells(2, 2).Value("x");
    wb.SaveAs(dir / c.name);
    wb.Close();
    std::string bytes = ReadFile(dir / c.name);
    if (c.content_type) {
      // kCompound is compared by address, so only that array itself selects the legacy branch.
      if (c.content_type == kCompound) {
        // A legacy workbook must begin with the fixed eight-byte compound file signature; the
        // zip-based formats begin with "PK".
        ASSERT_EQ(bytes.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
      } else {
        ASSERT_EQ(bytes.substr(0, 2), "PK");
        EXPECT_NE(ZipPart(dir / c.name, "[Content_Types].xml").find(std::string("ContentType=\"") + c.content_type),
                  std::string::npos);
      }
      // Opens again and holds the same cells.
      Workbook back = app.Workbooks().Open(dir / c.name);
      EXPECT_EQ(back.Sheets(1).Cells(1, 1).Text(), "a,b");
      EXPECT_EQ(back.Sheets(1).Cells(2, 2).Text(), "x");
      back.Close();
    } else {
      // Row 1 ends with an empty field because the sheet is two columns wide; row 2 starts with
      // one; lines end with CRLF.
      EXPECT_EQ(bytes, "\"a,b\",\r\n,x\r\n");
    }
  }
  // Each save must leave exactly its own file in dir, so any temporary file left behind raises the
  // count.
  EXPECT_EQ(dir.Count(), std::size(cases));  // no temporary files left behind
}

// A piece of a delimited-text source saved under a name that names no format
// stays delimited text like its source; a workbook's piece falls back to xlsx.
TEST(EngineSave, APieceUnderANameOfNoFormatKeepsItsSourceFormat) {
  const std::string workbook = ReadFile(Fixture("sheets.xlsx"));
  struct Case {
    const char* source;
    std::string bytes;
    const char* piece;
    const char* written;  // nullptr: xlsx
  } cases[] = {
      {"noext", "a;b\n1;2\n", "noext-0001.noext", "a;b\n1;2\n"},
      {"data.dat", "caf\xE9,x\r\n", "data-0001.dat", "caf\xE9,x\r\n"},
      {"data.PRN", "\xEF\xBB\xBF" "a\tb\n", "data-0001.PRN", "\xEF\xBB\xBF" "a\tb\n"},
      {"table.csv", "a;b\n", "table-0001", "a;b\n"},
      {"table.csv", "a;b\n", "p.xlsx", nullptr},
      {"table.csv", "a;b\n", "p.xltx", nullptr},
      {"book.dat", workbook, "book-0001.dat", nullptr},
      {"book", workbook, "book-0001.book", nullptr},
  };
  TempDir dir;
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.piece);
    WriteFile(dir / c.source, c.bytes);
    Workbook src = app.Workbooks().Open(dir / c.source);
    Workbook piece = app.Workbooks().Add();
    src.Sheets(1).Range("1:2").Copy(piece.Sheets(1).Cells(1, 1));
    // A piece name naming no format, such as noext-0001.noext or table-0001, takes its source's
    // format; p.xlsx and p.xltx name zip-based formats and win over a delimited source, while a
    // workbook source gives xlsx whatever its name.
    piece.SaveAs(dir / c.piece);
    const std::string bytes = ReadFile(dir / c.piece);
    if (c.written) {
      // Delimited pieces keep the source bytes exactly: separators, line ends, Windows-1252 bytes
      // and a byte order mark.
      EXPECT_EQ(bytes, c.written);
    } else {
      // Otherwise the piece must be a zip archive with a workbook part.
      EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
      EXPECT_NE(ZipPart(dir / c.piece, "xl/workbook.xml"), "");
    }
    piece.Close();
    src.Close();
    fs::remove(dir / c.piece);
  }
}

TEST(EngineCsv, FieldTextsComeBackUnchanged) {
  struct Case {
    const char* source;
    const char* piece;
  } cases[] = {
      {"a,b,c\r\n1,2,3\r\n", "a,b,c\r\n1,2,3\r\n"},
      {"a,b\nc,d\n", "a,b\nc,d\n"},                                   // line ends kept
      {"\"x,y\",\"say \"\"hi\"\"\"\n", "\"x,y\",\"say \"\"hi\"\"\"\n"},  // quoting
      {"\"two\nlines\",z\n", "\"two\nlines\",z\n"},
      {"007,1.50,1E3, pad ,=A1\n", "007,1.50,1E3, pad ,=A1\n"},       // texts exactly as read
      {"a;b;c\n1,5;2,5;3\n", "a;b;c\n1,5;2,5;3\n"},                   // semicolons
      {"a\tb\n\"c\td\"\te\n", "a\tb\n\"c\td\"\te\n"},                 // tabs
      {"\xEF\xBB\xBFname,n\xC3\xA4me\n", "\xEF\xBB\xBFname,n\xC3\xA4me\n"},  // BOM kept
      {"caf\xE9,\x80\n", "caf\xE9,\x80\n"},                              // Windows-1252 stays so
      {"a,b\nc\n,,d\n\n,,\n", "a,b\nc\n,,d\n\n,,\n"},                    // each line keeps its fields
      {"\"x;y\";z;\n", "\"x;y\";z;\n"},                                   // a trailing empty field too
      {"\"unterminated,x\n", "\"unterminated,x\n\"\n"},
  };
  TempDir dir;
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    WriteFile(dir / "src.csv", c.source);
    Workbook src = app.Workbooks().Open(dir / "src.csv");
    Workbook piece = app.Workbooks().Add();
    // Copying every row takes every line of the file, however many fields each line holds.
    src.Worksheets()[0].Range("1:1048576").Copy(piece.Sheets(1).Cells(1, 1));  // whole rows, as bands are
    piece.SaveAs(dir / "piece.csv");
    // In the last case the quote is never closed, so the field runs to the end of the file,
    // newline included, and comes back quoted with its closing quote and a line end added.
    EXPECT_EQ(ReadFile(dir / "piece.csv"), c.piece);
    piece.Close();
    src.Close();
  }
}

TEST(EngineValue, EnteredTextShowsTheSameText) {
  TempDir dir;
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Add();
  Worksheet ws = wb.ActiveSheet();
  // Each entry, whether number-like, percent, formula-like or padded with spaces, must show
  // exactly as typed.
  for (const char* text : {"hello", "007", "3.14", "-5", "50%", "=SUM(A1)", " x "}) {
    SCOPED_TRACE(text);
    ws.Cells(1, 1).Value(text);
    EXPECT_EQ(ws.Cells(1, 1).Text(), text);
  }
  ws.Cells(1, 1).Value("50%");
  wb.SaveAs(dir / "v.xlsx");
  // The percent checks run only if "50%" is read as a percent; the piece then stores 0.5 and its
  // styles hold either id 9 or an explicit 0% format code.
  if (InterpretEnteredText("50%").kind == EnteredValue::Kind::Percent) {
    // The number carries a percent format of the piece's own styles.
    std::string styles = ZipPart(dir / "v.xlsx", "xl/styles.xml");
    EXPECT_TRUE(styles.find("numFmtId=\"9\"") != std::string::npos ||
                styles.find("formatCode=\"0%\"") != std::string::npos)
        << styles;
    EXPECT_NE(ZipPart(dir / "v.xlsx", "xl/worksheets/sheet1.xml").find("<v>0.5</v>"), std::string::npos);
  }
  // Clearing A1 with the empty string leaves a blank sheet, whose used range is the single cell
  // A1.
  ws.Cells(1, 1).Value("");
  EXPECT_EQ(ws.Cells(1, 1).Text(), "");
  EXPECT_EQ(ws.UsedRange().Count(), 1);
}

TEST(EngineHandles, ReleasedObjectsThrow) {
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Add();
  Worksheet ws = wb.Sheets(1);
  CellRange cell = ws.Cells(1, 1);
  // Closing the workbook invalidates its handle and every handle reached through it, sheet and
  // cell alike.
  wb.Close();
  EXPECT_THROW(wb.Sheets(1), Error);
  EXPECT_THROW(ws.UsedRange(), Error);
  EXPECT_THROW(cell.Text(), Error);
  // Closing a second time throws rather than doing nothing.
  EXPECT_THROW(wb.Close(), Error);
  EXPECT_EQ(app.Workbooks().Count(), 0);
  app.Quit();
  // After Quit the application handle and its collections throw.
  EXPECT_FALSE(app.IsValid());
  EXPECT_THROW(app.Workbooks(), Error);
  EXPECT_THROW(app.DisplayAlerts(false), Error);
  // Default-constructed handles belong to nothing and throw on first use.
  EXPECT_THROW(Application().Workbooks(), Error);
  EXPECT_THROW(Worksheet().UsedRange(), Error);
  EXPECT_THROW(CellRange().Text(), Error);
  EXPECT_THROW(app.Workbooks(1), Error);
}

}  // namespace
