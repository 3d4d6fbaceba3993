// A tall sheet is measured first and its rows read again in a window while
// pieces are made; a piece of many rows holds them only when written. The
// pieces must be those of a sheet read whole: every split here runs twice,
// with every sheet read in a window (the floors lowered to nothing) and with
// none, and every part of every piece must be the same bytes, as must the
// reports.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/row_stream.h"
#include "../support/package_parts.h"
#include "split/split.h"
#include "split_test_support.h"

namespace cleavora {
namespace {

using testing::ScriptedHost;
namespace fs = std::filesystem;
namespace detail = engine::detail;

// Every part of a package, by name; a file of text as one part named "".
std::map<std::string, std::string> Parts(const fs::path& path) {
  std::map<std::string, std::string> out;
  for (auto& [name, bytes] : testing::PackageParts(path.string())) out[name] = std::move(bytes);
  if (out.empty()) {
    std::ifstream in(path, std::ios::binary);
    out[""] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// A package written part by part.
void WritePackage(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, bytes] : parts) {
    zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), s, 0), 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>)";
const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const char* kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Tall" sheetId="1" r:id="rId1"/><sheet name="Second" sheetId="2" r:id="rId2"/></sheets></workbook>)";
const char* kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
const char* kSharedStrings =
    R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2"><si><t>shared one</t></si><si><r><rPr><b/></rPr><t>bold</t></r><r><t> rest</t></r></si></sst>)";

// A sheet of `rows` rows with what a window must carry across its seams:
// inline strings (a pool index each, used again once rows go), shared
// strings, a shared formula whose master lies far above its children,
// array formulas, formula text results, errors, row heights, hidden and
// styled rows, rows with no cells, gaps, merges across band seams.
std::string TallSheet(int rows, const std::string& tag) {
  std::string x =
      R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:F1"/><cols><col min="2" max="3" width="20" customWidth="1"/></cols><sheetData>)";
  for (int r = 1; r <= rows; ++r) {
    if (r % 11 == 5) continue;  // a gap
    const std::string n = std::to_string(r);
    x += "<row r=\"" + n + "\"";
    if (r % 7 == 0) x += R"( ht="30" customHeight="1")";
    if (r % 13 == 0) x += R"( hidden="1")";
    x += ">";
    if (r % 17 == 3) {  // a row with attributes alone
      x += "</row>";
      continue;
    }
    x += "<c r=\"A" + n + "\"><v>" + std::to_string(r * 3) + "</v></c>";
    x += "<c r=\"B" + n + "\" t=\"inlineStr\"><is><t>" + tag + " line " + n + "</t></is></c>";
    x += "<c r=\"C" + n + "\" t=\"s\"><v>" + std::to_string(r % 2) + "</v></c>";
    if (r == 1) {
      x += R"(<c r="D1"><f t="shared" ref="D1:D400" si="0">A1*2</f><v>6</v></c>)";
    } else if (r <= 400) {
      x += "<c r=\"D" + n + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(r * 6) + "</v></c>";
    }
    if (r % 9 == 2) x += "<c r=\"E" + n + "\" t=\"str\"><f>B" + n + "&amp;\"!\"</f><v>" + tag + " line " + n + "!</v></c>";
    if (r % 19 == 4) x += "<c r=\"F" + n + "\" t=\"e\"><v>#N/A</v></c>";
    if (r == 30) x += R"(<c r="G30"><f t="array" ref="G30:G31">A30:A31*2</f><v>180</v></c>)";
    if (r == 31) x += R"(<c r="G31"><v>186</v></c>)";
    x += "</row>";
  }
  x += R"(</sheetData><mergeCells count="2"><mergeCell ref="H2:H9"/><mergeCell ref="I20:J20"/></mergeCells></worksheet>)";
  return x;
}

class WindowTest : public testing::ScratchTest {
 protected:
  void TearDown() override { detail::SetStreamFloors(detail::StreamFloors{}); }

  struct Outcome {
    std::map<std::string, std::map<std::string, std::string>> pieces;  // by file name
    std::vector<std::string> reports;
  };

  Outcome Run(const fs::path& source, const std::function<void(SplitHost&, const std::string&)>& split,
              const detail::StreamFloors& floors, const std::string& label) {
    detail::SetStreamFloors(floors);
    const fs::path out = Out() / label;
    fs::create_directories(out);
    ScriptedHost host(out.string());
    split(host, source.string());
    Outcome o;
    o.reports = host.reports;
    for (const auto& entry : fs::directory_iterator(out)) o.pieces[entry.path().filename()] = Parts(entry.path());
    return o;
  }

