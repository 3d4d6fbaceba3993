// Workbooks saved under an .xls (or .xlt) name are BIFF8 workbooks: checked
// with python3-xlrd (formatting_info=True) as an independent reader, from
// legacy and from package sources, and read back by the engine itself.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"
#include "xls_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// Python() gives an interpreter path or an empty string; xlrd counts as present only when a
// one-line import exits with status 0, its output thrown away, and each test that needs it skips
// on false instead of failing.
bool HaveXlrd() {
  std::string py = Python();
  return !py.empty() && std::system((py + " -c 'import xlrd' >/dev/null 2>&1").c_str()) == 0;
}

// An xlrd script that prints each cell that has a value or a format of the
// first sheet: value, number format, font, fill and bottom border; then
// merges, column widths and hidden columns, row heights and hidden rows.
std::string Describe(const std::string& path, const TempDir& dir) {
  // Callers match this output as whole text or as substrings, so the field order is fixed: cell
  // name, xlrd cell type, value, format string, font name, height, weight, italic, font colour,
  // fill pattern, pattern colour, bottom border style, horizontal alignment. An empty cell is
  // still printed when its XF has a fill. Columns of width 2340 that are not hidden are left out,
  // rows appear only when their height is not the default or they are hidden, and a colour with no
  // colour_map entry prints as '-'.
  return RunPython(
      "import xlrd\n"
      "b = xlrd.open_workbook('" + path + "', formatting_info=True)\n"
      "s = b.sheet_by_index(0)\n"
      "def rgb(i):\n"
      "    c = b.colour_map.get(i)\n"
      "    return '%02X%02X%02X' % c if c else '-'\n"
      "for r in range(s.nrows):\n"
      "    for c in range(s.ncols):\n"
      "        cell = s.cell(r, c)\n"
      "        x = b.xf_list[cell.xf_index]\n"
      "        f = b.font_list[x.font_index]\n"
      "        if cell.ctype == 0 and x.background.fill_pattern == 0: continue\n"
      "        print(xlrd.formula.cellname(r, c), cell.ctype, repr(cell.value), b.format_map[x.format_key].format_str,"
      " f.name, f.height, f.weight, f.italic, rgb(f.colour_index), x.background.fill_pattern,"
      " rgb(x.background.pattern_colour_index), x.border.bottom_line_style, x.alignment.hor_align)\n"
      "print('merged', s.merged_cells)\n"
      "print('cols', sorted((k, v.width, v.hidden) for k, v in s.colinfo_map.items() if v.width != 2340 or v.hidden))\n"
      "print('rows', sorted((k, v.height, v.hidden) for k, v in s.rowinfo_map.items() if v.height_mismatch or v.hidden))\n"
      "print('sheets', [(t.name, t.visibility) for t in b.sheets()], b.datemode)\n",
      dir);
}

TEST(XlsWrite, ALegacySourceSavedAsXlsKeepsItsCellsFormatsAndLayout) {
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is missing";
  TempDir dir;
  Application app = Application::Create();
  app.Workbooks().Open(Fixture("formats.xls")).SaveAs(dir / "copy.xls");
  // The copy describes as the source does, sheet for sheet.
  std::string source = Describe(Fixture("formats.xls"), dir);
  // Describing the source with the same script means any cell, merge, size or sheet state that the
  // round trip drops or alters makes the two texts differ.
  EXPECT_EQ(Describe(dir / "copy.xls", dir), source);
  // Height 280 is in twentieths of a point, so 14 points, weight 700 is bold, and cell type 1 is
  // text.
  EXPECT_NE(source.find("A1 1 'Bold red' General Times New Roman 280 700 0 FF0000"), std::string::npos) << source;
  // xlrd gives a merge as (first row, row past the end, first column, column past the end), all
  // zero-based, so (4, 6, 0, 2) is the range A5:B6.
  EXPECT_NE(source.find("merged [(4, 6, 0, 2)]"), std::string::npos) << source;
}

