// Files that are missing, of another kind, broken or hostile fail with a
// message naming the file; saves that cannot happen leave nothing behind.
#include <gtest/gtest.h>

#include "engine/automation.h"
#include "engine/model.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// Each file here is built to fail one check of Open, and the messages must match word for word
// with '%' standing for the full path. One Application opens them all, so the final count shows
// whether any failed open left a workbook behind.
TEST(EngineOpen, FailuresNameTheFileAndWhatIsWrong) {
  TempDir dir;
  // Eight fixed header bytes padded with 600 zero bytes; the expected message shows the engine
  // treats this as a compound file it cannot read.
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole += std::string(600, '\0');
  std::string encrypted = ole;
  // Appends the stream name "EncryptedPackage" with a zero byte after each character, so the name
  // appears as two-byte characters. The same header then reads as password-protected rather than
  // damaged.
  for (char ch : std::string("EncryptedPackage")) encrypted += std::string(1, ch) + '\0';
  WriteFile(dir / "legacy.xls", ole);
  // The .xlsx name does not decide the reader: the content of locked.xlsx still sends it down the
  // compound-file path.
  WriteFile(dir / "locked.xlsx", encrypted);
  WriteFile(dir / "junk.xlsx", std::string("\x01\x02\x03\x00\xff", 5));
  WriteFile(dir / "empty.xlsx", "");
  // A well-formed zip with no workbook part gets the same "not a workbook" message as random
  // bytes.
  MakeZip(dir / "nowb.xlsx", {{"hello.txt", "hi"}});
  // The binary workbook part holds a single byte, too short for a record header, so the failure is
  // reported at byte 0 of that part.
  MakeZip(dir / "binary.xlsb", {{"xl/workbook.bin", "x"}});
  MakeZip(dir / "open.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}});
  // Keeping only the first half of a real fixture drops the zip's central directory at the end of
  // the file, so the zip structure itself cannot be read.
  std::string styled = ReadFile(Fixture("styled.xlsx"));
  WriteFile(dir / "cut.xlsx", styled.substr(0, styled.size() / 2));
  {
    // The worksheet carries 20 << 20 (20,971,520) spaces, so it inflates past the engine's size
    // limit while compressing to little. The block scope frees this large string once the zip is
    // written.
    auto bomb = Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + std::string(20 << 20, ' ')));
    MakeZip(dir / "bomb.xlsx", bomb);
  }
  // Entity b expands to ten copies of a, giving 100 characters. The expected message shows the
  // part is refused for declaring a DTD at all, before any expansion.
  MakeZip(dir / "dtd.xlsx", Package("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">"
                                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" +
                                    Sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&b;</t></is></c></row>")));
  // Column XFE is one past XFD, the last column the engine accepts.
  MakeZip(dir / "widecell.xlsx", Package(Sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")));
  // Row 1048577 is one past the last row; the cell has no r, so the row attribute alone triggers
  // the check.
  MakeZip(dir / "deeprow.xlsx", Package(Sheet("<row r=\"1048577\"><c><v>1</v></c></row>")));
  // The package has no shared strings, so index 99 and, below, index -1 are both out of range
  // against a count of 0.
  MakeZip(dir / "badsst.xlsx", Package(Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>")));
  MakeZip(dir / "negsst.xlsx", Package(Sheet("<row r=\"2\"><c r=\"C2\" t=\"s\"><v>-1</v></c></row>")));
  MakeZip(dir / "badxml.xlsx", Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</c></row>")));
  // The sheet holds no cells; only its dimension reaches column XFE, and that alone is refused.
  MakeZip(dir / "wide.xlsx", Package(std::string("<worksheet xmlns=\"") + kNs +
                                     "\"><dimension ref=\"A1:XFE3\"/><sheetData/></worksheet>"));
  // A directory named like a workbook has to be told apart from a missing file.
  fs::create_directory(dir / "folder.xlsx");

  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {"missing.xlsx", "Cannot open '%': file not found"},
      {"folder.xlsx", "Cannot open '%': it is a folder, not a file"},
      {"legacy.xls", "'%' is damaged: its compound-file structure cannot be read"},
      {"locked.xlsx", "'%' is password-protected (encrypted), which this version cannot read"},
      {"junk.xlsx", "'%' is not a workbook"},
      {"empty.xlsx", "'%' is empty, not a workbook"},
      {"nowb.xlsx", "'%' is not a workbook"},
      {"binary.xlsb", "'%' is damaged: the record header at byte 0 of the part 'xl/workbook.bin' is cut short"},
      {"open.ods", "'%' is damaged: it holds no sheet"},
      {"cut.xlsx", "'%' is damaged: its zip structure cannot be read"},
      {"bomb.xlsx", "'%' is damaged: the part 'xl/worksheets/sheet1.xml' inflates past a safe size (a zip bomb?)"},
      {"dtd.xlsx", "'%' is damaged: the part 'xl/worksheets/sheet1.xml' declares a DTD, which is refused"},
      {"widecell.xlsx",
       "'%' is damaged: the cell reference 'XFE1' is not valid (beyond XFD1048576?) in the sheet 'S'"},
      {"deeprow.xlsx", "'%' is damaged: row 1048577 lies beyond row 1048576 in the sheet 'S'"},
      {"badsst.xlsx", "'%' is damaged: cell A1 of the sheet 'S' refers to shared string 99, but there are 0"},
      {"negsst.xlsx", "'%' is damaged: cell C2 of the sheet 'S' refers to shared string -1, but there are 0"},
      {"badxml.xlsx",
       "'%' is damaged: the part 'xl/worksheets/sheet1.xml' is not well-formed XML (mismatched tag, line 1)"},
      {"wide.xlsx",
       "'%' is damaged: its dimension 'A1:XFE3' lies beyond XFD1048576 or is not a reference, in the sheet 'S'"},
  };
  Application app = Application::Create();
  // Each case must throw Error; the loop goes on either way so every file is checked in one run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir / c.file;
    std::string expected = c.message;
    // Every message holds exactly one '%', which is replaced by the full path the test opened.
    expected.replace(expected.find('%'), 1, path);
    try {
      app.Workbooks().Open(path);
      // ADD_FAILURE records the unexpected success without stopping the loop.
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  // None of the failed opens may leave a workbook in the collection.
  EXPECT_EQ(app.Workbooks().Count(), 0);
}

// Opens `path` expecting it to fail with `message` ('%' stands for the path).
void ExpectRefused(Application& app, const std::string& path, std::string message) {
  // Same placeholder rule as above: the first '%' becomes `path`, and the thrown text must then
  // match exactly.
  message.replace(message.find('%'), 1, path);
  try {
    app.Workbooks().Open(path);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Parts of a one-sheet package whose workbook names the styles and theme parts.
std::vector<std::pair<std::string, std::string>> WithStylesAndTheme(const std::string& styles,
                                                                    const std::string& theme) {
  // Starts from a one-sheet package whose A1 holds 1, so a version without damage can be opened
  // and read back.
  auto parts = Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
  // The rels are replaced as a whole so that rId2 and rId3 point at the styles and theme parts
  // that are added next.
  parts = WithPart(parts, "xl/_rels/workbook.xml.rels",
                   RelsXml(RelXml("rId1", "worksheet", "worksheets/sheet1.xml") +
                           RelXml("rId2", "styles", "styles.xml") + RelXml("rId3", "theme", "theme/theme1.xml")));
  parts = WithPart(parts, "xl/styles.xml", styles);
  return WithPart(parts, "xl/theme/theme1.xml", theme);
}

// Open must refuse bad row numbers, cell references, shared-string indexes and sheet targets, plus
// styles and theme parts that carry a DTD, are malformed or inflate too far. The same parts
// without damage must still open.
TEST(EngineOpen, DamagedReferencesAndCarriedPartsAreRefused) {
  TempDir dir;
  const std::string styles = std::string("<styleSheet xmlns=\"") + kNs +
                             "\"><cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs></styleSheet>";
  const std::string theme = "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"T\"/>";
  // A DTD declaring an external entity; it is prepended to the styles or theme part, and any DTD
  // there must be refused.
  const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>";
  // Row 1 is valid; the second row takes `r` verbatim, and its cell has no reference, so only the
  // row number is judged.
  auto row = [](const std::string& r) {
    return Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"" + r + "\"><c><v>2</v></c></row>"));
  };
  // `r` is placed inside the quotes unescaped, so a value such as A1" t="s also adds attributes to
  // the cell.
  auto cell = [](const std::string& r) { return Package(Sheet("<row r=\"1\"><c r=\"" + r + "\"><v>1</v></c></row>")); };
  // Two sheets S and T; T's target is the argument, so both can be made to name the same part.
  auto two_sheets = [](const std::string& second_target) {
    auto parts = WithPart(Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")), "xl/workbook.xml",
                          WorkbookXml("<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                      "<sheet name=\"T\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"));
    // Replacing the rels gives rId2 the chosen target while rId1 stays on sheet1.xml.
    return WithPart(parts, "xl/_rels/workbook.xml.rels",
                    RelsXml(RelXml("rId1", "worksheet", "worksheets/sheet1.xml") +
                            RelXml("rId2", "worksheet", second_target)));
  };
  std::string many;
  // 65,537 sheet entries, one past the 65,536 allowed. Every entry shares sheetId 1 and rId1, yet
  // the expected message reports only the count.
  for (int i = 1; i <= 65537; ++i) many += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"1\" r:id=\"rId1\"/>";
  struct Case {
    std::string file;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string message;
  } cases[] = {
      {"many-sheets.xlsx", WithPart(Package(Sheet("")), "xl/workbook.xml", WorkbookXml("<sheets>" + many + "</sheets>")),
       "'%' is too big to open: it has more than 65,536 sheets"},
      // Strings of an extension are not the workbook's.
      {"ext-strings.xlsx",
       WithPart(WithPart(cell("A1\" t=\"s"), "xl/_rels/workbook.xml.rels",
                         RelsXml(RelXml("rId1", "worksheet", "worksheets/sheet1.xml") +
                                 RelXml("rId2", "sharedStrings", "sharedStrings.xml"))),
                "xl/sharedStrings.xml",
                std::string("<sst xmlns=\"") + kNs + "\"><si><t>a</t></si><extLst><ext uri=\"{D}\" "
                "xmlns:o=\"urn:other\"><o:si><o:t>b</o:t></o:si></ext></extLst></sst>"),
       "'%' is damaged: cell A1 of the sheet 'S' refers to shared string 1, but there are 1"},
      {"row-letters.xlsx", row("abc"), "'%' is damaged: the row number 'abc' is not valid in the sheet 'S'"},
      {"row-tail.xlsx", row("6x"), "'%' is damaged: the row number '6x' is not valid in the sheet 'S'"},
      {"row-empty.xlsx", row(""), "'%' is damaged: the row number '' is not valid in the sheet 'S'"},
      {"row-zero.xlsx", row("0"), "'%' is damaged: the row number '0' is not valid in the sheet 'S'"},
      {"row-negative.xlsx", row("-3"), "'%' is damaged: the row number '-3' is not valid in the sheet 'S'"},
      {"row-huge.xlsx", row("99999999999999999999"),
       "'%' is damaged: row 99999999999999999999 lies beyond row 1048576 in the sheet 'S'"},
      {"row-past.xlsx", row("0001048577"), "'%' is damaged: row 0001048577 lies beyond row 1048576 in the sheet 'S'"},
      {"cell-letters.xlsx", cell("abc"),
       "'%' is damaged: the cell reference 'abc' is not valid (beyond XFD1048576?) in the sheet 'S'"},
      {"cell-zero.xlsx", cell("A0"),
       "'%' is damaged: the cell reference 'A0' is not valid (beyond XFD1048576?) in the sheet 'S'"},
      {"cell-huge.xlsx", cell("A99999999999999999999"),
       "'%' is damaged: the cell reference 'A99999999999999999999' is not valid (beyond XFD1048576?) in the sheet 'S'"},
      {"sheet-is-workbook.xlsx",
       WithPart(Package(Sheet("")), "xl/_rels/workbook.xml.rels",
                RelsXml(RelXml("rId1", "worksheet", "workbook.xml"))),
       "'%' is damaged: the part of the sheet 'S' is not a worksheet"},
      {"shared-part.xlsx", two_sheets("worksheets/sheet1.xml"),
       "'%' is damaged: the sheets 'S' and 'T' name the same part 'xl/worksheets/sheet1.xml'"},
      {"shared-part-other-spelling.xlsx", two_sheets("/xl/worksheets/../worksheets/SHEET1.xml"),
       "'%' is damaged: the sheets 'S' and 'T' name the same part 'xl/worksheets/SHEET1.xml'"},
      // Parts carried into every piece as they are pass the checks of the parts that are read.
      {"styles-dtd.xlsx", WithStylesAndTheme(dtd + styles, theme),
       "'%' is damaged: the part 'xl/styles.xml' declares a DTD, which is refused"},
      {"theme-dtd.xlsx", WithStylesAndTheme(styles, dtd + theme),
       "'%' is damaged: the part 'xl/theme/theme1.xml' declares a DTD, which is refused"},
      {"styles-broken.xlsx", WithStylesAndTheme(styles.substr(0, styles.size() - 5), theme),
       "'%' is damaged: the part 'xl/styles.xml' is not well-formed XML (unclosed token, line 1)"},
      {"theme-broken.xlsx", WithStylesAndTheme(styles, theme + "<b/>"),
       "'%' is damaged: the part 'xl/theme/theme1.xml' is not well-formed XML (junk after document element, line 1)"},
      {"styles-bomb.xlsx", WithStylesAndTheme(styles + std::string(20 << 20, ' '), theme),
       "'%' is damaged: the part 'xl/styles.xml' inflates past a safe size (a zip bomb?)"},
  };
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case writes its own zip, so a failure names a distinct file.
    MakeZip(dir / c.file, c.parts);
    ExpectRefused(app, dir / c.file, c.message);
  }
  // The same parts without the damage open.
  MakeZip(dir / "good.xlsx", WithStylesAndTheme(styles, theme));
  // The undamaged styles and theme open, and A1 reads "1".
  EXPECT_EQ(app.Workbooks().Open(dir / "good.xlsx").Sheets(1).Cells(1, 1).Text(), "1");
  // Leading zeros are allowed: "0002" is row 2, whereas "0001048577" above is judged by its value
  // and refused.
  MakeZip(dir / "padded-row.xlsx", row("0002"));
  EXPECT_EQ(app.Workbooks().Open(dir / "padded-row.xlsx").Sheets(1).Cells(2, 1).Text(), "2");
}

// A package of one worksheet per entry of `sheets` (sheetData contents),
// each padded after its sheetData by `pad` spaces.
std::vector<std::pair<std::string, std::string>> Sheets(const std::vector<std::string>& sheets, size_t pad = 0) {
  // Sheet n is named Sn with sheetId n and relationship rIdn, so sheet and part numbering line up.
  std::string list, rels;
  // pop_back drops Package's last part; the worksheet parts are appended here, and the workbook
  // and its rels are replaced below.
  auto parts = Package("");
  parts.pop_back();
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    list += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += RelXml("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
    // `pad` spaces after sheetData enlarge the inflated part without adding cells or rows.
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       std::string("<worksheet xmlns=\"") + kNs + "\"><sheetData>" + sheets[i] + "</sheetData>" +
                           std::string(pad, ' ') + "</worksheet>");
  }
  parts = WithPart(parts, "xl/workbook.xml", WorkbookXml("<sheets>" + list + "</sheets>"));
  return WithPart(parts, "xl/_rels/workbook.xml.rels", RelsXml(rels));
}

// `rows` rows of `cols` numbers each.
std::string Grid(int rows, int cols) {
  std::string out;
  for (int r = 1; r <= rows; ++r) {
    out += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < cols; ++c) out += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r) + "\"><v>1</v></c>";
    out += "</row>";
  }
  return out;
}

// WorkbookBounds holds, in order, the cell limit, the row limit and the inflated-byte limit, as
// the messages show. Two Grid(100, 4) sheets hold 800 cells, so a limit of 800 opens and 799
// refuses. The 120 empty formatted rows plus 100 rows give 220 rows, past 200.
TEST(EngineOpen, AWorkbookPastItsBoundsIsRefusedAsTooBig) {
  namespace detail = cleavora::engine::detail;
  TempDir dir;
  std::string formatted_rows;
  // These rows have a custom height but no cells; they still count toward the row limit.
  for (int r = 1; r <= 120; ++r) formatted_rows += "<row r=\"" + std::to_string(r) + "\" ht=\"20\" customHeight=\"1\"/>";
  struct Case {
    std::string file;
    detail::WorkbookBounds bounds;
    std::vector<std::pair<std::string, std::string>> parts;
    // With the pad, each sheet inflates to just over 1,000,000 bytes. Two sheets fit under 2u <<
    // 20 (2,097,152) but pass 2,000,000, and a limit of 1u << 20 is expected to be worded as 1
    // MiB.
    std::string message;  // "" when it opens
  } cases[] = {
      {"cells-at.xlsx", {800, 1000, 1u << 30}, Sheets({Grid(100, 4), Grid(100, 4)}), ""},
      {"cells-past.xlsx", {799, 1000, 1u << 30}, Sheets({Grid(100, 4), Grid(100, 4)}),
       "'%' is too big to open: its sheets hold more than 799 cells in all"},
      {"rows-past.xlsx", {1000, 200, 1u << 30}, Sheets({formatted_rows, Grid(100, 1)}),
       "'%' is too big to open: its sheets hold more than 200 rows in all"},
      {"bytes-at.xlsx", {1000, 1000, 2u << 20}, Sheets({Grid(10, 2), Grid(10, 2)}, 1000000), ""},
      {"bytes-past.xlsx", {1000, 1000, 2000000}, Sheets({Grid(10, 2), Grid(10, 2)}, 1000000),
       "'%' is too big to open: its sheets inflate past 2,000,000 bytes in all"},
      {"bytes-past-mib.xlsx", {1000, 1000, 1u << 20}, Sheets({Grid(10, 2), Grid(10, 2)}, 1000000),
       "'%' is too big to open: its sheets inflate past 1 MiB in all"},
  };
  Application app = Application::Create();
  // The halves counter is captured first, so the final check sees only splits made by this test.
  const uint64_t halves_before = detail::SheetSplitStats().halves;
  // Read in one pass and in two halves: the whole workbook counts either way.
  for (uint64_t floor : {uint64_t{8} << 20, uint64_t{0}}) {
    detail::SetSheetSplitFloor(floor, true);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file + (floor ? "" : " in halves"));
      MakeZip(dir / c.file, c.parts);
      // SetWorkbookBounds returns the bounds in force, which are restored after each case so a
      // small limit does not leak into the next.
      detail::WorkbookBounds normal = detail::SetWorkbookBounds(c.bounds);
      if (c.message.empty()) {
        // Closing the opened workbook keeps each successful case from accumulating in the
        // application.
        EXPECT_NO_THROW(app.Workbooks().Open(dir / c.file).Close());
      } else {
        ExpectRefused(app, dir / c.file, c.message);
      }
      detail::SetWorkbookBounds(normal);
    }
  }
  // Sets the floor back to the value the first pass used.
  detail::SetSheetSplitFloor(8u << 20);
  // Proves the zero floor really made the reader split at least one part.
  EXPECT_GT(detail::SheetSplitStats().halves, halves_before);
}

