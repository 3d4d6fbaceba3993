// A worksheet copied whole into a new workbook of its own, as moving or
// copying the sheet to a new book does; the new workbook is read back by
// python3-openpyxl.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/automation.h"
#include "engine/model.h"
#include "engine/sheet_copy.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;
namespace detail = cleavora::engine::detail;

namespace {

// Which formulas stay formulas in a copy of the sheet "My Data": those that
// read only it, and the names and tables that go with it.
TEST(EngineSheetCopy, AFormulaStaysWhereItReadsOnlyTheSheetAndWhatGoesWithIt) {
  const detail::CarriedNames carried{{"Total"}, {"Prices"}};
  const detail::CarriedNames none;
  struct Case {
    const char* formula;
    bool with_carried, without;
  } cases[] = {
      {"A1+SUM(B2:C3)", true, true},
      {"'My Data'!A1", true, true},
      {"'my data'!$A$1:B2", true, true},  // sheet names compare without case
      {"Other!A1", false, false},
      {"'My Data:Other'!A1", false, false},
      {"'My Data'!A1+'[1]My Data'!A1", false, false},  // another workbook's sheet of the same name
      {"SUM(Total)", true, false},
      {"'My Data'!Total", true, false},
      {"Other!Total", false, false},
      {"Rate*2", false, false},
      {"SUM(Prices[Price])", true, false},
      {"[@Price]*2", true, false},
      {"LAMBDA(_xlpm.x,_xlpm.x+1)(A1)", true, true},
      {"_xludf.MYSUM(A1)", false, false},
      {"#REF!+1", true, true},
      {"Other!#REF!", false, false},  // names a sheet the copy's workbook lacks
      {"\"Other!A1\"&A1", true, true},
      {"\"unterminated", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(detail::FormulaReadsOnlySheet(c.formula, "My Data", carried), c.with_carried);
    EXPECT_EQ(detail::FormulaReadsOnlySheet(c.formula, "My Data", none), c.without);
  }
}

bool HaveXlsxwriter() {
  std::string py = Python();
  return !py.empty() && std::system((py + " -c 'import xlsxwriter' >/dev/null 2>&1").c_str()) == 0;
}

// The source workbook, made by tests/engine/make_sheet_copy_book.py with `options`.
std::string MakeBook(const TempDir& dir, const std::string& options = "") {
  std::string file = dir / "book.xlsx";
  std::string cmd = Python() + " " + SHEET_COPY_SCRIPT + " " + file + " " + options;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return file;
}

TEST(EngineSheetCopy, TheSheetGoesWholeIntoANewWorkbook) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(MakeBook(dir));
  Workbook copy = src.Sheets(2).CopyToNewWorkbook();
  EXPECT_EQ(app.Workbooks().Count(), 2);
  EXPECT_EQ(app.Workbooks(2).Name(), copy.Name());
  ASSERT_EQ(copy.Worksheets().size(), 1u);
  EXPECT_EQ(copy.ActiveSheet().Name(), "Data");
  EXPECT_EQ(src.Worksheets().size(), 4u);  // the source keeps its sheets
  copy.SaveAs(dir / "Data.xlsx");

  // Each cell as openpyxl reads it: a formula ("=...") where it reads only the
  // sheet, the cached value where it reads another sheet.
  struct Case {
    const char* cell;
    const char* seen;
  } cases[] = {
      {"A1", "'Name'"},       {"B2", "10"},           {"C2", "'=B2*2'"},
      {"C3", "5"},            {"C4", "\"='Data'!B2+1\""}, {"C5", "95"},
      {"C6", "'=SUM(B2:B3)'"}, {"C7", "'20b'"},        {"A5", "'merged'"},
      // Names and tables that go with the sheet keep the formulas that read them.
      {"C8", "'=SUM(Total)'"}, {"C9", "10"},           {"C10", "'=LocalRate+1'"},
      {"C11", "'=SUM(Prices[Price])'"},
  };
  std::string script = "import openpyxl\nwb = openpyxl.load_workbook('" + dir / "Data.xlsx" +
                       "')\nws = wb.active\nprint(wb.sheetnames, ws.sheet_state)\n";
  std::string expected = "['Data'] visible\n";
  for (const Case& c : cases) {
    script += "print(repr(ws['" + std::string(c.cell) + "'].value))\n";
    expected += std::string(c.seen) + "\n";
  }
  script +=
      "print(ws['A1'].font.b, ws['B2'].number_format, ws['A5'].font.b)\n"
      "print([str(m) for m in ws.merged_cells.ranges])\n"
      "print(ws.column_dimensions['A'].width, ws.row_dimensions[1].height)\n"
      "print(ws['A2'].comment.text, ws['A2'].comment.author)\n"
      "print([(str(cf.sqref), [r.formula for r in cf.rules]) for cf in ws.conditional_formatting])\n"
      "print([(str(v.sqref), v.type) for v in ws.data_validations.dataValidation])\n";
  expected +=
      "True #,##0.00 True\n"
      "['A5:B5']\n"
      "20.7109375 30.0\n"
      "note here Ann\n"
      "[('B2:B3', [['15']])]\n"
      "[('B2:B3', 'whole')]\n";  // the list that reads Other has nothing to read
  EXPECT_EQ(RunPython(script, dir), expected);
}

TEST(EngineSheetCopy, AHiddenSheetArrivesVisibleAndTheCopyCanBeEditedAlone) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(MakeBook(dir));
  Workbook copy = src.Sheets(4).CopyToNewWorkbook();
  copy.Sheets(1).Range("B1").Value("added");
  EXPECT_EQ(src.Sheets(4).Range("B1").Text(), "");
  copy.SaveAs(dir / "Secret.xlsx");
  EXPECT_EQ(RunPython("import openpyxl\nwb = openpyxl.load_workbook('" + dir / "Secret.xlsx" +
                          "')\nws = wb.active\nprint(wb.sheetnames, ws.sheet_state, ws['A1'].value, ws['B1'].value)\n",
                      dir),
            "['Secret'] visible hidden text added\n");
  copy.Close();
  EXPECT_THROW(copy.Sheets(1), Error);
  EXPECT_EQ(src.Sheets(4).Range("A1").Text(), "hidden text");
}

