// A piece shows what the source showed: formulas that would compute
// something else keep their cached values, row heights and column widths come
// back as written, shared-string counts add up, and saves leave no stray file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "engine/automation.h"
#include "engine/save_file.h"
#include "engine_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// The <c> element of `ref` in a sheet part, "" when there is none.
std::string CellXml(const std::string& xml, const std::string& ref) {
  size_t at = xml.find("<c r=\"" + ref + "\"");
  if (at == std::string::npos) return "";
  size_t open_end = xml.find('>', at);
  if (xml[open_end - 1] == '/') return xml.substr(at, open_end + 1 - at);
  size_t end = xml.find("</c>", at);
  return xml.substr(at, end + 4 - at);
}

// The first element named `tag` ("<row ", "<col ") with its attributes.
std::string ElementXml(const std::string& xml, const std::string& tag) {
  size_t at = xml.find(tag);
  if (at == std::string::npos) return "";
  return xml.substr(at, xml.find('>', at) + 1 - at);
}

TEST(EngineCopy, FormulasStayOnlyWhereTheyComputeWhatTheSourceShowed) {
  TempDir dir;
  // A1:B10 hold r and 10r; the formulas sit in rows 1, 5 and 6.
  std::string data;
  for (int r = 1; r <= 10; ++r) {
    std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\"><v>" +
            std::to_string(10 * r) + "</v></c>";
    if (r == 1) data += "<c r=\"C1\"><f>$B$1</f><v>10</v></c>";
    if (r == 5)
      data += "<c r=\"C5\"><f>SUM(B1:B10)</f><v>550</v></c><c r=\"D5\"><f>A5*2</f><v>10</v></c>"
              "<c r=\"E5\"><f>$B$5</f><v>50</v></c><c r=\"F5\"><f>D5+1</f><v>11</v></c>";
    if (r == 6) data += "<c r=\"C6\"><f>SUM(A:A)</f><v>55</v></c><c r=\"D6\"><f>A6+B6</f><v>66</v></c>";
    data += "</row>";
  }
  MakeZip(dir / "src.xlsx", Package(Sheet(data)));

  struct Case {
    const char* range;  // copied to A1 of a new workbook
    std::vector<std::pair<const char*, const char*>> cells;
    bool recalculates;  // the piece still carries formulas
  } cases[] = {
      {"5:6",
       {{"C1", "<c r=\"C1\"><v>550</v></c>"},
        {"D1", "<c r=\"D1\"><f>A1*2</f><v>10</v></c>"},
        {"E1", "<c r=\"E1\"><v>50</v></c>"},
        {"C2", "<c r=\"C2\"><v>55</v></c>"},
        {"D2", "<c r=\"D2\"><f>A2+B2</f><v>66</v></c>"}},
       true},
      {"1:2", {{"C1", "<c r=\"C1\"><f>$B$1</f><v>10</v></c>"}}, true},
      {"D5:F6",
       {{"A1", "<c r=\"A1\"><v>10</v></c>"},
        {"B1", "<c r=\"B1\"><v>50</v></c>"},
        {"C1", "<c r=\"C1\"><f>A1+1</f><v>11</v></c>"}},
       true},
      {"C5:C6", {{"A1", "<c r=\"A1\"><v>550</v></c>"}, {"A2", "<c r=\"A2\"><v>55</v></c>"}}, false},
  };
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(dir / "src.xlsx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Workbook piece = app.Workbooks().Add();
    src.Sheets(1).Range(c.range).Copy(piece.Sheets(1).Cells(1, 1));
    std::string file = dir / "piece.xlsx";
    piece.SaveAs(file);
    piece.Close();
    std::string xml = ZipPart(file, "xl/worksheets/sheet1.xml");
    for (const auto& [ref, expected] : c.cells) EXPECT_EQ(CellXml(xml, ref), expected) << ref;
    bool full_calc = ZipPart(file, "xl/workbook.xml").find("fullCalcOnLoad=\"1\"") != std::string::npos;
    EXPECT_EQ(full_calc, c.recalculates);
  }
}

