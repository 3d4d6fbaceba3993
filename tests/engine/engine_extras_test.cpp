// What makes a piece look like its source beyond its cells: the formats of
// whole rows and columns, conditional formats, data validations, hyperlinks
// and page setup, each clipped to the copied cells and moved with them.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// The element that starts with `head` ("<row r=\"2\"", "<col min=\"4\""), up
// to its first '>'; "" when there is none.
std::string Element(const std::string& xml, const std::string& head) {
  size_t at = xml.find(head);
  if (at == std::string::npos) return "";
  return xml.substr(at, xml.find('>', at) + 1 - at);
}

// Everything from "<tag" to "</tag>" (or the "/>" of an empty element); "" when absent.
std::string Block(const std::string& xml, const std::string& tag) {
  size_t at = xml.find("<" + tag);
  while (at != std::string::npos && xml[at + 1 + tag.size()] != ' ' && xml[at + 1 + tag.size()] != '>' &&
         xml[at + 1 + tag.size()] != '/')
    at = xml.find("<" + tag, at + 1);
  if (at == std::string::npos) return "";
  size_t open_end = xml.find('>', at);
  if (xml[open_end - 1] == '/') return xml.substr(at, open_end + 1 - at);
  size_t end = xml.find("</" + tag + ">", at);
  return xml.substr(at, end + tag.size() + 3 - at);
}

// Copies `range` of the fixture's first sheet to A1 of a new workbook and saves it.
std::string Piece(Application& app, Workbook& src, const std::string& range, const std::string& file) {
  Workbook piece = app.Workbooks().Add();
  src.Sheets(1).Range(range).Copy(piece.Sheets(1).Cells(1, 1));
  piece.SaveAs(file);
  piece.Close();
  return ZipPart(file, "xl/worksheets/sheet1.xml");
}

std::string Address(const CellRange& r) {
  return std::to_string(r.Row()) + "," + std::to_string(r.Column()) + ":" + std::to_string(r.LastRow()) + "," +
         std::to_string(r.LastColumn());
}

// extras.xlsx (tools/make_extras_fixture.py): column F is filled yellow
// (style 1) and holds no cells; row 3 is filled green (style 2) and D3 is empty.
TEST(EngineExtras, RowsAndColumnsKeepTheirFormatInEveryShapeOfCopy) {
  TempDir dir;
  struct Case {
    const char* range;
    const char* row;  // the piece's row that was row 3
    const char* col;  // the piece's column entry that was F, "" when F is not copied
  } cases[] = {
      {"2:4", "<row r=\"2\" s=\"2\" customFormat=\"1\">",
       "<col min=\"6\" max=\"6\" width=\"14\" style=\"1\" customWidth=\"1\"/>"},
      {"E:F", "<row r=\"3\" s=\"2\" customFormat=\"1\">",
       "<col min=\"2\" max=\"2\" width=\"14\" style=\"1\" customWidth=\"1\"/>"},
      {"C2:F4", "<row r=\"2\" s=\"2\" customFormat=\"1\">",
       "<col min=\"4\" max=\"4\" width=\"14\" style=\"1\" customWidth=\"1\"/>"},
      {"A3:B3", "<row r=\"1\" s=\"2\" customFormat=\"1\">", ""},
      {"F5:F6", "", "<col min=\"1\" max=\"1\" width=\"14\" style=\"1\" customWidth=\"1\"/>"},
  };
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("extras.xlsx"));
  const std::string used = Address(src.Sheets(1).UsedRange());
  EXPECT_EQ(used, "1,1:9,7");
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string xml = Piece(app, src, c.range, dir / ("p" + std::to_string(++i) + ".xlsx"));
    if (*c.row) {
      std::string head = std::string(c.row).substr(0, std::string(c.row).find(' ', 5));
      EXPECT_EQ(Element(xml, head + " "), c.row);
    } else {
      EXPECT_EQ(xml.find("customFormat"), std::string::npos);
    }
    EXPECT_EQ(Element(xml, "<col "), c.col);
  }
  // Formats of rows and columns are no cells: the used range stays where the values are.
  EXPECT_EQ(Address(src.Sheets(1).UsedRange()), used);
  Workbook piece = app.Workbooks().Add();
  src.Sheets(1).Range("E:F").Copy(piece.Sheets(1).Cells(1, 1));
  EXPECT_EQ(Address(piece.Sheets(1).UsedRange()), "1,1:5,1");

  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  // The rows piece shows column F yellow, the columns piece shows row 3 green.
  EXPECT_EQ(RunPython("import openpyxl\n"
                      "r = openpyxl.load_workbook('" + dir / "p1.xlsx" + "').active\n"
                      "c = openpyxl.load_workbook('" + dir / "p2.xlsx" + "').active\n"
                      "b = openpyxl.load_workbook('" + dir / "p3.xlsx" + "').active\n"
                      "print(r.column_dimensions['F'].fill.fgColor.rgb, r.row_dimensions[2].fill.fgColor.rgb)\n"
                      "print(c.column_dimensions['B'].fill.fgColor.rgb, c.row_dimensions[3].fill.fgColor.rgb)\n"
                      "print(b.column_dimensions['D'].fill.fgColor.rgb, b.row_dimensions[2].fill.fgColor.rgb)\n",
                      dir),
            "FFFFFF00 FF00FF00\nFFFFFF00 FF00FF00\nFFFFFF00 FF00FF00\n");
}

}  // namespace
