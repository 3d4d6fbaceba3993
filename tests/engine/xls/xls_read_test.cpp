// Legacy workbooks (.xls) open like packages: the cells' values and displayed
// text, the sheets in tab order, formats, layout; damaged or hostile files
// fail with a message naming the file.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"
#include "xls_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;
using namespace xlstest;

namespace {

std::string Book8(const std::string& sheet_records, const std::string& extra_globals = "") {
  return Biff8Stream(DefaultFormats() + extra_globals, {{u"S", sheet_records}});
}

std::string SaveOle(const TempDir& dir, const std::string& name, const std::string& stream) {
  std::string path = dir / name;
  WriteFile(path, MakeOle(stream).bytes);
  return path;
}

TEST(XlsRead, EveryKindOfCellShowsItsValue) {
  // An SST whose third string is cut by a CONTINUE record and goes on as
  // UTF-16 there, and whose second has formatting runs.
  std::string sst_head = U32(4) + U32(3) + Str(u"first") + U16(4) + U8(0x08) + U16(2) + "bold" + U16(0) + U16(5) +
                         U16(2) + U16(0);
  std::string third = U16(6) + U8(0) + "abc";
  std::string sst = Rec(0x00FC, sst_head + third) + Rec(0x003C, U8(1) + U16(u'd') + U16(0x00E9) + U16(0x0416));
  std::string cells;
  cells += Rec(0x00FD, Cell(0, 0, 15) + U32(0));                                // LABELSST
  cells += Rec(0x00FD, Cell(0, 1, 15) + U32(1));                                // rich SST entry
  cells += Rec(0x00FD, Cell(0, 2, 15) + U32(2));                                // split across CONTINUE
  cells += Rec(0x0204, Cell(1, 0, 15) + Str(u"label \u263A"));                  // LABEL
  cells += Rec(0x00D6, Cell(1, 1, 15) + Str(u"runs") + U16(1) + U16(1) + U16(0));  // RSTRING
  cells += Rec(0x0203, Cell(2, 0, 16) + F64(3.14159));                          // NUMBER "0.00"
  cells += Rec(0x027E, Cell(2, 1, 15) + U32((1234u << 2) | 2));                 // RK integer
  cells += Rec(0x027E, Cell(2, 2, 15) + U32((1234u << 2) | 3));                 // RK integer / 100
  cells += Rec(0x00BD, U16(3) + U16(0) + U16(15) + U32(0x3FF00000) + U16(18) + U32((5000u << 2) | 2) + U16(1));
  cells += Rec(0x0205, Cell(4, 0, 15) + U8(1) + U8(0));                         // BOOLERR true
  cells += Rec(0x0205, Cell(4, 1, 15) + U8(0x07) + U8(1));                      // BOOLERR #DIV/0!
  cells += Rec(0x0203, Cell(5, 0, 17) + F64(44197));                            // a date
  cells += Rec(0x0201, Cell(6, 0, 16));                                         // BLANK
  cells += Rec(0x00BE, U16(6) + U16(1) + U16(16) + U16(16) + U16(2));           // MULBLANK
  std::string no_formula = U16(0) + U32(0) + U16(0);
  cells += Rec(0x0006, Cell(7, 0, 15) + F64(42) + no_formula);                  // FORMULA number
  cells += Rec(0x0006, Cell(7, 1, 15) + U8(0) + std::string(5, '\0') + U16(0xFFFF) + no_formula) +
           Rec(0x0207, Str(u"cached"));                                         // FORMULA string + STRING
  cells += Rec(0x0006, Cell(7, 2, 15) + U8(1) + U8(0) + U8(1) + std::string(3, '\0') + U16(0xFFFF) + no_formula);
  cells += Rec(0x0006, Cell(7, 3, 15) + U8(2) + U8(0) + U8(0x2A) + std::string(3, '\0') + U16(0xFFFF) + no_formula);
  cells += Rec(0x0006, Cell(7, 4, 15) + U8(3) + std::string(5, '\0') + U16(0xFFFF) + no_formula);
  TempDir dir;
  std::string path = SaveOle(dir, "cells.xls", Book8(cells, sst));
  Application app = Application::Create();
  Worksheet ws = app.Workbooks().Open(path).Sheets(1);
  struct Case {
    int r, c;
    std::string text;
  } cases[] = {
      {1, 1, "first"},   {1, 2, "bold"},     {1, 3, "abcd\u00E9\u0416"}, {2, 1, "label \u263A"}, {2, 2, "runs"},
      {3, 1, "3.14"},    {3, 2, "1234"},     {3, 3, "12.34"},           {4, 1, "1"},            {4, 2, "5,000.000"},
      {5, 1, "TRUE"},    {5, 2, "#DIV/0!"},  {6, 1, "1/1/2021"},        {7, 1, ""},             {7, 2, ""},
      {8, 1, "42"},      {8, 2, "cached"},   {8, 3, "TRUE"},            {8, 4, "#N/A"},         {8, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.c));
    EXPECT_EQ(ws.Cells(c.r, c.c).Text(), c.text);
  }
  // Formatted blanks count for the used range: MULBLANK reaches C7.
  EXPECT_EQ(ws.UsedRange().LastColumn(), 5);
  EXPECT_EQ(ws.UsedRange().LastRow(), 8);
}