// `zip` with the entry `name` stated as compressed by `method`, with the
// general-purpose `flags` added, in its local header and central directory.
std::string WithMethod(std::string zip, const std::string& name, uint16_t method, uint16_t flags) {
  // Reads a little-endian 16-bit field, as zip headers store them.
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1]) << 8);
  };
  auto put16 = [&](size_t at, uint16_t v) {
    zip[at] = static_cast<char>(v & 0xFF);
    zip[at + 1] = static_cast<char>(v >> 8);
  };
  // Walks every central-directory header by its "PK\x01\x02" signature; stepping 4 past each match
  // resumes the search after it.
  for (size_t at = 0; (at = zip.find("PK\x01\x02", at)) != std::string::npos; at += 4) {
    // The file name starts at offset 46 and its length is at offset 28; entries with other names
    // are left untouched.
    if (zip.compare(at + 46, u16(at + 28), name) != 0) continue;
    // The local header's offset is a 32-bit field at 42, rebuilt from two 16-bit halves.
    const size_t local = static_cast<uint32_t>(u16(at + 42)) | static_cast<uint32_t>(u16(at + 44)) << 16;
    // Flags at 8 and method at 10 in the central record, then flags at 6 and method at 8 in the
    // local header, are changed together so both views of the entry agree. Flags are ORed in, so
    // existing bits stay set.
    put16(at + 8, u16(at + 8) | flags);
    put16(at + 10, method);
    put16(local + 6, u16(local + 6) | flags);
    put16(local + 8, method);
  }
  return zip;
}