  void ExpectSamePieces(const fs::path& source, const std::function<void(SplitHost&, const std::string&)>& split,
                        const std::string& what, size_t min_pieces = 1) {
    const Outcome whole = Run(source, split, {UINT64_MAX, UINT64_MAX, INT32_MAX}, "whole");
    ASSERT_GE(whole.pieces.size(), min_pieces) << what;
    // Rows pasted from the window at once, and rows a piece gathers when written.
    for (const int32_t deferred : {INT32_MAX, 1}) {
      const std::string how = what + (deferred == 1 ? " (deferred)" : " (window)");
      const Outcome window = Run(source, split, {0, 0, deferred, 16}, deferred == 1 ? "deferred" : "window");
      EXPECT_EQ(window.reports, whole.reports) << how;
      ASSERT_EQ(window.pieces.size(), whole.pieces.size()) << how;
      for (const auto& [name, parts] : whole.pieces) {
        const auto& other = window.pieces.at(name);
        ASSERT_EQ(other.size(), parts.size()) << how << ": " << name;
        for (const auto& [part, bytes] : parts) EXPECT_TRUE(other.at(part) == bytes) << how << ": " << name << " " << part;
      }
    }
  }

  fs::path MakeTall(int rows) {
    const fs::path path = Src() / "tall.xlsx";
    WritePackage(path, {{"[Content_Types].xml", kContentTypes},
                        {"_rels/.rels", kRootRels},
                        {"xl/workbook.xml", kWorkbook},
                        {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                        {"xl/sharedStrings.xml", kSharedStrings},
                        {"xl/worksheets/sheet1.xml", TallSheet(rows, "first")},
                        {"xl/worksheets/sheet2.xml", TallSheet(rows / 3, "second")}});
    return path;
  }
};

TEST_F(WindowTest, RowSplitsOfATallSheetGiveThePiecesOfOneReadWhole) {
  const fs::path tall = MakeTall(500);
  struct Case {
    const char* what;
    std::function<void(SplitHost&, const std::string&)> split;
  };
  const std::vector<Case> cases = {
      {"every 7 rows", [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 7); }},
      {"every 100 rows", [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 100); }},
      {"one piece per sheet", [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 1048576); }},
      {"heading and 40 rows",
       [](SplitHost& h, const std::string& p) { SplitFileByRowWithHeaderCount(h, p, 40, 2); }},
      // Anything but whole rows reads the sheet whole.
      {"every 2 columns", [](SplitHost& h, const std::string& p) { SplitFileByColumnCount(h, p, 2); }},
      {"blocks", [](SplitHost& h, const std::string& p) { SplitFileByEveryXRowYCol(h, p, 150, 4); }},
      {"by value", [](SplitHost& h, const std::string& p) { SplitFileByValueOf(h, p, "A", 1); }},
      {"sheets", [](SplitHost& h, const std::string& p) { SplitFileBySheet(h, p); }},
  };
  for (const Case& c : cases) ExpectSamePieces(tall, c.split, c.what, 2);
}

TEST_F(WindowTest, DelimitedTextSplitsTheSameInAWindow) {
  // Records with line breaks, quotes and delimiters inside, empty lines,
  // lines of fewer fields, in UTF-8 with a byte order mark and in UTF-16.
  std::string text = "\xEF\xBB\xBFid;name;note\r\n";
  for (int r = 1; r <= 300; ++r) {
    text += std::to_string(r) + ";n\xC3\xA9" + std::to_string(r % 13);
    if (r % 7 == 0) text += ";\"two\r\nlines; \"\"quoted\"\"\"";
    if (r % 11 == 0) text += "\r\n";
    text += "\r\n";
  }
  const fs::path utf8 = Src() / "records.csv";
  std::ofstream(utf8, std::ios::binary) << text;
  std::string wide = "\xFF\xFE";
  for (unsigned char c : std::string("a,b\n1,\"x\ny\"\n2,z\n3,w\n4,v\n5,u\n6,t\n"))
    wide += std::string(1, static_cast<char>(c)) + std::string(1, '\0');
  const fs::path utf16 = Src() / "wide.txt";
  std::ofstream(utf16, std::ios::binary) << wide;
  // Windows-1252: a byte no UTF-8 text has, far from the start.
  std::string latin = "name,price\n";
  for (int r = 1; r <= 40; ++r) latin += "item " + std::to_string(r) + ",3\n";
  latin += "caf\xE9,4\n";
  const fs::path cp1252 = Src() / "latin.csv";
  std::ofstream(cp1252, std::ios::binary) << latin;
  const detail::WindowCounts before = detail::WindowStats();
  for (const fs::path& source : {utf8, utf16, cp1252}) {
    const std::string name = source.filename();
    ExpectSamePieces(source, [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 3); }, name, 2);
    ExpectSamePieces(source, [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 1048576); },
                     name + " whole");
    ExpectSamePieces(source, [](SplitHost& h, const std::string& p) { SplitFileByRowWithHeaderCount(h, p, 2, 1); },
                     name + " heading", 2);
    ExpectSamePieces(source, [](SplitHost& h, const std::string& p) { SplitFileByColumnCount(h, p, 1); },
                     name + " columns", 2);
    fs::remove_all(Out());
    fs::create_directories(Out());
  }
  EXPECT_GT(detail::WindowStats().windows, before.windows);
}

