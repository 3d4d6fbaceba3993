// Binary workbooks (.xlsb) open like packages: the cells' values and
// displayed text, the sheets in tab order, formats and layout; damaged or
// hostile files fail with a message naming the file.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"
#include "xlsb_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;
using namespace xlsbtest;

namespace {

// Writes the parts as a zip archive at dir/name and returns the path, so a test can open exactly
// the package it just built.
std::string Save(const TempDir& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string path = dir / name;
  MakeZip(path, parts);
  return path;
}

// Builds and saves a package with one sheet named S around data, using the default styles; an
// empty sst leaves the shared string part out, and before and after land ahead of and past the
// sheet data.
std::string OneSheet(const TempDir& dir, const std::string& name, const std::string& data,
                     const std::string& sst = "", const std::string& before = "", const std::string& after = "") {
  return Save(dir, name, Package({{u"S", SheetPart(data, before, after)}}, DefaultStyles(), sst));
}

TEST(XlsbRead, EveryKindOfCellShowsItsValue) {
  // Record rows and columns count from zero while Cells() counts from one, and the second Cell()
  // argument picks a cell XF of DefaultStyles: 0 General, 1 "0.00", 2 a date, 3 "#,##0.000". So
  // Cell(3, 3) under RowHdr(1) is D2 in the custom format.
  std::string d = RowHdr(0);
  d += Rec(0x0007, Cell(0, 0) + U32(1));                          // shared string
  d += Rec(0x0006, Cell(1, 0) + Wide(u"inline \u263A"));          // inline string
  d += Rec(0x003E, Cell(2, 0) + U8(0) + Wide(u"rich"));           // rich string
  d += RowHdr(1);
  d += Rec(0x0005, Cell(0, 1) + F64(3.14159));                    // real, "0.00"
  // RK values keep two flags in the low bits: 2 marks an integer held in the upper 30 bits and 1
  // divides by 100, so (1234 << 2) | 2 reads as 1234 and (1234 << 2) | 3 as 12.34.
  d += Rec(0x0002, Cell(1, 0) + U32((1234u << 2) | 2));           // RK integer
  d += Rec(0x0002, Cell(2, 0) + U32((1234u << 2) | 3));           // RK integer / 100
  // With the integer flag clear the 32 bits are the high half of a double; 5000 is
  // 0x40B3880000000000, whose low half is zero, so nothing is lost.
  d += Rec(0x0002, Cell(3, 3) + U32(0x40B38800));                 // RK double 5000, "#,##0.000"
  d += RowHdr(2);
  d += Rec(0x0004, Cell(0, 0) + U8(1));                           // boolean
  d += Rec(0x0003, Cell(1, 0) + U8(0x07));                        // error
  // Style 2 is the date format, and serial 44197 in the default 1900 date system shows as
  // 1/1/2021.
  d += Rec(0x0005, Cell(2, 2) + F64(44197));                      // a date
  d += Rec(0x0001, Cell(4, 1));                                   // blank with a format
  d += RowHdr(3);
  // Each formula record gives its cached value, a 16-bit field of 0 and an empty token list, so
  // the read must show the cached values: 42, the string, TRUE, and error code 0x2A, which the
  // table expects as #N/A.
  d += Rec(0x0009, Cell(0, 0) + F64(42) + U16(0) + NoTokens());    // formulas' cached values
  d += Rec(0x0008, Cell(1, 0) + Wide(u"cached") + U16(0) + NoTokens());
  d += Rec(0x000A, Cell(2, 0) + U8(1) + U16(0) + NoTokens());
  d += Rec(0x000B, Cell(3, 0) + U8(0x2A) + U16(0) + NoTokens());
  TempDir dir;
  // A1 refers to shared string 1, not 0, so a reader that ignored the index would show "zero" and
  // fail.
  std::string path = OneSheet(dir, "cells.xlsb", d, SharedStrings({u"zero", u"first \u00E9"}));
  Application app = Application::Create();
  Worksheet ws = app.Workbooks().Open(path).Sheets(1);
  // Expected texts keyed by one-based row and column; each is checked under its own trace, so a
  // failure names the cell.
  struct Case {
    int r, c;
    std::string text;
  } cases[] = {
      {1, 1, "first \u00E9"}, {1, 2, "inline \u263A"}, {1, 3, "rich"},     {2, 1, "3.14"},
      {2, 2, "1234"},         {2, 3, "12.34"},         {2, 4, "5,000.000"}, {3, 1, "TRUE"},
      {3, 2, "#DIV/0!"},      {3, 3, "1/1/2021"},      {3, 5, ""},         {4, 1, "42"},
      {4, 2, "cached"},       {4, 3, "TRUE"},          {4, 4, "#N/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.c));
    EXPECT_EQ(ws.Cells(c.r, c.c).Text(), c.text);
  }
  // The formatted blank counts for the used range.
  EXPECT_EQ(ws.UsedRange().LastColumn(), 5);
  EXPECT_EQ(ws.UsedRange().LastRow(), 4);
}

TEST(XlsbRead, SharedStringsKeepTheirFormattingRuns) {
  // "plain bold" with "bold" in font 1; then a string whose run names a font that is not there.
  std::string sst = Rec(0x009F, U32(1) + U32(1)) +
                    Rec(0x0013, U8(1) + Wide(u"plain bold") + U32(2) + U16(0) + U16(0) + U16(6) + U16(1)) +
                    Rec(0x00A0, "");
  // The string's first byte 1 says runs follow: two runs, from character 0 in font 0 and from
  // character 6 in font 1, so "plain " takes Calibri at 220 twips (11pt) and "bold" the added bold
  // Times New Roman at 240 twips (12pt), as the expected XML shows.
  auto parts = Package({{u"S", SheetPart(RowHdr(0) + Rec(0x0007, Cell(0, 0) + U32(0)))}},
                       DefaultStyles("", Font(u"Times New Roman", 240, true)), sst);
  TempDir dir;
  std::string path = Save(dir, "rich.xlsb", parts);
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  EXPECT_EQ(wb.Sheets(1).Cells(1, 1).Text(), "plain bold");
  wb.SaveAs(dir / "copy.xlsx");
  const std::string shared = ZipPart(dir / "copy.xlsx", "xl/sharedStrings.xml");
  EXPECT_NE(shared.find("<si><r><rPr><sz val=\"11\"/><color auto=\"1\"/><rFont val=\"Calibri\"/><family val=\"2\"/></rPr>"
                        "<t xml:space=\"preserve\">plain </t></r><r><rPr><b/><sz val=\"12\"/><color auto=\"1\"/>"
                        "<rFont val=\"Times New Roman\"/><family val=\"2\"/></rPr><t xml:space=\"preserve\">bold</t></r></si>"),
            std::string::npos)
      << shared;

  // DefaultStyles() with no extra fonts has one font, so a run naming font 9 must make Open throw
  // with the message below.
  parts = Package({{u"S", SheetPart(RowHdr(0))}}, DefaultStyles(),
                  Rec(0x0013, U8(1) + Wide(u"x") + U32(1) + U16(0) + U16(9)));
  path = Save(dir, "runfont.xlsb", parts);
  try {
    app.Workbooks().Open(path);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "'" + path + "' is damaged: a text run names font 9, but there are 1");
  }
}

TEST(XlsbRead, SheetsInTabOrderWithChartsLeftOut) {
  auto number = [](double v) { return SheetPart(RowHdr(0) + Rec(0x0005, Cell(0, 0) + F64(v))); };
  // The chart sheet sits second in tab order but is not a worksheet, so Worksheets() skips it,
  // while the hidden (state 1) and very hidden (state 2) sheets are still listed.
  std::vector<SheetSpec> sheets = {
      {u"One", number(1)},
      {u"Chart", Rec(0x0081, "") + Rec(0x0082, ""), 0, true},
      {u"Hidden \u00E9", number(2), 1},
      {u"\u0416\u0416", number(3), 2},
  };
  TempDir dir;
  // Active tab 3 counts the chart too, so it selects the fourth tab.
  std::string path = Save(dir, "sheets.xlsb", Package(sheets, DefaultStyles(), "", 0, 3));
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  std::vector<std::string> names;
  for (const Worksheet& w : wb.Worksheets()) names.push_back(w.Name() + "=" + w.Cells(1, 1).Text());
  EXPECT_EQ(names, (std::vector<std::string>{"One=1", "Hidden \u00E9=2", "\u0416\u0416=3"}));
  EXPECT_EQ(wb.ActiveSheet().Name(), "\u0416\u0416");
}

TEST(XlsbRead, TheDateSystemOfTheWorkbookDatesItsCells) {
  // Both cells use style 2, the date format, and the workbook flags field picks the epoch. With
  // flags 0, serial 0 shows 1/0/1900 and 366 reaches 12/31/1900 because 1900 is counted as 366
  // days; with flags 1, 0 is 1/1/1904 and 366 days later, 1904 being a leap year, is 1/1/1905.
  std::string data = RowHdr(0) + Rec(0x0005, Cell(0, 2) + F64(0)) + Rec(0x0005, Cell(1, 2) + F64(366));
  TempDir dir;
  struct Case {
    uint32_t flags;
    std::string first, second;
  } cases[] = {{0, "1/0/1900", "12/31/1900"}, {1, "1/1/1904", "1/1/1905"}};
  Application app = Application::Create();
  for (const Case& c : cases) {
    std::string path = Save(dir, "d" + std::to_string(c.flags) + ".xlsb",
                            Package({{u"S", SheetPart(data)}}, DefaultStyles(), "", c.flags));
    Worksheet ws = app.Workbooks().Open(path).Sheets(1);
    EXPECT_EQ(ws.Cells(1, 1).Text(), c.first) << c.flags;
    EXPECT_EQ(ws.Cells(1, 2).Text(), c.second) << c.flags;
  }
}

TEST(XlsbRead, FormatsAndLayoutCarryIntoAnXlsxCopy) {
  // The xlsx copy is read back by python3-openpyxl, so the test is skipped where that module is
  // missing.
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is missing";
  TempDir dir;
  std::string path = Save(dir, "formats.xlsb", FormatsPackage());
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Open(path);
  EXPECT_EQ(wb.Sheets(1).Cells(1, 2).Text(), "2.50");
  wb.SaveAs(dir / "copy.xlsx");
  EXPECT_EQ(FormatsReport(dir / "copy.xlsx", dir), kFormatsReport);
}

TEST(XlsbRead, DamagedAndHostileFilesFailWithAMessageNamingThem) {
  TempDir dir;
  const std::string cell = Rec(0x0005, Cell(0, 0) + F64(1));
  // sheet takes a whole sheet part as given, letting a case append raw bytes after a valid part;
  // one wraps records in SheetPart with an optional shared string part.
  auto sheet = [](const std::string& part) { return Package({{u"S", part}}); };
  auto one = [&](const std::string& data, const std::string& sst = "") {
    return Package({{u"S", SheetPart(data)}}, DefaultStyles(), sst);
  };
  const std::string part = "xl/worksheets/sheet1.bin";
  // The broken bytes are appended after a complete sheet part, so each offset in the messages
  // equals that part's length.
  const std::string at = std::to_string(SheetPart(RowHdr(0)).size());  // where the bad record starts
  struct Case {
    std::string file;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string message;
  } cases[] = {
      {"pastend.xlsb", sheet(SheetPart(RowHdr(0)) + "\x05\x7F" + "abc"),
       "'%' is damaged: the record at byte " + at + " of the part '" + part + "' runs past the end of the part"},
      {"cuttype.xlsb", sheet(SheetPart(RowHdr(0)) + "\x81"),
       "'%' is damaged: the record header at byte " + at + " of the part '" + part + "' is cut short"},
      {"cutsize.xlsb", sheet(SheetPart(RowHdr(0)) + "\x05\xFF\xFF"),
       "'%' is damaged: the record header at byte " + at + " of the part '" + part + "' is cut short"},
      {"longsize.xlsb", sheet(SheetPart(RowHdr(0)) + "\x05\xFF\xFF\xFF\xFF\x01"),
       "'%' is damaged: the record at byte " + at + " of the part '" + part + "' has a size longer than four bytes"},
      {"stringpast.xlsb", one(RowHdr(0) + Rec(0x0006, Cell(0, 0) + U32(0x7FFFFFFF) + "ab")),
       "'%' is damaged: a string in a text cell record runs past the end of its record"},
      {"sstpast.xlsb", one(cell, Rec(0x0013, U8(0) + U32(1000) + "ab")),
       "'%' is damaged: a string in a shared string record runs past the end of its record"},
      {"sstindex.xlsb", one(RowHdr(1) + Rec(0x0007, Cell(2, 0) + U32(7)), SharedStrings({u"a"})),
       "'%' is damaged: cell C2 of the sheet 'S' refers to shared string 7, but there are 1"},
      {"styleindex.xlsb", one(RowHdr(0) + Rec(0x0005, Cell(1, 99) + F64(1))),
       "'%' is damaged: cell B1 of the sheet 'S' refers to format 99, but there are 4"},
      {"widecol.xlsb", one(RowHdr(4) + Rec(0x0005, Cell(20000, 0) + F64(1))),
       "'%' is damaged: a cell of row 5 lies beyond column XFD (column 20001) in the sheet 'S'"},
      {"tallrow.xlsb", one(RowHdr(0x7FFFFFFF)),
       "'%' is damaged: a row lies beyond row 1048576 (row 2147483648) in the sheet 'S'"},
      {"shortcell.xlsb", one(RowHdr(0) + Rec(0x0005, Cell(0, 0) + "abc")), "'%' is damaged: a number cell record is too short"},
      {"badmerge.xlsb", sheet(SheetPart(cell, "", Rec(0x00B0, U32(5) + U32(4) + U32(0) + U32(1)))),
       "'%' is damaged: a merged area is not valid in the sheet 'S'"},
      {"nosheetpart.xlsb",
       [&] {
         // Package emits sheet parts first, so erasing the first entry drops
         // xl/worksheets/sheet1.bin while the workbook still points at it.
         auto p = one(cell);
         p.erase(p.begin());
         return p;
       }(),
       "'%' is damaged: the part '" + part + "' is missing"},
  };
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = Save(dir, c.file, c.parts);
    std::string expected = c.message;
    // The path is known only after Save, so each message holds a '%' where the file name goes.
    expected.replace(expected.find('%'), 1, path);
    try {
      app.Workbooks().Open(path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  // After every case has thrown, no workbook may be left open.
  EXPECT_EQ(app.Workbooks().Count(), 0);
}

}  // namespace