// A part that is encrypted or compressed in a way this version cannot undo
// is named as such, not as damage.
TEST(EngineOpen, EncryptedOrUnreadablyCompressedPartsSaySo) {
  TempDir dir;
  // One plain zip is built once; each case rewrites only header fields of the sheet entry, leaving
  // its data and sizes as they were.
  MakeZip(dir / "plain.xlsx", Package(Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")));
  const std::string plain = ReadFile(dir / "plain.xlsx");
  const std::string sheet = "xl/worksheets/sheet1.xml";
  struct Case {
    const char* file;
    uint16_t method, flags;
    const char* message;
  } cases[] = {
      {"aes.xlsx", 99, 0, "'%' is encrypted, which this version cannot read"},
      {"aes-flag.xlsx", 99, 1, "'%' is encrypted, which this version cannot read"},
      {"flag.xlsx", 8, 1, "'%' is encrypted, which this version cannot read"},
      {"implode.xlsx", 6, 0, "'%' uses a compression method this version cannot read"},
      {"method97.xlsx", 97, 0, "'%' uses a compression method this version cannot read"},
  };
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    // In the flag case the method stays 8 and only bit 0 is set, so the encryption flag alone must
    // produce the encryption message.
    WriteFile(path, WithMethod(plain, sheet, c.method, c.flags));
    std::string expected = c.message;
    expected.replace(expected.find('%'), 1, path);
    try {
      app.Workbooks().Open(path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

// The content chooses the reader; a workbook's name only forbids reading
// text as a table.
TEST(EngineOpen, TheContentChoosesTheReaderNotTheName) {
  // A workbook under any name, even none, opens as a workbook. Text under a workbook or
  // spreadsheet extension is refused, and under any other name it is read as a table whose B2 is
  // "2".
  TempDir dir;
  const std::string workbook = ReadFile(Fixture("sheets.xlsx"));
  const std::string text = "a,b\n1,2\n";
  struct Case {
    std::string name;
    // A reference to one of the two locals above, so the loop can tell by address which content a
    // case holds.
    const std::string& content;
    std::string opens;  // B2 of the first sheet once open, or the message
  } cases[] = {
      {"data", workbook, "sheets 3"},
      {"wrong.xls", workbook, "sheets 3"},
      {"book.ODS", workbook, "sheets 3"},
      {"table.csv", text, "2"},
      {"table.TXT", text, "2"},
      {"table.prn", text, "2"},
      {"table.dat", text, "2"},
      {"table", text, "2"},
      {"Broken.xlsx", text, "'%' is not a workbook"},
      {"Broken.XLSM", text, "'%' is not a workbook"},
      {"broken.xls", text, "'%' is not a workbook"},
      {"broken.xlsb", text, "'%' is not a workbook"},
      {"broken.xlt", text, "'%' is not a workbook"},
      {"broken.xltx", text, "'%' is not a workbook"},
      {"broken.xlam", text, "'%' is not a workbook"},
      {"broken.ods", text, "'%' is not a workbook"},
      {"broken.ots", text, "'%' is not a workbook"},
  };
  Application app = Application::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    WriteFile(path, c.content);
    std::string got;
    try {
      Workbook wb = app.Workbooks().Open(path);
      // Workbook content is checked by sheet count (3 for the fixture); text content by the cell
      // B2 of the table it became.
      got = &c.content == &workbook ? "sheets " + std::to_string(wb.Worksheets().size())
                                    : wb.Sheets(1).Cells(2, 2).Text();
    } catch (const Error& e) {
      got = e.what();
      // The full path in the message is turned back into '%' so it can be compared with the case's
      // template.
      got.replace(got.find(path), path.size(), "%");
    }
    EXPECT_EQ(got, c.opens);
  }
}

// Saves to a missing folder or over a folder, and, when not root, into a read-only folder, must
// throw and leave no file. A good save must replace an existing file.
TEST(EngineSave, FailedSavesLeaveNothingBehindAndSayWhy) {
  TempDir dir;
  fs::create_directory(dir / "taken.xlsx");
  fs::create_directory(dir / "ro");
  Application app = Application::Create();
  // A new workbook with one value to save; the same workbook is reused for every attempt.
  Workbook wb = app.Workbooks().Add();
  wb.Sheets(1).Cells(1, 1).Value("x");
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir / "nope/p.xlsx", "Cannot save '%': the folder does not exist"},
      {dir / "nope/p.csv", "Cannot save '%': the folder does not exist"},
      {dir / "taken.xlsx", "Cannot save '%': a folder has that name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string expected = c.message;
    // The path is substituted into the message before the save, as with the open cases.
    expected.replace(expected.find('%'), 1, c.path);
    try {
      wb.SaveAs(c.path);
      ADD_FAILURE() << "saved";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  // Root ignores permission bits, so the read-only folder would not refuse the save; the check is
  // skipped then.
  if (geteuid() != 0) {  // root writes anywhere
    // The owner may list and enter the folder but not write to it, so both the xlsx and the csv
    // save must fail.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(wb.SaveAs(dir / "ro/p.xlsx"), Error);
    EXPECT_THROW(wb.SaveAs(dir / "ro/p.csv"), Error);
    // Write permission comes back before the emptiness check and the later cleanup of the folder.
    fs::permissions(dir / "ro", fs::perms::owner_all);
    // A refused save must not leave a temporary or partial file inside.
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
  }
  // Only the two folders made above remain: no failed save created a file or the missing "nope"
  // folder.
  EXPECT_EQ(dir.Count(), 2u);
  // A good save replaces an older file whole.
  WriteFile(dir / "old.xlsx", "old bytes");
  // "old bytes" is not a workbook, so reading "x" back shows the whole file was replaced.
  wb.SaveAs(dir / "old.xlsx");
  EXPECT_EQ(app.Workbooks().Open(dir / "old.xlsx").Sheets(1).Cells(1, 1).Text(), "x");
  // The replacement adds only old.xlsx itself, with no leftover file beside it.
  EXPECT_EQ(dir.Count(), 3u);
}

}  // namespace
