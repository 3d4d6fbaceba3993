// Builders of small binary workbooks for the engine tests: records with
// their variable-length headers, the fields inside them, and the package
// around a workbook, its sheets, shared strings and styles.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_util.h"
#include "xls/xls_test_util.h"

namespace xlsbtest {

using xlstest::F64;
using xlstest::U16;
using xlstest::U32;
using xlstest::U8;

// A record: type in one or two bytes, size in one to four, seven bits a byte.
inline std::string Rec(uint16_t type, const std::string& body) {
  std::string out;
  if (type < 0x80) {
    out += U8(static_cast<uint8_t>(type));
  } else {
    out += U8(static_cast<uint8_t>((type & 0x7F) | 0x80));
    out += U8(static_cast<uint8_t>(type >> 7));
  }
  uint32_t n = static_cast<uint32_t>(body.size());
  do {
    uint8_t b = n & 0x7F;
    n >>= 7;
    out += U8(n ? (b | 0x80) : b);
  } while (n);
  return out + body;
}

// XLWideString: a 32-bit count of UTF-16 units, then the units.
inline std::string Wide(const std::u16string& s) {
  std::string out = U32(static_cast<uint32_t>(s.size()));
  for (char16_t ch : s) out += U16(ch);
  return out;
}

// The head of every cell record: column and style.
inline std::string Cell(uint32_t col, uint32_t style) { return U32(col) + U32(style); }
// A row header: row, style, height in twips, flags; no column spans.
inline std::string RowHdr(uint32_t row, uint32_t height = 300, uint16_t flags = 0, uint32_t style = 0) {
  return Rec(0x0000, U32(row) + U32(style) + U16(static_cast<uint16_t>(height)) + U16(flags) + U8(0) + U32(0));
}
// A formula's tokens: none (the cell keeps its cached value).
inline std::string NoTokens() { return U16(0) + U32(0) + U32(0); }

struct SheetSpec {
  std::u16string name;
  std::string records;  // the sheet's records (between its begin and end, as written)
  uint32_t state = 0;   // 0 visible, 1 hidden, 2 very hidden
  bool chart = false;
};

// A color: automatic, or RGB.
inline std::string AutoColor() { return U8(0) + U8(0) + U16(0) + U32(0); }
inline std::string RgbColor(uint8_t r, uint8_t g, uint8_t b) { return U8(2 << 1 | 1) + U8(0) + U16(0) + U8(r) + U8(g) + U8(b) + U8(0xFF); }
inline std::string Font(const std::u16string& name, uint16_t twips, bool bold = false, bool italic = false,
                        const std::string& color = AutoColor()) {
  return Rec(0x002B, U16(twips) + U16(italic ? 2 : 0) + U16(bold ? 700 : 400) + U16(0) + U8(0) + U8(2) + U8(0) +
                         U8(0) + color + U8(0) + Wide(name));
}
inline std::string Fill(uint32_t pattern, const std::string& fg = AutoColor()) {
  return Rec(0x002D, U32(pattern) + fg + AutoColor() + U32(0) + F64(0) + F64(0) + F64(0) + F64(0) + F64(0) + U32(0));
}
// Sides top, bottom, left, right, diagonal.
inline std::string Border(uint8_t top = 0, uint8_t bottom = 0, uint8_t left = 0, uint8_t right = 0) {
  std::string out = U8(0);
  for (uint8_t s : {top, bottom, left, right, uint8_t(0)}) out += U8(s) + U8(0) + AutoColor();
  return Rec(0x002E, out);
}
inline std::string Xf(uint16_t parent, uint16_t fmt, uint16_t font = 0, uint16_t fill = 0, uint16_t border = 0,
                      uint16_t flags = 0x1000 | (2 << 3)) {
  return Rec(0x002F, U16(parent) + U16(fmt) + U16(font) + U16(fill) + U16(border) + U8(0) + U8(0) + U16(flags) +
                         U8(0x3F) + U8(0));
}

// styles.bin: one font, the two usual fills, one border, the Normal style
// XF, then cell XFs: 0 General, 1 "0.00", 2 a date, 3 the custom "#,##0.000".
inline std::string DefaultStyles(const std::string& more_cell_xfs = "", const std::string& fonts = "",
                                 const std::string& fills = "", const std::string& borders = "") {
  std::string s = Rec(0x0116, "");  // begin style sheet
  s += Rec(0x0267, U32(1)) + Rec(0x002C, U16(164) + Wide(u"#,##0.000")) + Rec(0x0268, "");
  s += Rec(0x0263, U32(1)) + Font(u"Calibri", 220) + fonts + Rec(0x0264, "");
  s += Rec(0x025B, U32(2)) + Fill(0) + Fill(17) + fills + Rec(0x025C, "");
  s += Rec(0x0265, U32(1)) + Border() + borders + Rec(0x0266, "");
  s += Rec(0x0272, U32(1)) + Xf(0xFFFF, 0) + Rec(0x0273, "");
  s += Rec(0x0269, U32(4)) + Xf(0, 0) + Xf(0, 2) + Xf(0, 14) + Xf(0, 164) + more_cell_xfs + Rec(0x026A, "");
  s += Rec(0x026B, U32(1)) + Rec(0x0030, U32(0) + U16(1) + U8(0) + U8(0xFF) + Wide(u"Normal")) + Rec(0x026C, "");
  return s + Rec(0x0117, "");
}

// sharedStrings.bin holding `strings`.
inline std::string SharedStrings(const std::vector<std::u16string>& strings) {
  std::string s = Rec(0x009F, U32(static_cast<uint32_t>(strings.size())) + U32(static_cast<uint32_t>(strings.size())));
  for (const auto& t : strings) s += Rec(0x0013, U8(0) + Wide(t));
  return s + Rec(0x00A0, "");
}

// A worksheet part around `data` (the records inside the sheet data), with
// `before` ahead of the sheet data (format info, columns) and `after` past it (merges).
inline std::string SheetPart(const std::string& data, const std::string& before = "", const std::string& after = "") {
  return Rec(0x0081, "") + before + Rec(0x0091, "") + data + Rec(0x0092, "") + after + Rec(0x0082, "");
}

// The parts of a package of `sheets`; `sst` and `styles` are left out when empty.
inline std::vector<std::pair<std::string, std::string>> Package(const std::vector<SheetSpec>& sheets,
                                                                const std::string& styles = DefaultStyles(),
                                                                const std::string& sst = "",
                                                                uint32_t flags = 0, uint32_t active_tab = 0) {
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string wb = Rec(0x0083, "") + Rec(0x0099, U32(flags) + U32(0) + Wide(u"")) + Rec(0x0087, "") +
                   Rec(0x009E, U32(0) + U32(0) + U32(100) + U32(100) + U32(600) + U32(0) + U32(active_tab) + U8(0x38)) +
                   Rec(0x0088, "") + Rec(0x008F, "");
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    std::u16string id = u"rId" + std::u16string(n.begin(), n.end());
    wb += Rec(0x009C, U32(sheets[i].state) + U32(static_cast<uint32_t>(i + 1)) + Wide(id) + Wide(sheets[i].name));
    std::string target = sheets[i].chart ? "chartsheets/sheet" + n + ".bin" : "worksheets/sheet" + n + ".bin";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns + (sheets[i].chart ? "chartsheet" : "worksheet") +
            "\" Target=\"" + target + "\"/>";
    parts.emplace_back("xl/" + target, sheets[i].records);
  }
  wb += Rec(0x0090, "") + Rec(0x0084, "");
  if (!styles.empty()) {
    rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_ns + "styles\" Target=\"styles.bin\"/>";
    parts.emplace_back("xl/styles.bin", styles);
  }
  if (!sst.empty()) {
    rels += "<Relationship Id=\"rIdT\" Type=\"" + rel_ns + "sharedStrings\" Target=\"sharedStrings.bin\"/>";
    parts.emplace_back("xl/sharedStrings.bin", sst);
  }
  rels += "</Relationships>";
  parts.emplace_back("xl/workbook.bin", wb);
  parts.emplace_back("xl/_rels/workbook.bin.rels", rels);
  parts.emplace_back("_rels/.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "officeDocument\" Target=\"xl/workbook.bin\"/>"
                     "</Relationships>");
  parts.emplace_back("[Content_Types].xml",
                     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "</Types>");
  return parts;
}

