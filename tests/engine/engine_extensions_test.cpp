// Extensions (<extLst>, newer namespaces) reuse the local names of the main
// schema: the reader takes an element or attribute only where the schema
// puts it and in its namespace, so they change nothing.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// Of the two cell formats, only index 1 uses number format 14 with applyNumberFormat, so a cell
// with s="1" is shown as a date and the default format at index 0 is left plain.
const std::string kDateStyles = std::string("<styleSheet xmlns=\"") + kNs +
                                "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/>"
                                "<xf numFmtId=\"14\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";
// A second prefix for extension content, whose elements reuse the main schema's local names
// (workbookPr, sheets, sheet, workbookView) under another namespace.
const std::string kX14 = "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"";
// One sheet named S bound to rId1, the relationship DatePackage points at worksheets/sheet1.xml.
const std::string kSheetS = "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";

// A one-sheet package with the given workbook part and workbook relationships
// besides the sheet's; A1 holds serial 41696 shown as a date.
std::vector<std::pair<std::string, std::string>> DatePackage(const std::string& workbook,
                                                             const std::string& more_rels = "",
                                                             const std::string& styles = kDateStyles) {
  // A1 uses style 1, so how it is shown depends on both the styles part and the workbook's date
  // system.
  auto parts = Package(Sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>41696</v></c></row>"));
  parts = WithPart(parts, "xl/workbook.xml", workbook);
  // more_rels comes after the sheet and styles relationships, so a foreign entry that reuses the
  // Id rId1 appears later in the file and could only win if namespaces were ignored.
  parts = WithPart(parts, "xl/_rels/workbook.xml.rels",
                   RelsXml(RelXml("rId1", "worksheet", "worksheets/sheet1.xml") +
                           RelXml("rId2", "styles", "styles.xml") + more_rels));
  return WithPart(parts, "xl/styles.xml", styles);
}

// Each case opens the package and checks the sheet list and A1's text, then saves a copy and reads
// the copy's workbook part to see which date system was written back.
TEST(EngineExtensions, WorkbookSettingsAndSheetsComeFromTheMainElementsOnly) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string workbook;
    std::string more_rels;
    // The serial is fixed, so the text reveals the date system: 2/26/2014 when no main workbookPr
    // sets date1904, 2/27/2018 when one does; a bare 41696 means no date format was taken.
    const char* a1;     // A1 as shown: the date system chosen
    // "true" in the prefixed case must come back written as date1904="1".
    bool date1904;      // as the piece states it
    // Only the foreign-styles case overrides this; the rest keep the date styles.
    std::string styles = kDateStyles;
  } cases[] = {
      // Excel 2010 and later write an x14:workbookPr inside the extension list.
      {"ext-after.xlsx",
       WorkbookXml("<workbookPr date1904=\"1\"/>" + kSheetS + "<extLst><ext uri=\"{79F54976-1DA5-4618-B147-4CDE4B953A38}\" " +
                   kX14 + "><x14:workbookPr defaultImageDpi=\"220\"/></ext></extLst>"),
       "", "2/27/2018", true},
      {"ext-says-1904.xlsx",
       WorkbookXml("<workbookPr/>" + kSheetS + "<extLst><ext uri=\"{A}\" " + kX14 +
                   "><x14:workbookPr date1904=\"1\"/></ext></extLst>"),
       "", "2/26/2014", false},
      {"prefixed.xlsx",
       std::string("<x:workbook xmlns:x=\"") + kNs + "\" xmlns:r=\"" + kRelNs +
           "\"><x:workbookPr date1904=\"true\"/><x:sheets><x:sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
           "</x:sheets></x:workbook>",
       "", "2/27/2018", true},
      // Sheets and views of an extension are not the workbook's.
      {"ext-sheet.xlsx",
       WorkbookXml(kSheetS + "<extLst><ext uri=\"{B}\" " + kX14 +
                   "><x14:sheets><x14:sheet name=\"Ghost\" sheetId=\"9\" r:id=\"rId9\"/></x14:sheets>"
                   "<x14:workbookView activeTab=\"1\"/></ext></extLst>"),
       "", "2/26/2014", false},
      // A foreign attribute of the same local name is not the sheet's name.
      {"foreign-name.xlsx",
       WorkbookXml("<sheets><sheet xmlns:o=\"urn:other\" o:name=\"Other\" name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                   "</sheets>"),
       "", "2/26/2014", false},
      // A relationship of another namespace does not replace the sheet's.
      {"foreign-rel.xlsx", WorkbookXml(kSheetS),
       "<o:Relationship xmlns:o=\"urn:other\" Id=\"rId1\" Type=\"" + std::string(kRelNs) +
           "/chartsheet\" Target=\"chart.xml\"/>",
       "2/26/2014", false},
      // Styles: the cell formats of another namespace, or a foreign attribute, are not the sheet's.
      {"foreign-styles.xlsx", WorkbookXml(kSheetS), "", "41696", false,
       std::string("<styleSheet xmlns=\"") + kNs +
           "\" xmlns:o=\"urn:other\"><o:cellXfs><o:xf numFmtId=\"0\"/><o:xf numFmtId=\"14\"/></o:cellXfs>"
           "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><o:xf numFmtId=\"14\"/><xf o:numFmtId=\"14\" numFmtId=\"0\"/>"
           "</cellXfs></styleSheet>"},
  };
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MakeZip(dir / c.file, DatePackage(c.workbook, c.more_rels, c.styles));
    // Each case saves to its own file, so no saved copy overwrites another case's file.
    std::string piece = dir / (std::string("piece-") + c.file);
    try {
      Workbook wb = app.Workbooks().Open(dir / c.file);
      ASSERT_EQ(wb.Worksheets().size(), 1u);
      EXPECT_EQ(wb.Sheets(1).Name(), "S");
      EXPECT_EQ(wb.Sheets(1).Cells(1, 1).Text(), c.a1);
      wb.SaveAs(piece);
      wb.Close();
    } catch (const Error& e) {
      // A case that fails to open or save has no saved copy to inspect, so the failure is recorded
      // and the rest of the loop skipped.
      ADD_FAILURE() << e.what();
      continue;
    }
    std::string wb_xml = ZipPart(piece, "xl/workbook.xml");
    // This is a plain substring test on the saved XML, so an extension's date1904 copied anywhere
    // into the part would also show up here.
    EXPECT_EQ(wb_xml.find("date1904=\"1\"") != std::string::npos, c.date1904) << wb_xml;
  }
}

