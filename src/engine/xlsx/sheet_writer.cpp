// The sheet part of one worksheet. Plain cells, the bulk of every part, are
// written straight into room reserved for them (PutCell); everything else
// goes through the XML writer.
#include "engine/xlsx/sheet_writer.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/a1.h"
#include "engine/row_stream.h"
#include "engine/sheet_extras.h"
#include "engine/value_entry.h"
#include "engine/xlsx/comments.h"
#include "engine/xlsx/deflate.h"
#include "engine/xlsx/extras.h"
#include "engine/xlsx/sheet_package.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::detail {

namespace {

bool IsFormatPrAttribute(const std::string& n) {
  static const char* known[] = {"baseColWidth", "defaultColWidth", "defaultRowHeight", "customHeight", "zeroHeight",
                                "thickTop", "thickBottom", "outlineLevelRow", "outlineLevelCol"};
  for (const char* k : known)
    if (n == k) return true;
  return false;
}

// Room for one cell written by PutCell: <c r="XFD1048576" s="4294967295"
// t="b"><v>-2.2250738585072014e-308</v></c> and a little more.
constexpr size_t kCellRoom = 80;

// The same text as std::to_chars(double) (shortest round trip), taking the
// integer path for integral values where that text is the plain digits.
inline char* PutDouble(char* p, double v) {
  if (v > -9007199254740992.0 && v < 9007199254740992.0) {
    auto n = static_cast<int64_t>(v);
    if (static_cast<double>(n) == v && (n != 0 || !std::signbit(v))) {
      char* end = std::to_chars(p, p + 24, n).ptr;
      // to_chars picks the exponent form when it is shorter ("1e+05").
      const char* digits = p + (n < 0);
      int k = static_cast<int>(end - digits), t = 0;
      while (t < k - 1 && end[-1 - t] == '0') ++t;
      int sig = k - t;
      if (k <= sig + (sig > 1 ? 1 : 0) + 4) return end;
    }
  }
  return std::to_chars(p, p + 32, v).ptr;
}

inline char* PutText(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

inline char* PutUint(char* p, uint32_t v) { return std::to_chars(p, p + 10, v).ptr; }

class SheetWriter {
 public:
  SheetWriter(const Book& book, const Sheet& sheet, SheetPartsShared& shared, StreamDeflater* stream,
              FileDeflater* to)
      : book_(book), sheet_(sheet), shared_(shared), stream_(stream), to_(to) {}

  void Write(std::string& out, bool selected) {
    // Room for every plain cell, so that the part is never moved while it
    // grows; pages not written to cost nothing. A part handed on in blocks
    // needs room for one block and a row.
    if (to_) out.reserve(FileDeflater::kBlock + (64u << 10));
    else
      out.reserve(std::min<size_t>(4096 + sheet_.rows.size() * 128 + StoredCells(sheet_) * kCellRoom, size_t{1} << 30));
    XmlWriter x(out);
    x.Raw(kXmlDecl).Start("worksheet").RawAttr("xmlns", kMainNs).RawAttr("xmlns:r", kRelNs).Close();
    AppendCarriedSheetPr(out, sheet_);
    const Rect extent = CellExtent(sheet_);
    x.Start("dimension").RawAttr("ref", extent.r1 ? RectName(extent) : std::string("A1")).End();
    if (!AppendCarriedViews(out, sheet_, selected)) {
      x.Raw("<sheetViews>").Start("sheetView").Flag("tabSelected", selected).RawAttr("workbookViewId", "0").End();
      x.Raw("</sheetViews>");
    }
    WriteFormat(x);
    WriteColumns(x);
    x.Raw("<sheetData>");
    for (const Row& r : sheet_.rows) {
      WriteRow(out, r);
      HandOn(out);
    }
    if (sheet_.deferred) WriteDeferredRows(out);
    x.Raw("</sheetData>");
    AppendCarriedAfterData(out, sheet_);
    WriteMerges(x);
    AppendSheetExtras(out, sheet_.extras.get());
    AppendCarriedBreaks(out, sheet_);
    AppendCarriedDrawing(out, sheet_, CarriedFirstRel(sheet_));
    AppendLegacyDrawing(out, sheet_);
    AppendCarriedTables(out, sheet_, CarriedFirstRel(sheet_));
    x.EndTag("worksheet");
    if (stream_) stream_->Hand(out, handed_, true);
    if (to_) to_->Hand(out);
  }

 private:
  // Hands the part's filled blocks on, when it is handed on while written.
  void HandOn(std::string& out) {
    if (stream_) {
      if (out.size() - handed_ >= StreamDeflater::kBlock) stream_->Hand(out, handed_, false);
    } else if (to_ && out.size() >= FileDeflater::kBlock) {
      to_->Hand(out);
    }
  }

  // Rows the sheet stands for without holding them, a batch at a time.
  void WriteDeferredRows(std::string& out) {
    std::vector<Row> rows;
    std::unordered_map<uint64_t, Formula> formulas;
    while (sheet_.deferred->Next(rows, formulas)) {
      // The batch's strings have just joined the pool.
      if (shared_.sst_map.size() < book_.strings.Size()) shared_.sst_map.resize(book_.strings.Size(), -1);
      formulas_ = &formulas;
      for (const Row& r : rows) {
        WriteRow(out, r);
        HandOn(out);
      }
    }
    formulas_ = &sheet_.formulas;
  }

  uint32_t Style(uint32_t s) const { return s < shared_.style_limit ? s : 0; }

  uint32_t SharedIndex(uint32_t pool_index) {
    ++shared_.sst_refs;
    int32_t& m = shared_.sst_map[pool_index];
    if (m < 0) {
      m = static_cast<int32_t>(shared_.sst_order.size());
      shared_.sst_order.push_back(pool_index);
    }
    return static_cast<uint32_t>(m);
  }

  void WriteFormat(XmlWriter& x) {
    bool has_row_height = false;
    x.Start("sheetFormatPr");
    for (const auto& [k, v] : sheet_.format_pr) {
      if (!IsFormatPrAttribute(k)) continue;
      if (k == "defaultRowHeight") has_row_height = true;
      x.Attr(k, v);
    }
    if (!has_row_height) x.RawAttr("defaultRowHeight", "15");
    x.End();
  }

  void WriteColumns(XmlWriter& x) {
    if (sheet_.cols.empty()) return;
    x.Raw("<cols>");
    for (const ColumnInfo& c : sheet_.cols) {
      x.Start("col").Attr("min", c.min).Attr("max", c.max);
      if (c.has_width) x.DoubleAttr("width", c.width);
      if (c.style) x.Attr("style", Style(c.style));
      x.Flag("hidden", c.hidden).Flag("bestFit", c.best_fit).Flag("customWidth", c.custom_width && c.has_width);
      if (c.outline) x.Attr("outlineLevel", c.outline);
      x.Flag("collapsed", c.collapsed).End();
    }
    x.EndTag("cols");
  }

  void WriteMerges(XmlWriter& x) {
    if (sheet_.merges.empty()) return;
    x.Start("mergeCells").Attr("count", static_cast<uint64_t>(sheet_.merges.size())).Close();
    for (const Rect& m : sheet_.merges) x.Start("mergeCell").RawAttr("ref", RectName(m)).End();
    x.EndTag("mergeCells");
  }

  void WriteRow(std::string& out, const Row& r) {
    XmlWriter x(out);
    x.Start("row").Attr("r", r.r);
    if ((r.flags & kRowCustomFormat) && r.style) x.Attr("s", Style(r.style)).RawAttr("customFormat", "1");
    if (r.flags & kRowHasHeight) x.DoubleAttr("ht", r.height);
    x.Flag("hidden", r.flags & kRowHidden);
    x.Flag("customHeight", (r.flags & kRowCustomHeight) && (r.flags & kRowHasHeight));
    if (r.outline) x.Attr("outlineLevel", r.outline);
    x.Flag("collapsed", r.flags & kRowCollapsed);
    if (r.cells.empty()) {
      x.End();
      return;
    }
    x.Close();
    // Plain cells are written straight into room made for them; cells with
    // a formula, an error or a delimited-text field take WriteCell.
    char row_text[12];
    size_t row_len = static_cast<size_t>(std::to_chars(row_text, row_text + sizeof row_text, r.r).ptr - row_text);
    size_t n = r.cells.size();
    auto room = [&](size_t cells) {
      size_t at = out.size();
      out.resize(at + cells * kCellRoom + 8);
      return out.data() + at;
    };
    char* p = room(n);
    for (size_t i = 0; i < n; ++i) {
      const Cell& c = r.cells[i];
      if ((c.flags & kCellHasFormula) || c.type == CellType::Error || c.type == CellType::Field) {
        out.resize(static_cast<size_t>(p - out.data()));
        WriteCell(x, r.r, c);
        p = room(n - i);
        continue;
      }
      p = PutCell(p, row_text, row_len, c);
    }
    p = PutText(p, "</row>");
    out.resize(static_cast<size_t>(p - out.data()));
  }

  // A cell without a formula: blank, number, boolean or shared string.
  char* PutCell(char* p, const char* row_text, size_t row_len, const Cell& c) {
    p = PutText(p, "<c r=\"");
    p = PutColumnLetters(p, c.col);
    std::memcpy(p, row_text, row_len);
    p += row_len;
    *p++ = '"';
    if (c.style) {
      p = PutText(p, " s=\"");
      p = PutUint(p, Style(c.style));
      *p++ = '"';
    }
    switch (c.type) {
      case CellType::Number:
        p = PutText(p, "><v>");
        p = PutDouble(p, c.number);
        break;
      case CellType::String:
        p = PutText(p, " t=\"s\"><v>");
        p = PutUint(p, SharedIndex(c.index));
        break;
      case CellType::Boolean:
        p = PutText(p, c.number != 0 ? " t=\"b\"><v>1" : " t=\"b\"><v>0");
        break;
      default:
        return PutText(p, "/>");
    }
    return PutText(p, "</v></c>");
  }

  // The formula written for a cell, or null.
  const Formula* FormulaOf(int32_t row, const Cell& c) const {
    if (!(c.flags & kCellHasFormula)) return nullptr;
    auto it = formulas_->find(CellKey(row, c.col));
    if (it != formulas_->end() && !it->second.text.empty() && it->second.kind != FormulaKind::SharedChild)
      return &it->second;
    return nullptr;
  }

  // A cell with a formula, an error or a delimited-text field.
  void WriteCell(XmlWriter& x, int32_t row, const Cell& c) {
    char letters[4];
    x.Start("c").NumberedAttr("r", std::string_view(letters, static_cast<size_t>(PutColumnLetters(letters, c.col) - letters)),
                              row);
    if (c.style) x.Attr("s", Style(c.style));
    const Formula* f = FormulaOf(row, c);
    if (f) shared_.has_formulas = true;
    switch (c.type) {
      case CellType::Blank:
        if (!f) {
          x.End();
          return;
        }
        x.Close();
        break;
      case CellType::Number: x.Close(); break;
      case CellType::Boolean: x.RawAttr("t", "b").Close(); break;
      case CellType::Error: x.RawAttr("t", "e").Close(); break;
      case CellType::String: x.RawAttr("t", f ? "str" : "s").Close(); break;
      case CellType::Field: return WriteField(x, c);
    }
    if (f) {
      x.Start("f");
      if (f->kind == FormulaKind::Array) x.RawAttr("t", "array").RawAttr("ref", RectName(f->ref));
      x.Close().PlainText(f->text).EndTag("f");
    }
    switch (c.type) {
      case CellType::Blank: break;
      case CellType::Number: x.Raw("<v>").Double(c.number).EndTag("v"); break;
      case CellType::Boolean: x.Raw(c.number != 0 ? "<v>1</v>" : "<v>0</v>"); break;
      case CellType::Error: x.Raw("<v>").PlainText(book_.strings.Text(c.index)).EndTag("v"); break;
      case CellType::String:
        x.Raw("<v>");
        if (f) x.Text(book_.strings.Text(c.index));
        else x.Int(SharedIndex(c.index));
        x.EndTag("v");
        break;
      case CellType::Field: break;
    }
    x.EndTag("c");
  }

  // A field of delimited text: a number when it reads as one, else a shared
  // string. Its start tag is written up to the style.
  void WriteField(XmlWriter& x, const Cell& c) {
    EnteredValue ev = InterpretEnteredText(book_.strings.Text(c.index));
    if (ev.kind == EnteredValue::Kind::Number) {
      x.Close().Raw("<v>").Double(ev.number).Raw("</v></c>");
      return;
    }
    x.RawAttr("t", "s").Close().Raw("<v>").Int(SharedIndex(c.index)).Raw("</v></c>");
  }

  const Book& book_;
  const Sheet& sheet_;
  SheetPartsShared& shared_;
  StreamDeflater* stream_;  // takes the part's blocks as they fill
  FileDeflater* to_;        // takes the part a block at a time
  size_t handed_ = 0;
  // The formulas of the rows being written: the sheet's, or a batch's.
  const std::unordered_map<uint64_t, Formula>* formulas_ = &sheet_.formulas;
};

}  // namespace

size_t StoredCells(const Sheet& sheet) {
  size_t cells = 0;
  for (const Row& r : sheet.rows) cells += r.cells.size();
  return cells;
}

SheetPartsShared::SheetPartsShared(const Book& book)
    : sst_map(book.strings.Size(), -1),
      style_limit(book.styles->xf_codes.empty() ? 1 : static_cast<uint32_t>(book.styles->xf_codes.size())) {}

namespace {
std::atomic<size_t> g_streamed_part_cells{1'000'000};
}  // namespace

size_t SetStreamedPartCells(size_t cells) { return g_streamed_part_cells.exchange(cells); }
size_t StreamedPartCells() { return g_streamed_part_cells.load(); }

void WriteSheetPart(const Book& book, const Sheet& sheet, bool selected, SheetPartsShared& shared,
                    StreamDeflater* stream, std::string& out) {
  SheetWriter(book, sheet, shared, stream, nullptr).Write(out, selected);
}

void WriteSheetPartTo(const Book& book, const Sheet& sheet, bool selected, SheetPartsShared& shared,
                      FileDeflater& to) {
  std::string out;
  SheetWriter(book, sheet, shared, nullptr, &to).Write(out, selected);
}

}  // namespace cleavora::engine::detail