// Each thing only the source package held, as openpyxl reads it from the
// copy of Data in `dir`.
void ExpectEveryFeature(const TempDir& dir) {
  struct Case {
    const char* what;
    const char* expression;  // over wb and ws
    const char* seen;
  } cases[] = {
      {"frozen panes", "ws.freeze_panes", "'B2'"},
      {"zoom", "ws.sheet_view.zoomScale", "150"},
      {"selection", "[s.activeCell for s in ws.sheet_view.selection]", "['B1', 'A2', 'B3']"},
      {"its tab is the selected one", "ws.sheet_view.tabSelected", "True"},
      {"tab colour", "ws.sheet_properties.tabColor.rgb", "'FFFF0000'"},
      {"protection", "(ws.protection.sheet, ws.protection.formatCells)", "(True, False)"},
      {"autofilter", "ws.auto_filter.ref", "'F1:G5'"},
      {"table", "[(t.name, t.ref, t.id) for t in ws.tables.values()]", "[('Prices', 'I1:J3', 1)]"},
      {"picture", "[(type(i).__name__, i.anchor._from.col, i.anchor._from.row) for i in ws._images]",
       "[('Image', 11, 1)]"},
      {"chart reading the sheet", "ws._charts[0].series[0].val.numRef.f", "'Data!$B$2:$B$3'"},
      {"chart reading another sheet keeps what it showed",
       "([p.v for p in ws._charts[0].series[1].val.numLit.pt], ws._charts[0].series[1].tx.v)", "([5.0], 'b')"},
      {"chart title read from another sheet keeps its text",
       "''.join(r.t for p in ws._charts[0].title.tx.rich.p for r in p.r)", "'c'"},
      {"chart anchor", "(ws._charts[0].anchor._from.col, ws._charts[0].anchor._from.row)", "(11, 7)"},
      {"note", "ws['A2'].comment.text", "'note here'"},
      {"print area and titles", "(ws.print_area, ws.print_title_rows)", "(['$A$1:$J$11'], '$1:$1')"},
      {"page setup", "(ws.page_setup.orientation, ws.page_setup.paperSize, ws.sheet_properties.pageSetUpPr.fitToPage)",
       "('landscape', 9, True)"},
      {"page breaks", "[b.id for b in ws.row_breaks.brk]", "[6]"},
  };
  std::string script = "import openpyxl\nwb = openpyxl.load_workbook('" + dir / "Data.xlsx" + "')\nws = wb.active\n";
  std::string expected;
  for (const Case& c : cases) {
    script += std::string("print('") + c.what + ":', repr(" + c.expression + "))\n";
    expected += std::string(c.what) + ": " + c.seen + "\n";
  }
  EXPECT_EQ(RunPython(script, dir), expected);
}