TEST(XlsWrite, APackageSourceSavedAsXlsMapsItsFormatsAndColours) {
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is missing";
  TempDir dir;
  Application app = Application::Create();
  app.Workbooks().Open(Fixture("styled.xlsx")).SaveAs(dir / "styled.xls");
  std::string out = Describe(dir / "styled.xls", dir);
  // Each line is found as a substring, so a line may stop before its last fields: "C2 3 44259.0
  // yyyy-mm-dd" checks only type, value and format. Column widths are in 256ths of a character, so
  // 5120 is 20 characters. Row heights are in twentieths of a point, so 600 is 30 points. In "A6
  // ... - 6 2" there is no fill or pattern colour, the bottom border style is 6 and the alignment
  // is 2.
  for (const char* line : {
           "A1 1 'Title' General Calibri 280 700 0 C00000 0",  // a colour the palette lacked
           "B2 2 0.25 0% Calibri 220 400 0 000000 0",          // the theme's dark text colour
           "C2 3 44259.0 yyyy-mm-dd",
           "D2 4 1 General",
           "A3 1 'text' General Calibri 220 400 0 000000 1 FFFF00 0 0",
           "D3 5 7 General",
           "A6 1 'wrap' General Calibri 220 400 0 000000 0 - 6 2",
           "F10 6 '' General Calibri 220 400 0 000000 1 00B0F0 0 0",
           "merged [(0, 1, 0, 3), (4, 7, 1, 3)]",
           "cols [(1, 5120, 0), (3, 3328, 1), (4, 1920, 0)]",
           "rows [(1, 600, 0), (3, 300, 1)]",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST(XlsWrite, TheEngineReadsBackWhatItWrote) {
  TempDir dir;
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Add();
  Worksheet ws = wb.Sheets(1);
  // Strings long enough to run the SST over several CONTINUE records, some
  // of them UTF-16, and numbers of each kind the writer stores differently.
  std::vector<std::string> texts;
  // Each text has 40 to 89 repeated letters after its prefix, and every third one ends in a
  // character above 0xFF, which forces UTF-16 for that string. About 300 strings of some 70
  // characters come to over 20 000 bytes, more than one record body holds, so the SST must run
  // into CONTINUE records. Worked for i = 299: 299 % 50 = 49 gives 89 letters, 299 % 26 = 13 gives
  // 'n', and 299 % 3 = 2 adds no suffix.
  for (int i = 0; i < 300; ++i) {
    std::string t = "row " + std::to_string(i) + " ";
    t += std::string(static_cast<size_t>(40 + i % 50), static_cast<char>('a' + i % 26));
    if (i % 3 == 0) t += "\u0416\u00E9";
    texts.push_back(t);
    ws.Cells(i + 1, 1).Value(t);
  }
  const char* numbers[] = {"1", "-7", "0.25", "12.34", "123456789012", "3.14159265358979", "1E+300", "-0.001"};
  // The numbers are entered as text for the engine to type, and the check below compares Text of
  // the read-back cell with Text of the source cell, not with the literal.
  for (int i = 0; i < 8; ++i) ws.Cells(i + 1, 2).Value(numbers[i]);
  ws.Cells(1, 3).Value("12%");
  wb.SaveAs(dir / "back.xls");
  Worksheet back = app.Workbooks().Open(dir / "back.xls").Sheets(1);
  // ASSERT stops at the first wrong string, so one bad string boundary reports its row index once
  // instead of failing every later row.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(back.Cells(i + 1, 1).Text(), texts[static_cast<size_t>(i)]) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back.Cells(i + 1, 2).Text(), ws.Cells(i + 1, 2).Text()) << i;
  EXPECT_EQ(back.Cells(1, 3).Text(), "12%");
  // The engine's own read-back above runs in any case; the independent reader adds its check only
  // where it is installed.
  if (HaveXlrd()) {
    std::string out = RunPython("import xlrd\nb = xlrd.open_workbook('" + dir / "back.xls" +
                                    "')\ns = b.sheet_by_index(0)\nprint(s.cell_value(299, 0) == " +
                                    "'row 299 ' + 'n' * 89, ascii(s.cell_value(0, 0)[-3:]), float(s.cell_value(4, 1)))\n",
                                dir);
    // Traced: cell (299, 0) is 'row 299 ' and 89 'n' as worked above. The first text (i = 0) ends
    // in 'a' and the two suffix characters, which ascii() escapes. Cell (4, 1) is the fifth
    // number, 123456789012, which xlrd returns as a float.
    EXPECT_EQ(out, "True 'a\\u0416\\xe9' 123456789012.0\n");
  }
}

TEST(XlsWrite, CellsBeyondAnXlsSheetAreRefusedWithNothingLeftBehind) {
  TempDir dir;
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Add();
  // Row 70000 is past the 65536 rows of an .xls sheet but within the engine's own sheet, so only
  // the save can refuse it.
  wb.Sheets(1).Cells(70000, 1).Value("far");
  try {
    wb.SaveAs(dir / "far.xls");
    ADD_FAILURE() << "saved";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot save '" + dir / "far.xls" +
                                         "': cell A70000 of the sheet 'Sheet1' lies beyond the 65536 rows and 256 "
                                         "columns of an .xls workbook");
  }
  // An empty directory shows that the refused save left no partial far.xls behind.
  EXPECT_EQ(dir.Count(), 0u);
}

TEST(XlsWrite, CellsWithoutARecordShowTheDefaultCellFormatWhateverTheStyles) {
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is missing";
  using namespace xlstest;
  // Sixteen styles, the last with a solid fill: XF 15 must still be the
  // format of cells that have no record, not a style.
  auto xf = [](uint16_t fmt, bool style, uint8_t pattern) {
    // The third word marks a style (0xFFF5) or a cell XF (0x0001). The shift of 26 puts the fill
    // pattern into the top six bits of the second 32-bit word.
    return Rec(0x00E0, U16(0) + U16(fmt) + U16(style ? 0xFFF5 : 0x0001) + U8(0x20) + U8(0) + U8(0) + U8(0) + U32(0) +
                           U32(static_cast<uint32_t>(pattern) << 26) + U16(0x20C0 | 10));
  };
  std::string font = U16(200) + U16(0) + U16(0x7FFF) + U16(400) + U16(0) + U8(0) + U8(0) + U8(0) + U8(0) +
                     ShortStr(u"Arial");
  std::string globals;
  for (int i = 0; i < 5; ++i) globals += Rec(0x0031, font);
  for (int i = 0; i < 15; ++i) globals += xf(0, true, 0);
  // XFs 0-14 are styles, 15 is a plain cell XF, 16 is a style with fill pattern 1 and 17 is a cell
  // XF with built-in format 2. XF 15 therefore sits among styles, and the test checks that after
  // the round trip it is still a cell XF with no fill.
  globals += xf(0, false, 0) + xf(0, true, 1) + xf(2, false, 0);
  // A1 holds 1.5 in XF 17 and C1 holds 2 in XF 15; B1 between them has no record.
  std::string cells = Rec(0x0203, Cell(0, 0, 17) + F64(1.5)) + Rec(0x0203, Cell(0, 2, 15) + F64(2));
  TempDir dir;
  WriteFile(dir / "styles.xls", MakeOle(Biff8Stream(globals, {{u"S", cells}})).bytes);
  Application app = Application::Create();
  app.Workbooks().Open(dir / "styles.xls").SaveAs(dir / "out.xls");
  std::string out = RunPython(
      "import xlrd\n"
      "b = xlrd.open_workbook('" + dir / "out.xls" + "', formatting_info=True)\n"
      "s = b.sheet_by_index(0)\n"
      "x = b.xf_list[15]\n"
      "print(x.is_style, x.background.fill_pattern, s.cell(0, 1).xf_index, b.format_map[b.xf_list[s.cell(0, 0).xf_index].format_key].format_str)\n",
      dir);
  // Expected: XF 15 is not a style (0) and has no fill (0), the record-less B1 reports XF 15, and
  // A1's format still reads "0.00".
  EXPECT_EQ(out, "0 0 15 0.00\n");
}

TEST(XlsWrite, RichTextKeepsItsRunsAndTheirFonts) {
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is missing";
  using namespace xlstest;
  auto font = [](uint16_t height, uint16_t weight, uint16_t colour, const std::u16string& name) {
    return Rec(0x0031, U16(height) + U16(0) + U16(colour) + U16(weight) + U16(0) + U8(0) + U8(0) + U8(0) + U8(0) +
                           ShortStr(name));
  };
  std::string globals;
  // Font numbering skips index 4, so these four take 0-3 and the fifth record below is font 5.
  for (int i = 0; i < 4; ++i) globals += font(200, 400, 0x7FFF, u"Arial");
  globals += font(240, 700, 10, u"Times New Roman");  // index 5: bold red
  std::string formats = DefaultFormats();
  // The slice starts at the first FORMAT record, whose id 0x041E is stored as the bytes 1E 04.
  // This drops the five fonts of DefaultFormats, so the fonts above are the only ones.
  globals += formats.substr(formats.find(std::string("\x1E\x04", 2)));  // its formats, XFs and style
  // "plain bold plain": characters 6-9 in font 5, then font 0 again.
  std::string sst = Rec(0x00FC, U32(1) + U32(1) + U16(16) + U8(0x08) + U16(2) + "plain bold plain" + U16(6) + U16(5) +
                                    U16(10) + U16(0));
  TempDir dir;
  // The one cell record at A1 uses XF 15 and points at SST entry 0. In that SST string, flag 0x08
  // marks rich text, so a run count and two (character, font) pairs follow the 16 one-byte
  // characters.
  WriteFile(dir / "rich.xls",
            MakeOle(Biff8Stream(globals + sst, {{u"S", Rec(0x00FD, Cell(0, 0, 15) + U32(0))}})).bytes);
  Application app = Application::Create();
  app.Workbooks().Open(dir / "rich.xls").SaveAs(dir / "out.xls");
  std::string out = RunPython(
      "import xlrd\n"
      "b = xlrd.open_workbook('" + dir / "out.xls" + "', formatting_info=True)\n"
      "s = b.sheet_by_index(0)\n"
      "print(s.cell_value(0, 0))\n"
      "for at, fi in s.rich_text_runlist_map[(0, 0)]:\n"
      "    f = b.font_list[fi]\n"
      "    print(at, f.name, f.height, f.weight, b.colour_map.get(f.colour_index))\n",
      dir);
  // Runs are checked by font name, height, weight and colour rather than by index. Colour index 10
  // maps to red, and 0x7FFF has no colour_map entry, hence None.
  EXPECT_EQ(out, "plain bold plain\n6 Times New Roman 240 700 (255, 0, 0)\n10 Arial 200 400 None\n");
}

TEST(XlsWrite, ColoursTakeFreePaletteEntriesThenTheNearest) {
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is missing";
  // Sixty fill colours none of which the default palette holds: the first
  // 56 get entries of their own, the last four the nearest of those.
  const int n = 60;
  // Fills 0 and 1 are the none and gray125 pair, so fill i + 2 holds the i-th generated colour and
  // cell XF i + 1 uses it, with XF 0 left plain.
  std::string fills = "<fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
  std::string xfs = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  std::string cells;
  char buf[160];
  for (int i = 0; i < n; ++i) {
    // Red is i * 4, from 0 to 236, while green 0x11 and blue 0x22 stay fixed, so neighbouring
    // colours differ by 4 in red only.
    std::snprintf(buf, sizeof buf, "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF%02X1122\"/></patternFill></fill>", i * 4);
    fills += buf;
    std::snprintf(buf, sizeof buf, "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"%d\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>", i + 2);
    xfs += buf;
    std::snprintf(buf, sizeof buf, "<row r=\"%d\"><c r=\"A%d\" s=\"%d\"><v>%d</v></c></row>", i + 1, i + 1, i + 1, i);
    cells += buf;
  }
  // The counts follow the loop: n + 2 fills and n + 1 cell XFs, 62 and 61 for n = 60.
  std::string styles = std::string("<styleSheet xmlns=\"") + kNs + "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills count=\"" +
                       std::to_string(n + 2) + "\">" + fills + "</fills><borders count=\"1\"><border/></borders>"
                       "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"" +
                       std::to_string(n + 1) + "\">" + xfs + "</cellXfs></styleSheet>";
  auto parts = Package(Sheet(cells));
  // The workbook's relationships gain one of the styles type with target styles.xml, the part
  // appended just after.
  for (auto& [name, data] : parts)
    if (name == "xl/_rels/workbook.xml.rels")
      data.insert(data.find("</Relationships>"),
                  "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                  "styles\" Target=\"styles.xml\"/>");
  parts.emplace_back("xl/styles.xml", styles);
  TempDir dir;
  MakeZip(dir / "colours.xlsx", parts);
  Application app = Application::Create();
  app.Workbooks().Open(dir / "colours.xlsx").SaveAs(dir / "colours.xls");
  std::string out = RunPython(
      "import xlrd\n"
      "b = xlrd.open_workbook('" + dir / "colours.xls" + "', formatting_info=True)\n"
      "s = b.sheet_by_index(0)\n"
      "exact = near = 0\n"
      "for r in range(s.nrows):\n"
      "    want = (r * 4, 0x11, 0x22)\n"
      "    got = b.colour_map[b.xf_list[s.cell_xf_index(r, 0)].background.pattern_colour_index]\n"
      "    if got == want: exact += 1\n"
      "    elif r >= 56 and got == (220, 0x11, 0x22): near += 1  # the nearest entry there is\n"
      "print(exact, near)\n",
      dir);
  // The BIFF8 palette has 56 entries, so rows 0-55 (red 0 to 220) match exactly. Rows 56-59 (red
  // 224 to 236) take the nearest entry, the one holding red 220.
  EXPECT_EQ(out, "56 4\n");
}

TEST(XlsWrite, HyperlinksGoIntoXlsPiecesAndComeBack) {
  // xlrd reads the .xls and openpyxl reads the .xlsx written back from it; the test skips without
  // either.
  if (!HaveXlrd() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlrd or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  app.Workbooks().Open(Fixture("extras.xlsx")).SaveAs(dir / "links.xls");
  std::string out = RunPython(
      "import xlrd\n"
      "b = xlrd.open_workbook('" + dir / "links.xls" + "', formatting_info=True)\n"
      "for h in b.sheet_by_index(0).hyperlink_list:\n"
      "    print(h.frowx, h.fcolx, h.url_or_path, h.textmark, h.quicktip)\n",
      dir);
  // xlrd rows and columns are zero-based, so (0, 4) is E1. An external target shows as
  // url_or_path, a place in the workbook as textmark, and the tooltip as quicktip.
  EXPECT_EQ(out,
            "0 4 https://example.com/a?b=1&c=2 None the site\n"
            "1 4 None Data!A5 None\n"
            "2 4 None Other!A1 None\n"
            "4 4 mailto:someone@example.com None None\n");
  // The engine reads them back from the legacy file.
  app.Workbooks().Open(dir / "links.xls").SaveAs(dir / "back.xlsx");
  out = RunPython(
      "import openpyxl\n"
      "ws = openpyxl.load_workbook('" + dir / "back.xlsx" + "').worksheets[0]\n"
      "for c in ('E1', 'E2', 'E3', 'E5'):\n"
      "    h = ws[c].hyperlink\n"
      "    print(c, h.target, h.location, h.display, h.tooltip)\n",
      dir);
  // The same four cells come back after the .xls round trip, and E2 now also shows its display
  // text 'down', which the xlrd listing does not print.
  EXPECT_EQ(out,
            "E1 https://example.com/a?b=1&c=2 None None the site\n"
            "E2 None Data!A5 down None\n"
            "E3 None Other!A1 None None\n"
            "E5 mailto:someone@example.com None None None\n");
}

TEST(XlsWrite, DefaultRowHeightAndColumnWidthsGoIntoPieces) {
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is missing";
  TempDir dir;
  MakeZip(dir / "sizes.xlsx",
          Package(std::string("<worksheet xmlns=\"") + kNs +
                  "\"><sheetFormatPr baseColWidth=\"10\" defaultColWidth=\"12.5\" defaultRowHeight=\"20\" "
                  "customHeight=\"1\"/><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"));
  Application app = Application::Create();
  app.Workbooks().Open(dir / "sizes.xlsx").SaveAs(dir / "sizes.xls");
  std::string out = RunPython(
      "import xlrd\n"
      "s = xlrd.open_workbook('" + dir / "sizes.xls" + "', formatting_info=True).sheet_by_index(0)\n"
      "print(s.defcolwidth, s.standardwidth, s.default_row_height, s.default_row_height_mismatch)\n",
      dir);
  // Traced: baseColWidth 10 gives defcolwidth 10, and defaultColWidth 12.5 × 256 = 3200 gives
  // standardwidth. defaultRowHeight 20 points × 20 = 400 twips, and customHeight sets the mismatch
  // flag to 1.
  EXPECT_EQ(out, "10 3200 400 1\n");
}

TEST(XlsWrite, FieldsOfDelimitedTextAreNumbersWhereTheyReadAsNumbers) {
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is missing";
  TempDir dir;
  // Field by field: "name" is text, 1.5 and -3 become numbers (xlrd type 2), "007" keeps its
  // leading zeros as text, and "12%" stays text.
  WriteFile(dir / "data.csv", "name,1.5,007,12%,-3\n");
  Application app = Application::Create();
  app.Workbooks().Open(dir / "data.csv").SaveAs(dir / "data.xls");
  std::string out = RunPython(
      "import xlrd\n"
      "s = xlrd.open_workbook('" + dir / "data.xls" + "').sheet_by_index(0)\n"
      "print([(c.ctype, c.value) for c in s.row(0)])\n",
      dir);
  // As the same fields saved as .xlsx: what typing would make a number is one.
  EXPECT_EQ(out, "[(1, 'name'), (2, 1.5), (1, '007'), (1, '12%'), (2, -3.0)]\n");
}

TEST(XlsWrite, NotesGoIntoXlsPiecesAndComeBack) {
  if (!HaveXlrd() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlrd or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  app.Workbooks().Open(Fixture("comments.xlsx")).SaveAs(dir / "notes.xls");
  // The notes cover two sheets and include a newline, XML-special characters, leading and trailing
  // spaces, and a note on a cell with no value.
  std::string out = RunPython(
      "import xlrd\n"
      "b = xlrd.open_workbook('" + dir / "notes.xls" + "', formatting_info=True)\n"
      "for s in b.sheets():\n"
      "    for (r, c), n in sorted(s.cell_note_map.items()):\n"
      "        print(s.name, r, c, ascii(n.text), n.author)\n",
      dir);
  // xlrd keys notes by zero-based (row, column), sorted here per sheet, so (1, 1) is B2 and (8, 6)
  // is G9.
  EXPECT_EQ(out,
            "Notes 1 1 'first note' Ann\n"
            "Notes 1 3 'two\\nlines & <marks>' Bob\n"
            "Notes 3 0 'left edge' Ann\n"
            "Notes 4 4 'by Cid' Cid\n"
            "Notes 6 2 '  spaced  ' Bob\n"
            "Notes 8 6 'on an empty cell' Ann\n"
            "More 0 0 'on the second sheet' Dee\n");
  // The engine reads them back from the legacy file.
  app.Workbooks().Open(dir / "notes.xls").SaveAs(dir / "back.xlsx");
  out = RunPython(
      "import openpyxl\n"
      "for ws in openpyxl.load_workbook('" + dir / "back.xlsx" + "').worksheets:\n"
      "    for row in ws.iter_rows():\n"
      "        for c in row:\n"
      "            if c.comment: print(ws.title, c.coordinate, ascii(c.comment.text), c.comment.author)\n",
      dir);
  // These are the same notes in A1 form, read back from the legacy file with text and author
  // intact, in openpyxl's row-by-row order.
  EXPECT_EQ(out,
            "Notes B2 'first note' Ann\n"
            "Notes D2 'two\\nlines & <marks>' Bob\n"
            "Notes A4 'left edge' Ann\n"
            "Notes E5 'by Cid' Cid\n"
            "Notes C7 '  spaced  ' Bob\n"
            "Notes G9 'on an empty cell' Ann\n"
            "More A1 'on the second sheet' Dee\n");
}

}  // namespace