// A sheet "Formats" with a styled cell (bold italic 14pt red Times, solid green fill,
// thin/medium/dashed/double borders, centred wrapped text), a "0.00" number, a
// tall row, a hidden row, a wide and a hidden column, and a merged area.
inline std::vector<std::pair<std::string, std::string>> FormatsPackage() {
  std::string styles =
      DefaultStyles(Xf(0, 0, 1, 2, 1, 0x1000 | 2 | 0x40), Font(u"Times New Roman", 280, true, true, RgbColor(0xFF, 0, 0)),
                    Fill(1, RgbColor(0, 0x80, 0)), Border(3, 6, 1, 2));
  std::string data = RowHdr(0) + Rec(0x0006, Cell(0, 4) + Wide(u"styled")) + Rec(0x0005, Cell(1, 1) + F64(2.5)) +
                     RowHdr(1, 600, 0x2000) + Rec(0x0005, Cell(0, 0) + F64(1)) + RowHdr(7, 300, 0x1000) +
                     Rec(0x0005, Cell(0, 0) + F64(8));
  std::string before = Rec(0x01E5, U32(0xFFFFFFFF) + U16(8) + U16(300) + U16(0) + U8(0) + U8(0)) +
                       Rec(0x0186, "") + Rec(0x003C, U32(0) + U32(0) + U32(20 * 256) + U32(0) + U16(2)) +
                       Rec(0x003C, U32(3) + U32(3) + U32(9 * 256) + U32(0) + U16(3)) + Rec(0x0187, "");
  std::string after = Rec(0x00B1, U32(1)) + Rec(0x00B0, U32(4) + U32(5) + U32(0) + U32(1)) + Rec(0x00B2, "");
  return Package({{u"Formats", SheetPart(data, before, after)}}, styles);
}

// What python3-openpyxl reads of the formats of FormatsPackage() in an xlsx at `xlsx`.
inline std::string FormatsReport(const std::string& xlsx, const enginetest::TempDir& dir) {
  return enginetest::RunPython(
      "import openpyxl\n"
      "wb = openpyxl.load_workbook('" + xlsx + "')\n"
      "ws = wb['Formats']\n"
      "c = ws['A1']\n"
      "f = c.font\n"
      "print(f.name, f.sz, f.b, f.i, f.color.rgb)\n"
      "print(c.fill.patternType, c.fill.fgColor.rgb, c.border.left.style, c.border.right.style,"
      " c.border.top.style, c.border.bottom.style)\n"
      "print(c.alignment.horizontal, c.alignment.wrap_text, ws['B1'].number_format)\n"
      "print(ws.column_dimensions['A'].width, ws.column_dimensions['D'].hidden, ws.row_dimensions[2].height,"
      " ws.row_dimensions[8].hidden)\n"
      "print([str(m) for m in ws.merged_cells.ranges])\n",
      dir);
}
inline constexpr char kFormatsReport[] =
    "Times New Roman 14.0 True True FFFF0000\n"
    "solid FF008000 thin medium dashed double\n"
    "center True 0.00\n"
    "20.0 True 30.0 True\n"
    "['A5:B6']\n";

}  // namespace xlsbtest