// What only the source package holds, as openpyxl reads it from the copy;
// the same when the sheet part was read in two halves.
TEST(EngineSheetCopy, ViewsTablesDrawingsAndPrintSetupGoWithTheSheet) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  for (bool halves : {false, true}) {
    SCOPED_TRACE(halves ? "read in halves" : "read in one pass");
    TempDir dir;
    Application app = Application::Create();
    const std::string book = MakeBook(dir);
    const uint64_t halves_before = detail::SheetSplitStats().halves;
    detail::SetSheetSplitFloor(halves ? 0 : UINT64_MAX, true);
    Workbook src = app.Workbooks().Open(book);
    detail::SetSheetSplitFloor(8u << 20);
    EXPECT_EQ(detail::SheetSplitStats().halves > halves_before, halves);
    src.Sheets(2).CopyToNewWorkbook().SaveAs(dir / "Data.xlsx");
    ExpectEveryFeature(dir);
  }
}

// Each sheet takes the names scoped to it and the workbook's names that read
// only it (or names that do); the sheet's scope becomes the copy's only sheet.
TEST(EngineSheetCopy, DefinedNamesGoWithTheSheetTheyRead) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(MakeBook(dir));
  struct Case {
    int sheet;
    const char* names;  // (name, localSheetId, text), sorted
  } cases[] = {
      {1, "[]"},
      {2,
       "[('LocalRate', 0, 'Data!$B$2'), ('Total', None, 'Data!$B$2:$B$3'), ('Twice', None, 'Total*2'), "
       "('_xlnm.Print_Area', 0, 'Data!$A$1:$J$11'), ('_xlnm.Print_Titles', 0, 'Data!$1:$1'), "
       "('_xlnm._FilterDatabase', 0, 'Data!$F$1:$G$5')]"},
      {3, "[('OnlyThere', 0, 'Other!$A$2'), ('OtherVal', None, 'Other!$A$1')]"},
      {4, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    std::string file = dir / ("s" + std::to_string(c.sheet) + ".xlsx");
    src.Sheets(c.sheet).CopyToNewWorkbook().SaveAs(file);
    // openpyxl takes the print names over into the sheet: the names are read
    // from the workbook part, once openpyxl has loaded the copy.
    EXPECT_EQ(RunPython("import openpyxl, zipfile, xml.etree.ElementTree as ET\n"
                        "openpyxl.load_workbook('" + file + "')\n"
                        "ns = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'\n"
                        "wb = ET.fromstring(zipfile.ZipFile('" + file + "').read('xl/workbook.xml'))\n"
                        "ids = lambda v: None if v is None else int(v)\n"
                        "print(sorted((d.get('name'), ids(d.get('localSheetId')), d.text) for d in "
                        "wb.iter(ns + 'definedName')))\n",
                        dir),
              std::string(c.names) + "\n");
  }
}