TEST(EngineExtensions, CellsComeFromTheSheetDataOfTheMainNamespaceOnly) {
  TempDir dir;
  // Left open on purpose: each case closes the ext and extLst after its foreign elements.
  const std::string ext = "<extLst><ext uri=\"{C}\" xmlns:o=\"urn:other\">";
  struct Case {
    const char* file;
    std::string sheet;
    const char* a1;
    const char* a5;
  } cases[] = {
      {"cell-ext.xlsx",
       Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v>" + ext + "<o:v>9</o:v><o:f>2+2</o:f></ext></extLst></c></row>"), "1",
       ""},
      {"sheet-ext.xlsx",
       std::string("<worksheet xmlns=\"") + kNs + "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" +
           "</sheetData>" + ext +
           "<o:sheetData><o:row r=\"5\"><o:c r=\"A5\"><o:v>5</o:v></o:c></o:row></o:sheetData></ext></extLst>"
           "</worksheet>",
       "1", ""},
      {"row-ext.xlsx",
       Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c>" + ext +
             "<o:c r=\"A5\"><o:v>5</o:v></o:c></ext></extLst></row>"),
       "1", ""},
      {"cell-foreign-attrs.xlsx",
       std::string("<worksheet xmlns=\"") + kNs + "\" xmlns:o=\"urn:other\"><sheetData><row r=\"1\">"
           "<c r=\"A1\" o:r=\"A5\" t=\"n\" o:t=\"s\"><v>1</v></c></row></sheetData></worksheet>",
       "1", ""},
      {"prefixed.xlsx",
       std::string("<x:worksheet xmlns:x=\"") + kNs +
           "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row>"
           "<x:row r=\"5\"><x:c r=\"A5\"><x:v>5</x:v></x:c></x:row></x:sheetData></x:worksheet>",
       "1", "5"},
  };
  // In every case but the prefixed one, A5 has content only in foreign-namespace elements, so it
  // must read as empty.
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MakeZip(dir / c.file, Package(c.sheet));
    try {
      Workbook wb = app.Workbooks().Open(dir / c.file);
      EXPECT_EQ(wb.Sheets(1).Cells(1, 1).Text(), c.a1);
      EXPECT_EQ(wb.Sheets(1).Cells(5, 1).Text(), c.a5);
      // a5 is never null, so its first character tells whether A5 should exist: row 5 is the last
      // used row only when A5 has text.
      EXPECT_EQ(wb.Sheets(1).UsedRange().LastRow(), *c.a5 ? 5 : 1);
      std::string piece = dir / (std::string("piece-") + c.file);
      wb.SaveAs(piece);
      wb.Close();
      // The only formula in any input is o:f inside an extension, so no "<f" may appear in the
      // saved sheet; taking the extension's f as the cell's formula would fail this check.
      EXPECT_EQ(ZipPart(piece, "xl/worksheets/sheet1.xml").find("<f"), std::string::npos);
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(EngineExtensions, FormatsAndLinksTakeTheSchemasAttributes) {
  TempDir dir;
  // The o prefix is declared on the worksheet so that the o:sqref and o:ref attributes in each
  // tail resolve to a namespace other than the main one.
  const std::string head = std::string("<worksheet xmlns=\"") + kNs +
                           "\" xmlns:o=\"urn:other\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                           "</sheetData>";
  struct Case {
    const char* file;
    // Each tail gives a foreign attribute pointing at C3 next to the schema's own attribute
    // pointing at A1.
    std::string tail;      // after sheetData
    const char* expected;  // in the piece's sheet
  } cases[] = {
      {"cf.xlsx",
       "<conditionalFormatting o:sqref=\"C3\" sqref=\"A1\"><cfRule type=\"cellIs\" priority=\"1\" "
       "operator=\"greaterThan\"><formula>0</formula></cfRule></conditionalFormatting>",
       "<conditionalFormatting sqref=\"A1\">"},
      {"link.xlsx", "<hyperlinks><hyperlink o:ref=\"C3\" ref=\"A1\" location=\"'S'!B2\"/></hyperlinks>",
       "<hyperlink ref=\"A1\""},
  };
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MakeZip(dir / c.file, Package(head + c.tail + "</worksheet>"));
    std::string piece = dir / (std::string("piece-") + c.file);
    Workbook wb = app.Workbooks().Open(dir / c.file);
    wb.SaveAs(piece);
    wb.Close();
    std::string xml = ZipPart(piece, "xl/worksheets/sheet1.xml");
    // Finding the A1 form in the saved sheet shows that the unprefixed attribute was the one read,
    // not the foreign C3 one.
    EXPECT_NE(xml.find(c.expected), std::string::npos) << xml;
  }
}

}  // namespace
