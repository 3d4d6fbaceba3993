// Decoding binary workbook formula tokens into A1 text.
#include "engine/xlsb/formula_bin.h"

#include <cmath>
#include <vector>

#include "engine/model.h"
#include "engine/xls/biff.h"
#include "engine/xls/formula_tokens.h"
#include "engine/xml_text.h"

namespace cleavora::engine::xlsb {

namespace {

const char* ErrorLiteral(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return nullptr;
  }
}

constexpr uint32_t kLastRow = static_cast<uint32_t>(kMaxRows) - 1;
constexpr uint32_t kLastCol = static_cast<uint32_t>(kMaxColumns) - 1;

struct Loc {
  uint32_t r = 0, c = 0;
  bool row_rel = false, col_rel = false;
};

struct Decoder {
  std::string_view t;
  size_t pos = 0;
  uint32_t row, col;
  std::vector<std::string> stack;

  bool Has(size_t n) const { return n <= t.size() - pos; }
  uint16_t Take16() {
    uint16_t v = xls::U16(t.data() + pos);
    pos += 2;
    return v;
  }
  uint32_t Take32() {
    uint32_t v = xls::U32(t.data() + pos);
    pos += 4;
    return v;
  }

  // A row and a column word: 14 bits of column, then the relative flags.
  // Relative parts of shared formulas (`offsets`) are signed distances from the cell.
  bool Resolve(uint32_t r, uint16_t cw, bool offsets, Loc& out) const {
    out.row_rel = cw & 0x8000;
    out.col_rel = cw & 0x4000;
    uint32_t c = cw & 0x3FFF;
    if (offsets) {
      if (out.row_rel) r = static_cast<uint32_t>((static_cast<int64_t>(row) + static_cast<int32_t>(r)) & 0xFFFFF);
      if (out.col_rel) c = static_cast<uint32_t>((static_cast<int32_t>(col) + (static_cast<int16_t>(c << 2) >> 2)) & 0x3FFF);
    }
    if (r > kLastRow || c > kLastCol) return false;
    out.r = r;
    out.c = c;
    return true;
  }

  static std::string Name(const Loc& l, bool with_row, bool with_col) {
    std::string s;
    if (with_col) {
      if (!l.col_rel) s.push_back('$');
      s += detail::ColumnName(static_cast<int32_t>(l.c) + 1);
    }
    if (with_row) {
      if (!l.row_rel) s.push_back('$');
      s += std::to_string(l.r + 1);
    }
    return s;
  }

  bool Cell(std::string& out, bool offsets) {
    if (!Has(6)) return false;
    uint32_t r = Take32();
    uint16_t cw = Take16();
    Loc l;
    if (!Resolve(r, cw, offsets, l)) return false;
    out = Name(l, true, true);
    return true;
  }

  bool Area(std::string& out, bool offsets) {
    if (!Has(12)) return false;
    uint32_t r1 = Take32(), r2 = Take32();
    uint16_t c1 = Take16(), c2 = Take16();
    Loc a, b;
    if (!Resolve(r1, c1, offsets, a) || !Resolve(r2, c2, offsets, b)) return false;
    // Whole columns and whole rows are written as a package writes them.
    if (a.r == 0 && b.r == kLastRow && !a.row_rel && !b.row_rel)
      out = Name(a, false, true) + ":" + Name(b, false, true);
    else if (a.c == 0 && b.c == kLastCol && !a.col_rel && !b.col_rel)
      out = Name(a, true, false) + ":" + Name(b, true, false);
    else
      out = Name(a, true, true) + ":" + Name(b, true, true);
    return true;
  }

  bool Binary(const char* op) {
    if (stack.size() < 2) return false;
    std::string b = std::move(stack.back());
    stack.pop_back();
    stack.back() += op;
    stack.back() += b;
    return true;
  }

  bool Call(const char* name, size_t n) {
    if (stack.size() < n) return false;
    std::string s = name;
    s.push_back('(');
    for (size_t i = stack.size() - n; i < stack.size(); ++i) {
      if (i > stack.size() - n) s.push_back(',');
      s += stack[i];
    }
    s.push_back(')');
    stack.resize(stack.size() - n);
    stack.push_back(std::move(s));
    return true;
  }