// Every relationship of the copy leads to a part that is there, every part
// has a content type, and no name or table id is given twice; a carried part
// whose name the copy's own parts take gets a free one, and the parts a
// chart leads to go with it.
TEST(EngineSheetCopy, TheCopysPackageIsWhole) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  struct Case {
    const char* options;
    const char* parts;  // the copy's parts besides the workbook's, sheet's and styles'
  } cases[] = {
      {"",
       "['xl/charts/chart1.xml', 'xl/comments1.xml', 'xl/drawings/_rels/drawing1.xml.rels', "
       "'xl/drawings/drawing1.xml', 'xl/drawings/vmlDrawing1.vml', 'xl/media/image1.png', 'xl/tables/table1.xml']"},
      {"--renamed-parts",
       "['xl/_rels/comments1_2.xml.rels', 'xl/charts/colors1.xml', 'xl/charts/style1.xml', 'xl/comments1.xml', "
       "'xl/comments1_2.xml', 'xl/drawings/_rels/drawing1.xml.rels', 'xl/drawings/drawing1.xml', "
       "'xl/drawings/vmlDrawing1.vml', 'xl/media/image1.png', 'xl/tables/table1.xml']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir;
    Application app = Application::Create();
    Workbook src = app.Workbooks().Open(MakeBook(dir, c.options));
    src.Sheets(2).CopyToNewWorkbook().SaveAs(dir / "Data.xlsx");
    EXPECT_EQ(RunPython("import openpyxl, posixpath, re, zipfile\n"
                        "z = zipfile.ZipFile('" + dir / "Data.xlsx" + "')\n"
                        "names = z.namelist()\n"
                        "assert len(set(n.lower() for n in names)) == len(names), names\n"
                        "ct = z.read('[Content_Types].xml').decode()\n"
                        "exts = re.findall(r'Extension=\"([^\"]+)\"', ct)\n"
                        "over = re.findall(r'PartName=\"/([^\"]+)\"', ct)\n"
                        "missing = [n for n in names if n != '[Content_Types].xml' and n not in over"
                        " and n.rsplit('.', 1)[-1] not in exts]\n"
                        "dangling = [o for o in over if o not in names]\n"
                        "broken = []\n"
                        "for r in [n for n in names if n.endswith('.rels')]:\n"
                        "  base = posixpath.dirname(posixpath.dirname(r))\n"
                        "  for m in re.finditer(r'<Relationship ([^>]*)/>', z.read(r).decode()):\n"
                        "    a = dict(re.findall(r'(\\w+)=\"([^\"]*)\"', m.group(1)))\n"
                        "    t = posixpath.normpath(posixpath.join(base, a['Target']))\n"
                        "    if a.get('TargetMode') != 'External' and t not in names: broken.append((r, t))\n"
                        "tables = [re.search(r'<table [^>]*\\bid=\"(\\d+)\"', z.read(n).decode()).group(1)"
                        " for n in names if n.startswith('xl/tables/') and n.endswith('.xml')]\n"
                        "print(missing, dangling, broken, len(tables) == len(set(tables)), len(tables))\n"
                        "own = ('[Content_Types].xml', '_rels/.rels', 'xl/workbook.xml', 'xl/_rels/workbook.xml.rels',"
                        " 'xl/styles.xml', 'xl/theme/theme1.xml', 'xl/sharedStrings.xml')\n"
                        "print(sorted(n for n in names if n not in own and not n.startswith('xl/worksheets/')))\n"
                        "ws = openpyxl.load_workbook('" + dir / "Data.xlsx" + "').active\n"
                        "print(ws['A2'].comment.text, ws._charts[0].series[0].val.numRef.f)\n",
                        dir),
              std::string("[] [] [] True 1\n") + c.parts + "\nnote here Data!$B$2:$B$3\n");
  }
}

// The parts and names the copy carries are read again from the source
// package when the copy is made; a file changed since it was opened no longer
// says what the workbook holds, and the copy keeps only what was read with
// the workbook (its views among them).
TEST(EngineSheetCopy, AFileChangedSinceItWasOpenedGivesOnlyWhatWasRead) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  const std::string book = MakeBook(dir);
  Workbook src = app.Workbooks().Open(book);
  WriteFile(book, ReadFile(book) + "changed");
  src.Sheets(2).CopyToNewWorkbook().SaveAs(dir / "Data.xlsx");
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "Data.xlsx" +
                          "').active\nprint(ws['A1'].value, ws['C8'].value, ws.freeze_panes, len(ws.tables), "
                          "ws['A2'].comment.text)\n",
                      dir),
            "Name 30 B2 0 note here\n");
}

// A source of another format carries what its reader keeps: the cells with
// their formats, merges and formulas; one that reads another sheet gives way
// to its value there too. The sources are the fixture saved by the engine
// (the delimited text holds the copied Data sheet alone).
TEST(EngineSheetCopy, SourcesOfOtherFormatsCarryWhatTheirReaderKeeps) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  Workbook book = app.Workbooks().Open(MakeBook(dir));
  struct Case {
    const char* ext;
    int sheet;         // the one copied
    const char* seen;  // title, A1, B2, C2, C3, C7, A1 bold, merges
  } cases[] = {
      {"xls", 2, "Data Name 10 =B2*2 5 20b True ['A5:B5']"},
      {"xlsb", 2, "Data Name 10 =B2*2 5 20b True ['A5:B5']"},
      {"ods", 2, "Data Name 10 =B2*2 5 20b True ['A5:B5']"},
      // The text shows values as they were displayed; its sheet is named after its file.
      {"csv", 1, "source Name 10.00 20 5 20b False []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string source = dir / (std::string("source.") + c.ext);
    if (c.sheet == 1) book.Sheets(2).CopyToNewWorkbook().SaveAs(source);
    else book.SaveAs(source);
    Workbook copy = app.Workbooks().Open(source).Sheets(c.sheet).CopyToNewWorkbook();
    const std::string piece = dir / (std::string("piece-") + c.ext + ".xlsx");
    copy.SaveAs(piece);
    EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + piece +
                            "').active\nprint(ws.title, "
                            "*[ws[c].value for c in ('A1', 'B2', 'C2', 'C3', 'C7')], ws['A1'].font.b, "
                            "[str(m) for m in ws.merged_cells.ranges])\n",
                        dir),
              std::string(c.seen) + "\n");
  }
}