TEST(XlsRead, SheetsInTabOrderWithChartsAndDialogsLeftOut) {
  std::vector<SheetSpec> sheets = {
      {u"One", Rec(0x0203, Cell(0, 0, 15) + F64(1))},
      {u"Chart", "", 0, 2, 0x0020},
      {u"Hidden \u00E9", Rec(0x0203, Cell(0, 0, 15) + F64(2)), 1},
      {u"Dialog", Rec(0x0081, U16(0x0010))},
      {u"\u0416\u0416", Rec(0x0203, Cell(0, 0, 15) + F64(3))},
  };
  TempDir dir;
  std::string path = SaveOle(dir, "sheets.xls", Biff8Stream(DefaultFormats(), sheets));
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  std::vector<std::string> names;
  for (const Worksheet& w : wb.Worksheets()) names.push_back(w.Name() + "=" + w.Cells(1, 1).Text());
  EXPECT_EQ(names, (std::vector<std::string>{"One=1", "Hidden \u00E9=2", "\u0416\u0416=3"}));
}

TEST(XlsRead, ExcelFiveTextIsReadInItsCodePage) {
  // BIFF5: 8-bit text everywhere, here in Windows-1251.
  std::string globals = Rec(0x0042, U16(1251));
  std::string font = U16(200) + U16(0) + U16(0x7FFF) + U16(400) + U16(0) + U8(0) + U8(0) + U8(0) + U8(0) + U8(5) + "Arial";
  for (int i = 0; i < 4; ++i) globals += Rec(0x0031, font);
  std::string xf5 = U16(0) + U16(0) + U16(0xFFF5) + U8(0x20) + U8(0) + U32(0x000020C0) + U32(0);
  for (int i = 0; i < 16; ++i) globals += Rec(0x00E0, xf5);
  std::string name = "\xCB\xE8\xF1\xF2";  // "Лист"
  std::string stream;
  auto bof = [](uint16_t dt) { return Rec(0x0809, U16(0x0500) + U16(dt) + U16(0) + U16(0)); };
  std::string head = bof(5) + globals;
  std::string sheet = bof(0x10) + Rec(0x0204, Cell(0, 0, 15) + U16(6) + "\xCF\xF0\xE8\xE2\xE5\xF2") + Rec(0x000A, "");
  uint32_t at = static_cast<uint32_t>(head.size() + 4 + 6 + 1 + name.size() + 4);
  stream = head + Rec(0x0085, U32(at) + U8(0) + U8(0) + U8(4) + name) + Rec(0x000A, "") + sheet;
  TempDir dir;
  std::string path = dir / "biff5.xls";
  WriteFile(path, MakeOle(stream, u"Book").bytes);
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  EXPECT_EQ(wb.Sheets(1).Name(), "\u041B\u0438\u0441\u0442");
  EXPECT_EQ(wb.Sheets(1).Cells(1, 1).Text(), "\u041F\u0440\u0438\u0432\u0435\u0442");
}