TEST_F(WindowTest, WorkbooksFromOtherWritersSplitTheSameInAWindow) {
  for (const char* name : {"formulas.xlsx", "rich.xlsx", "styled.xlsx", "comments.xlsx", "extras.xlsx",
                           "sheets.xlsx", "strict_prefixed.xlsx", "date1904.xlsx"}) {
    const fs::path source = Src() / name;
    fs::copy_file(fs::path(CLEAVORA_ENGINE_FIXTURES) / name, source, fs::copy_options::overwrite_existing);
    ExpectSamePieces(source, [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 3); }, name);
    ExpectSamePieces(source, [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 1048576); },
                     std::string(name) + " whole");
    fs::remove_all(Out());
    fs::create_directories(Out());
  }
}

TEST_F(WindowTest, NeverCalculatedWorkbooksAreReadWholeAndComputed) {
  // Values to compute may come from rows a window has let go.
  const fs::path source = Src() / "never.xlsx";
  fs::copy_file(fs::path(CLEAVORA_SPLIT_FIXTURES) / "never_calculated.xlsx", source);
  ExpectSamePieces(source, [](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 2); }, "never");
}

TEST_F(WindowTest, ASourceChangedAfterOpeningIsReportedNotMisread) {
  const fs::path tall = MakeTall(60);
  for (const int32_t deferred : {INT32_MAX, 1}) {
    detail::SetStreamFloors(detail::StreamFloors{0, 0, deferred});
    engine::Application app = engine::Application::Create();
    engine::Workbook book = app.Workbooks().Open(tall.string());
    fs::last_write_time(tall, fs::last_write_time(tall) + std::chrono::seconds(5));
    engine::Workbook piece = app.Workbooks().Add();
    try {
      // Rows copied at once are read at the copy; deferred ones when saved.
      book.Sheets(1).Range("1:10").Copy(piece.Sheets(1).Range("1:1"));
      piece.SaveAs((Out() / "piece.xlsx").string());
      FAIL() << "no error";
    } catch (const engine::Error& e) {
      EXPECT_NE(std::string(e.what()).find("has changed since it was opened"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(Out() / "piece.xlsx"));
  }
}

TEST_F(WindowTest, ClosingASourceStopsItsWindowMidway) {
  const fs::path tall = MakeTall(400);
  detail::SetStreamFloors(detail::StreamFloors{0, 0, INT32_MAX});
  for (const bool quit : {false, true}) {
    engine::Application app = engine::Application::Create();
    engine::Workbook book = app.Workbooks().Open(tall.string());
    engine::Workbook piece = app.Workbooks().Add();
    // The window stops after row 20 and waits there for more.
    book.Sheets(1).Range("1:20").Copy(piece.Sheets(1).Range("1:1"));
    piece.SaveAs((Out() / "first.xlsx").string());
    if (quit) {
      app.Quit();
    } else {
      book.Close();
      piece.Close();
    }
    EXPECT_TRUE(fs::exists(Out() / "first.xlsx"));
  }
  // A piece whose rows are still to be gathered cannot outlive its source.
  detail::SetStreamFloors(detail::StreamFloors{0, 0, 1});
  engine::Application app = engine::Application::Create();
  engine::Workbook book = app.Workbooks().Open(tall.string());
  engine::Workbook piece = app.Workbooks().Add();
  book.Sheets(1).Range("1:300").Copy(piece.Sheets(1).Range("1:1"));
  book.Close();
  try {
    piece.SaveAs((Out() / "orphan.xlsx").string());
    ADD_FAILURE() << "saved";
  } catch (const engine::Error& e) {
    EXPECT_NE(std::string(e.what()).find("has been closed"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(Out() / "orphan.xlsx"));
}

TEST_F(WindowTest, RowSplitsReadEachSheetInAWindowAndOthersReadItWhole) {
  const fs::path tall = MakeTall(300);
  detail::SetStreamFloors(detail::StreamFloors{0, 0, 1});
  auto run = [&](const std::function<void(SplitHost&, const std::string&)>& split) {
    const detail::WindowCounts before = detail::WindowStats();
    ScriptedHost host(Out().string());
    split(host, tall.string());
    EXPECT_TRUE(host.reports.empty());
    const detail::WindowCounts after = detail::WindowStats();
    return detail::WindowCounts{after.measured - before.measured, after.windows - before.windows,
                                after.whole - before.whole};
  };
  detail::WindowCounts rows = run([](SplitHost& h, const std::string& p) { SplitFileByRowCount(h, p, 50); });
  EXPECT_EQ(rows.measured, 2u);
  EXPECT_EQ(rows.windows, 2u);
  EXPECT_EQ(rows.whole, 0u);
  detail::WindowCounts heading =
      run([](SplitHost& h, const std::string& p) { SplitFileByRowWithHeaderCount(h, p, 30, 3); });
  EXPECT_EQ(heading.windows, 2u);
  EXPECT_EQ(heading.whole, 0u);
  detail::WindowCounts columns = run([](SplitHost& h, const std::string& p) { SplitFileByColumnCount(h, p, 3); });
  EXPECT_EQ(columns.windows, 0u);
  EXPECT_EQ(columns.whole, 2u);
}

}  // namespace
}  // namespace cleavora