// A workbook saved after it was opened keeps the views, properties,
// protection, autofilter and breaks of its sheets.
TEST(EngineSheetCopy, ASavedWorkbookKeepsWhatItsSheetsPartsHeld) {
  if (!HaveXlsxwriter() || !HaveOpenpyxl()) GTEST_SKIP() << "python3-xlsxwriter or python3-openpyxl is missing";
  TempDir dir;
  Application app = Application::Create();
  app.Workbooks().Open(MakeBook(dir)).SaveAs(dir / "saved.xlsx");
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "saved.xlsx" +
                          "')['Data']\nprint(ws.freeze_panes, ws.sheet_view.zoomScale, ws.sheet_view.tabSelected, "
                          "ws.sheet_properties.tabColor.rgb, ws.protection.sheet, ws.auto_filter.ref, "
                          "[b.id for b in ws.row_breaks.brk])\n",
                      dir),
            "B2 150 None FFFF0000 True F1:G5 [6]\n");
}

// Copies of many sheets, each workbook part naming its own sheet: past what
// the writer keeps deflated for reuse, each piece's parts are written whole.
TEST(EngineSheetCopy, CopiesOfManySheetsAreEachWhole) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  const int kSheets = 80;
  ASSERT_EQ(RunPython("import openpyxl\nwb = openpyxl.Workbook()\nwb.remove(wb.active)\n"
                      "for i in range(1, " + std::to_string(kSheets + 1) + "):\n"
                      "  wb.create_sheet('S%d' % i)['A1'] = i\n"
                      "wb.save('" + dir / "many.xlsx" + "')\n",
                      dir),
            "");
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(dir / "many.xlsx");
  for (int i = 1; i <= kSheets; ++i) {
    Workbook copy = src.Sheets(i).CopyToNewWorkbook();
    copy.SaveAs(dir / ("c" + std::to_string(i) + ".xlsx"));
    copy.Close();
  }
  EXPECT_EQ(RunPython("import openpyxl\n"
                      "for i in (1, 60, 61, 80):\n"
                      "  wb = openpyxl.load_workbook('" + dir.path.string() + "/c%d.xlsx' % i)\n"
                      "  print(wb.sheetnames, wb.active['A1'].value)\n",
                      dir),
            "['S1'] 1\n['S60'] 60\n['S61'] 61\n['S80'] 80\n");
}