TEST(EngineCopy, RowHeightsAndColumnWidthsComeBackAsWrittenWithinTheirLimits) {
  TempDir dir;
  struct Case {
    const char* height;  // ht, with customHeight="1"
    const char* width;   // width, with customWidth="1"
    const char* row;     // the piece's <row> element
    const char* col;     // the piece's <col> element, "" for none
  } cases[] = {
      {"12.8", "8.43", "<row r=\"1\" ht=\"12.8\" customHeight=\"1\">",
       "<col min=\"1\" max=\"1\" width=\"8.43\" customWidth=\"1\"/>"},
      {"13.65", "300", "<row r=\"1\" ht=\"13.65\" customHeight=\"1\">",
       "<col min=\"1\" max=\"1\" width=\"255\" customWidth=\"1\"/>"},
      {"1e308", "1e308", "<row r=\"1\" ht=\"409.5\" customHeight=\"1\">",
       "<col min=\"1\" max=\"1\" width=\"255\" customWidth=\"1\"/>"},
      {"-2", "-1", "<row r=\"1\">", ""},
      {"NaN", "x", "<row r=\"1\">", ""},
  };
  Application app = Application::Create();
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    std::string name = "h" + std::to_string(++i);
    MakeZip(dir / (name + ".xlsx"),
            Package(std::string("<worksheet xmlns=\"") + kNs + "\"><cols><col min=\"1\" max=\"1\" width=\"" + c.width +
                    "\" customWidth=\"1\"/></cols><sheetData><row r=\"1\" ht=\"" + c.height +
                    "\" customHeight=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"));
    Workbook src = app.Workbooks().Open(dir / (name + ".xlsx"));
    Workbook piece = app.Workbooks().Add();
    src.Sheets(1).Range("1:1").Copy(piece.Sheets(1).Cells(1, 1));
    piece.SaveAs(dir / (name + "-piece.xlsx"));
    std::string xml = ZipPart(dir / (name + "-piece.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(ElementXml(xml, "<row "), c.row);
    EXPECT_EQ(ElementXml(xml, "<col "), c.col);
  }
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  EXPECT_EQ(RunPython("import openpyxl\nws = openpyxl.load_workbook('" + dir / "h1-piece.xlsx" +
                          "').active\nprint(ws.row_dimensions[1].height == 12.8, "
                          "ws.column_dimensions['A'].width == 8.43)\n",
                      dir),
            "True True\n");
}

TEST(EngineSave, SharedStringCountsCountCellsAndEntries) {
  TempDir dir;
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Add();
  wb.Sheets(1).Range("A1:A3").Value("same");
  wb.Sheets(1).Cells(1, 2).Value("other");
  wb.SaveAs(dir / "s.xlsx");
  std::string sst = ZipPart(dir / "s.xlsx", "xl/sharedStrings.xml");
  EXPECT_NE(sst.find("count=\"4\" uniqueCount=\"2\""), std::string::npos) << sst;
}

// Saves under way are known by their temporary files; none outlives a save,
// whether it went through or failed half-way.
TEST(EngineSave, NoTemporaryFileOutlivesASave) {
  TempDir dir;
  Application app = Application::Create();
  Workbook wb = app.Workbooks().Add();
  wb.Sheets(1).Range("A1:J200").Value("some text to fill the piece");
  for (const char* name : {"a.xlsx", "a.csv"}) {
    SCOPED_TRACE(name);
    wb.SaveAs(dir / name);
    EXPECT_EQ(detail::TemporaryFilesInFlight(), 0);
    EXPECT_THROW(wb.SaveAs(dir / (std::string("missing/") + name)), Error);
    EXPECT_EQ(detail::TemporaryFilesInFlight(), 0);
    // A file size limit makes the write itself fail after the temporary
    // file was made.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 256;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
      wb.SaveAs(dir / (std::string("big-") + name));
    } catch (const Error& e) {
      failed = std::string(e.what()).find("Cannot save") == 0;
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(detail::TemporaryFilesInFlight(), 0);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.csv", "a.xlsx"}));
}

// UTF-16 bytes of ASCII text, with the byte order mark.
std::string Utf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  for (char ch : ascii) out += big_endian ? std::string{'\0', ch} : std::string{ch, '\0'};
  return out;
}

TEST(EngineCsv, PiecesKeepTheEncodingOfTheirSource) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"latin1", "id,name\r\n1,J\xFCrgen\r\n"},
      {"cp1252", "a;\x80 5;\x93q\x94\n\x81;\xFF;x\n"},
      {"utf8", "a,\xC3\xA9\n"},
      {"utf8bom", "\xEF\xBB\xBF" "a,\xC3\xA9\n"},
      {"utf16le", Utf16("a,b\r\n\"x,y\",z\r\n", false) + std::string("\xE9\0\r\0\n\0", 6)},
      {"utf16be", Utf16("a\tb\nc\td\n", true)},
  };
  Application app = Application::Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir / (std::string(c.name) + ".csv");
    WriteFile(source, c.bytes);
    Workbook src = app.Workbooks().Open(source);
    Workbook piece = app.Workbooks().Add();
    src.Sheets(1).Range("1:100").Copy(piece.Sheets(1).Cells(1, 1));
    std::string file = dir / (std::string(c.name) + "-piece.csv");
    piece.SaveAs(file);
    EXPECT_EQ(ReadFile(file), c.bytes);
    piece.Close();
  }
  // Text Windows-1252 cannot hold turns the piece into UTF-8 with a byte
  // order mark rather than losing it.
  Workbook src = app.Workbooks().Open(dir / "latin1.csv");
  Workbook piece = app.Workbooks().Add();
  src.Sheets(1).Range("1:2").Copy(piece.Sheets(1).Cells(1, 1));
  piece.Sheets(1).Cells(1, 1).Value("\xCE\xA9");  // Greek capital omega
  piece.SaveAs(dir / "omega.csv");
  EXPECT_EQ(ReadFile(dir / "omega.csv"), "\xEF\xBB\xBF\xCE\xA9,name\r\n1,J\xC3\xBCrgen\r\n");
}

}  // namespace