  std::optional<std::string> Run() {
    while (pos < t.size()) {
      uint8_t ptg = static_cast<uint8_t>(t[pos++]);
      uint8_t base = ptg >= 0x20 ? static_cast<uint8_t>((ptg & 0x1F) | 0x20) : ptg;
      if (ptg >= 0x80) return std::nullopt;
      static const char* const kBinary[] = {"+", "-", "*", "/", "^", "&", "<", "<=", "=", ">=", ">", "<>", " ", ",", ":"};
      if (ptg >= 0x03 && ptg <= 0x11) {
        if (!Binary(kBinary[ptg - 0x03])) return std::nullopt;
        continue;
      }
      std::string ref;
      switch (base) {
        case 0x12: case 0x13:
          if (stack.empty()) return std::nullopt;
          stack.back().insert(0, ptg == 0x12 ? "+" : "-");
          break;
        case 0x14:
          if (stack.empty()) return std::nullopt;
          stack.back() += "%";
          break;
        case 0x15:
          if (stack.empty()) return std::nullopt;
          stack.back() = "(" + stack.back() + ")";
          break;
        case 0x16: stack.emplace_back(); break;
        case 0x17: {  // a string: a 16-bit count of UTF-16 units
          if (!Has(2)) return std::nullopt;
          uint16_t cch = Take16();
          if (!Has(2ull * cch)) return std::nullopt;
          std::vector<uint16_t> units(cch);
          for (size_t i = 0; i < cch; ++i) units[i] = xls::U16(t.data() + pos + 2 * i);
          pos += 2ull * cch;
          std::string q = "\"";
          for (char ch : xls::Utf8(units)) {
            if (ch == '"') q += "\"\"";
            else q.push_back(ch);
          }
          stack.push_back(q + "\"");
          break;
        }
        case 0x19: {  // attributes: control flow and spacing, except SUM of one argument
          if (!Has(3)) return std::nullopt;
          uint8_t kind = static_cast<uint8_t>(t[pos++]);
          uint16_t data = Take16();
          if (kind & 0x04) {  // CHOOSE's jump table
            size_t skip = (static_cast<size_t>(data) + 1) * 2;
            if (!Has(skip)) return std::nullopt;
            pos += skip;
          }
          if (kind & 0x10) {
            if (!Call("SUM", 1)) return std::nullopt;
          }
          break;
        }
        case 0x1C: {
          if (!Has(1)) return std::nullopt;
          const char* e = ErrorLiteral(static_cast<uint8_t>(t[pos++]));
          if (!e) return std::nullopt;
          stack.emplace_back(e);
          break;
        }
        case 0x1D:
          if (!Has(1)) return std::nullopt;
          stack.emplace_back(t[pos++] ? "TRUE" : "FALSE");
          break;
        case 0x1E:
          if (!Has(2)) return std::nullopt;
          stack.push_back(std::to_string(Take16()));
          break;
        case 0x1F: {
          if (!Has(8)) return std::nullopt;
          double d = xls::F64(t.data() + pos);
          pos += 8;
          if (!std::isfinite(d)) return std::nullopt;
          std::string s;
          detail::AppendDouble(s, d);
          stack.push_back(std::move(s));
          break;
        }
        case 0x21: case 0x22: {
          size_t n;
          uint16_t index;
          if (base == 0x21) {
            if (!Has(2)) return std::nullopt;
            index = Take16();
            xls::FunctionInfo f = xls::BuiltinFunction(index);
            if (!f.name || f.args < 0) return std::nullopt;
            n = static_cast<size_t>(f.args);
          } else {
            if (!Has(3)) return std::nullopt;
            n = static_cast<uint8_t>(t[pos++]) & 0x7F;
            uint16_t tab = Take16();
            if (tab & 0x8000) return std::nullopt;  // a command-equivalent function
            index = tab;
          }
          xls::FunctionInfo f = xls::BuiltinFunction(index);
          if (!f.name) return std::nullopt;
          if (!Call(f.name, n)) return std::nullopt;
          break;
        }
        case 0x24:
          if (!Cell(ref, false)) return std::nullopt;
          stack.push_back(ref);
          break;
        case 0x25:
          if (!Area(ref, false)) return std::nullopt;
          stack.push_back(ref);
          break;
        case 0x2C:
          if (!Cell(ref, true)) return std::nullopt;
          stack.push_back(ref);
          break;
        case 0x2D:
          if (!Area(ref, true)) return std::nullopt;
          stack.push_back(ref);
          break;
        case 0x26: case 0x27: case 0x28:  // the subexpression that follows gives the value
          if (!Has(6)) return std::nullopt;
          pos += 6;
          break;
        case 0x29:
          if (!Has(2)) return std::nullopt;
          pos += 2;
          break;
        case 0x2A:
          if (!Has(6)) return std::nullopt;
          pos += 6;
          stack.emplace_back("#REF!");
          break;
        case 0x2B:
          if (!Has(12)) return std::nullopt;
          pos += 12;
          stack.emplace_back("#REF!");
          break;
        default:
          return std::nullopt;  // names, other sheets, arrays, tables, and what is unknown
      }
      if (stack.size() > 10000) return std::nullopt;
    }
    if (stack.size() != 1 || stack.back().empty()) return std::nullopt;
    return std::move(stack.back());
  }
};

}  // namespace

std::optional<std::string> DecodeFormula(std::string_view rgce, uint32_t row, uint32_t col) {
  Decoder d{rgce, 0, row, col, {}};
  return d.Run();
}

}  // namespace cleavora::engine::xlsb