TEST(XlsRead, TheDateSystemOfTheWorkbookDatesItsCells) {
  for (bool d1904 : {false, true}) {
    std::string path;
    TempDir dir;
    path = SaveOle(dir, "d.xls", Book8(Rec(0x0203, Cell(0, 0, 17) + F64(0)) + Rec(0x0203, Cell(1, 0, 17) + F64(1)),
                                       Rec(0x0022, U16(d1904 ? 1 : 0))));
    Application app = Application::Create();
    Worksheet ws = app.Workbooks().Open(path).Sheets(1);
    EXPECT_EQ(ws.Cells(2, 1).Text(), d1904 ? "1/2/1904" : "1/1/1900");
  }
}

TEST(XlsRead, AStreamInTheMiniStreamReadsAsWell) {
  TempDir dir;
  std::string path = dir / "mini.xls";
  WriteFile(path, MakeOle(Book8(Rec(0x0203, Cell(0, 0, 15) + F64(5))), u"Workbook", false).bytes);
  Application app = Application::Create();
  EXPECT_EQ(app.Workbooks().Open(path).Sheets(1).Cells(1, 1).Text(), "5");
}

TEST(XlsRead, DamagedAndHostileFilesFailWithAMessageNamingThem) {
  TempDir dir;
  const std::string good = Book8(Rec(0x0203, Cell(0, 0, 15) + F64(1)));
  const Ole ole = MakeOle(good);
  const Ole mini = MakeOle(good, u"Workbook", false);
  auto with = [](std::string bytes, size_t at, uint32_t v) {
    Put32(bytes, at, v);
    return bytes;
  };
  const size_t dir1 = Ole::kDir + 128;  // the stream's directory entry
  const std::string kNoStream = "'%' is damaged or not a workbook: its compound file holds no workbook stream";
  struct Case {
    std::string file, bytes, message;
  } cases[] = {
      {"truncated.xls", ole.bytes.substr(0, 700), "'%' is damaged: its compound-file structure cannot be read"},
      {"fatloop.xls", with(ole.bytes, Ole::kFat + 4 * 3, 2), "'%' is damaged: its compound-file structure cannot be read"},
      {"fatpast.xls", with(ole.bytes, Ole::kFat + 4 * 2, 5000), "'%' is damaged: its compound-file structure cannot be read"},
      {"miniloop.xls", with(mini.bytes, Ole::kMiniFat + 4 * 1, 0),
       "'%' is damaged: its compound-file structure cannot be read"},
      {"huge.xls", with(ole.bytes, dir1 + 120, 0x7FFFFFF0), kNoStream},
      {"nobook.xls", MakeOle(good, u"Other").bytes, kNoStream},
      {"pastend.xls", MakeOle(good.substr(0, 20) + U16(0x0203) + U16(900) + "xyz", u"Workbook", false).bytes,
       "'%' is damaged: a record runs past the end of its stream"},
      {"password.xls", MakeOle(Book8("", Rec(0x002F, U16(0) + U16(1) + std::string(48, '\1')))).bytes,
       "'%' is password-protected (encrypted), which this version cannot read"},
      {"biff4.xls", MakeOle(Rec(0x0409, U16(0) + U16(0x10) + U16(0))).bytes,
       "'%' is a legacy Excel workbook (.xls), which this version cannot read"},
      {"sstbillions.xls", MakeOle(Book8(Rec(0x00FD, Cell(0, 0, 15) + U32(3)), Rec(0x00FC, U32(0xFFFFFFFF) + U32(0xFFFFFFFF) + Str(u"a") + U16(0xFFFF) + U8(0)))).bytes,
       "'%' is damaged: a string runs past the end of its record"},
      {"sstcontinues.xls",
       MakeOle(Book8("", [] {
         std::string s = Rec(0x00FC, U32(1) + U32(1) + U16(60000) + U8(0) + "x");
         for (int i = 0; i < 20; ++i) s += Rec(0x003C, U8(0) + std::string(100, 'y'));
         return s;
       }())).bytes,
       "'%' is damaged: a string runs past the end of its record"},
      {"sstindex.xls", MakeOle(Book8(Rec(0x00FD, Cell(1, 2, 15) + U32(7)), Rec(0x00FC, U32(1) + U32(1) + Str(u"a")))).bytes,
       "'%' is damaged: cell C2 of the sheet 'S' refers to shared string 7, but there are 1"},
      {"widecol.xls", MakeOle(Book8(Rec(0x0203, Cell(4, 20000, 15) + F64(1)))).bytes,
       "'%' is damaged: a cell of row 5 lies beyond column XFD (column 20001) in the sheet 'S'"},
      {"xfindex.xls", MakeOle(Book8(Rec(0x0203, Cell(0, 1, 99) + F64(1)))).bytes,
       "'%' is damaged: cell B1 of the sheet 'S' refers to format 99, but there are 19"},
      {"fontindex.xls",
       MakeOle(Book8("", Rec(0x00E0, U16(40) + U16(0) + U16(1) + U8(0x20) + U8(0) + U8(0) + U8(0) + U32(0) + U32(0) + U16(0x20C0)))).bytes,
       "'%' is damaged: format 19 names font 40, but there are 5"},
      {"formulapast.xls",
       MakeOle(Book8(Rec(0x0006, Cell(0, 0, 15) + F64(1) + U16(0) + U32(0) + U16(40) + U8(0x1E) + U16(1)))).bytes,
       "'%' is damaged: cell A1 of the sheet 'S' has a formula whose tokens run past the end of its record"},
      {"shortrec.xls", MakeOle(Book8(Rec(0x0203, Cell(0, 0, 15) + "abc"))).bytes,
       "'%' is damaged: a record of type 515 is too short in the sheet 'S'"},
      {"sheetpast.xls",
       MakeOle(Rec(0x0809, U16(0x0600) + U16(5) + U16(0) + U16(0) + U32(0) + U32(6)) + DefaultFormats() +
               Rec(0x0085, U32(0x00FFFFFF) + U8(0) + U8(0) + ShortStr(u"S")) + Rec(0x000A, ""))
           .bytes,
       "'%' is damaged: the sheet's records lie past the end of the stream in the sheet 'S'"},
  };
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir / c.file;
    WriteFile(path, c.bytes);
    std::string expected = c.message;
    expected.replace(expected.find('%'), 1, path);
    try {
      app.Workbooks().Open(path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  EXPECT_EQ(app.Workbooks().Count(), 0);
}

TEST(XlsRead, ADirectoryEntryThatNamesItselfIsVisitedOnce) {
  TempDir dir;
  std::string bytes = MakeOle(Book8(Rec(0x0203, Cell(0, 0, 15) + F64(9)))).bytes;
  Put32(bytes, Ole::kDir + 128 + 68, 1);   // left sibling: itself
  Put32(bytes, Ole::kDir + 128 + 72, 1);   // right sibling: itself
  Put32(bytes, Ole::kDir + 128 + 76, 0);   // child: the root
  WriteFile(dir / "cycle.xls", bytes);
  Application app = Application::Create();
  EXPECT_EQ(app.Workbooks().Open(dir / "cycle.xls").Sheets(1).Cells(1, 1).Text(), "9");
}

TEST(XlsRead, FormatsAndLayoutCarryIntoAnXlsxCopy) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(Fixture("formats.xls"));
  ASSERT_EQ(wb.Worksheets().size(), 2u);
  Worksheet ws = wb.Sheets(1);
  struct Case {
    int r, c;
    std::string text;
  } cases[] = {{1, 3, "1,234.50 EUR"}, {2, 1, "2021-03-04"}, {2, 2, "12.5%"}, {3, 1, "TRUE"},
               {4, 2, "-3.75"},        {4, 3, "ünïcödé ✓"},  {7, 1, "100000123"}};
  for (const Case& c : cases) EXPECT_EQ(ws.Cells(c.r, c.c).Text(), c.text) << c.r << "," << c.c;
  wb.SaveAs(dir / "copy.xlsx");
  std::string out = RunPython(
      "import openpyxl\n"
      "wb = openpyxl.load_workbook('" + dir / "copy.xlsx" + "')\n"
      "ws = wb['Formats']\n"
      "f = ws['A1'].font\n"
      "print(f.name, f.sz, f.b, f.color.indexed)\n"
      "f = ws['B1'].font\n"
      "print(f.i, f.u, ws['B1'].alignment.horizontal, ws['B1'].alignment.vertical, ws['B1'].alignment.wrap_text)\n"
      "c = ws['C2']\n"
      "print(ws['C1'].number_format, ws['A2'].number_format, ws['B2'].number_format)\n"
      "c = ws['C2']\n"
      "print(c.fill.patternType, c.fill.fgColor.indexed, c.border.left.style, c.border.right.style,"
      " c.border.top.style, c.border.bottom.style, c.border.bottom.color.indexed)\n"
      "print(ws.column_dimensions['A'].width, ws.column_dimensions['D'].hidden, ws.row_dimensions[2].height,"
      " ws.row_dimensions[8].hidden)\n"
      "print([str(m) for m in ws.merged_cells.ranges], wb['Second'].sheet_state)\n",
      dir);
  EXPECT_EQ(out,
            "Times New Roman 14.0 True 10\n"
            "True single center top True\n"
            "#,##0.00 [$EUR] yyyy-mm-dd 0.0%\n"
            "solid 43 thin medium dashed double 12\n"
            "20.0 True 30.0 True\n"
            "['A5:B6'] hidden\n");
}

TEST(XlsRead, NotesComeWithTheirTextAndAuthor) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is missing";
  // A note object (OBJ), its text box (TXO) whose text runs over two
  // CONTINUE records, the second in UTF-16, then the NOTE naming it.
  std::string obj = Rec(0x005D, U16(0x15) + U16(0x12) + U16(0x19) + U16(7) + U16(0x4011) + std::string(12, '\0') +
                                    U16(0) + U16(0));
  std::string txo = Rec(0x01B6, U16(0x0212) + U16(0) + std::string(6, '\0') + U16(9) + U16(16) + U16(0) + U32(0)) +
                    Rec(0x003C, U8(0) + "Hello") + Rec(0x003C, U8(1) + U16(' ') + U16(0x0416) + U16('\n') + U16('x')) +
                    Rec(0x003C, std::string(16, '\0'));
  std::string note = Rec(0x001C, U16(1) + U16(2) + U16(2) + U16(7) + Str(u"Ann") + U8(0));
  std::string cells = Rec(0x0203, Cell(1, 2, 15) + F64(1)) + obj + txo + note;
  TempDir dir;
  WriteFile(dir / "notes.xls", MakeOle(Book8(cells)).bytes);
  Application app = Application::Create();
  app.Workbooks().Open(dir / "notes.xls").SaveAs(dir / "notes.xlsx");
  std::string out = RunPython(
      "import openpyxl\n"
      "c = openpyxl.load_workbook('" + dir / "notes.xlsx" + "').worksheets[0]['C2'].comment\n"
      "print(ascii(c.text), c.author)\n",
      dir);
  EXPECT_EQ(out, "'Hello \\u0416\\nx' Ann\n");
}

}  // namespace