// The kept elements as any producer may write them: under a prefix, with
// extensions inside, and with views of windows the copy's workbook does not
// have, which are left out.
TEST(EngineSheetCopy, KeptElementsAreWrittenInTheMainNamespaceForTheCopysOneWindow) {
  TempDir dir;
  const std::string x = "xmlns:x=\"" + std::string(kNs) + "\"";
  const std::string sheet =
      "<x:worksheet " + x + " xmlns:r=\"" + kRelNs + "\" xmlns:e=\"urn:ext\">"
      "<x:sheetPr codeName=\"S\"><x:tabColor rgb=\"FF00FF00\"/></x:sheetPr>"
      "<x:sheetViews>"
      "<x:sheetView tabSelected=\"1\" zoomScale=\"80\" workbookViewId=\"0\">"
      "<x:pane ySplit=\"2\" topLeftCell=\"A3\" activePane=\"bottomLeft\" state=\"frozen\"/>"
      "<x:selection pane=\"bottomLeft\" activeCell=\"A3\" sqref=\"A3\"/>"
      "<x:extLst><x:ext uri=\"{X}\"><e:thing/></x:ext></x:extLst></x:sheetView>"
      "<x:sheetView workbookViewId=\"1\"/></x:sheetViews>"
      "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row></x:sheetData>"
      "<x:sheetProtection sheet=\"1\"/><e:sheetProtection sheet=\"0\"/>"
      "<x:autoFilter ref=\"A1:A1\"/>"
      "<x:rowBreaks count=\"1\"><x:brk id=\"1\" man=\"1\"/></x:rowBreaks>"
      "</x:worksheet>";
  MakeZip(dir / "src.xlsx", Package(sheet));
  Application app = Application::Create();
  app.Workbooks().Open(dir / "src.xlsx").Sheets(1).CopyToNewWorkbook().SaveAs(dir / "copy.xlsx");
  const std::string xml = ZipPart(dir / "copy.xlsx", "xl/worksheets/sheet1.xml");
  struct Case {
    const char* from;
    const char* to;  // the part of the copy's sheet from `from` up to `to`, inclusive
    const char* seen;
  } cases[] = {
      {"<sheetPr", "</sheetPr>", "<sheetPr codeName=\"S\"><tabColor rgb=\"FF00FF00\"/></sheetPr>"},
      {"<sheetViews", "</sheetViews>",
       "<sheetViews><sheetView tabSelected=\"1\" zoomScale=\"80\" workbookViewId=\"0\">"
       "<pane ySplit=\"2\" topLeftCell=\"A3\" activePane=\"bottomLeft\" state=\"frozen\"/>"
       "<selection pane=\"bottomLeft\" activeCell=\"A3\" sqref=\"A3\"/></sheetView></sheetViews>"},
      {"</sheetData>", "<pageMargins",
       "</sheetData><sheetProtection sheet=\"1\"/><autoFilter ref=\"A1:A1\"/><pageMargins"},
      {"<rowBreaks", "</rowBreaks>", "<rowBreaks count=\"1\"><brk id=\"1\" man=\"1\"/></rowBreaks>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    size_t a = xml.find(c.from);
    ASSERT_NE(a, std::string::npos) << xml;
    size_t b = xml.find(c.to, a + 1);
    ASSERT_NE(b, std::string::npos) << xml;
    EXPECT_EQ(xml.substr(a, b + std::strlen(c.to) - a), c.seen);
  }
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "copy.xlsx" +
                          "').active\nprint(ws.freeze_panes, ws.sheet_view.zoomScale, ws.protection.sheet)\n",
                      dir),
            "A3 80 True\n");
}

}  // namespace

namespace {

// A workbook written by a program, its formulas never calculated: a formula
// that reads another sheet becomes the value computed from the source; one
// that cannot be computed leaves its cell empty, and the copy, made all the
// same, reports it once for the sheet.
TEST(EngineSheetCopy, NeverCalculatedValuesAreComputedOrReportedOnce) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is missing";
  TempDir dir;
  const std::string file = dir / "calc.xlsx";
  RunPython("import openpyxl\nwb = openpyxl.Workbook()\nd = wb.active\nd.title = 'Data'\n"
            "d['A1'] = 4\nd['A2'] = 6\ns = wb.create_sheet('Sum')\n"
            "s['A1'] = '=SUM(Data!A1:A2)'\ns['A2'] = '=A1*2'\ns['B1'] = '=WEEKDAY(Data!A1)'\n"
            "wb.save('" + file + "')\n",
            dir);
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(file);
  std::string report;
  try {
    src.Sheets(2).CopyToNewWorkbook();
  } catch (const Error& e) {
    report = e.what();
  }
  EXPECT_NE(report.find("cell B1 of the sheet 'Sum' cannot be computed: the function WEEKDAY"), std::string::npos)
      << report;
  ASSERT_EQ(app.Workbooks().Count(), 2);
  Workbook copy = app.Workbooks(2);
  EXPECT_NO_THROW(src.Sheets(2).CopyToNewWorkbook().Close());  // reported once per sheet
  copy.SaveAs(dir / "Sum.xlsx");
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "Sum.xlsx" +
                          "').active\nprint(ws['A1'].value, ws['A2'].value, ws['B1'].value)\n"
                          "ws = openpyxl.load_workbook('" + dir / "Sum.xlsx" +
                          "', data_only=True).active\nprint(ws['A2'].value)\n",
                      dir),
            "10 =A1*2 None\n20\n");
}

}  // namespace
