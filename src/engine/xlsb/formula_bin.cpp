// Decoding binary workbook formula tokens into A1 text.
#include "engine/a1.h"
#include "engine/xlsb/formula_bin.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/model.h"
#include "engine/xls/biff.h"
#include "engine/xls/formula_tokens.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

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
      s += ColumnLetters(static_cast<int32_t>(l.c) + 1);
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

namespace cleavora::engine::xlsb {

namespace {

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// Built-in function numbers by name.
const std::unordered_map<std::string, uint16_t>& FunctionNumbers() {
  static const std::unordered_map<std::string, uint16_t> map = [] {
    std::unordered_map<std::string, uint16_t> m;
    for (uint16_t i = 0; i < 1024; ++i)
      if (const char* name = xls::BuiltinFunction(i).name) m.emplace(name, i);
    return m;
  }();
  return map;
}

// A recursive-descent reader of formula text that writes tokens in the
// order they are evaluated. Every method answers false when the text holds
// something it does not encode.
class Encoder {
 public:
  explicit Encoder(std::string_view t) : t_(t) {}

  std::optional<std::string> Run() {
    if (!Comparison()) return std::nullopt;
    Spaces();
    if (p_ != t_.size() || out_.empty()) return std::nullopt;
    return std::move(out_);
  }

 private:
  void Spaces() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  bool Eat(std::string_view s) {
    Spaces();
    if (t_.substr(p_, s.size()) != s) return false;
    p_ += s.size();
    return true;
  }
  bool Deep() { return ++depth_ > 200; }

  bool Comparison() {
    if (!Concat()) return false;
    for (;;) {
      uint8_t op;
      if (Eat("<>")) op = 0x0E;
      else if (Eat("<=")) op = 0x0A;
      else if (Eat(">=")) op = 0x0C;
      else if (Eat("<")) op = 0x09;
      else if (Eat(">")) op = 0x0D;
      else if (Eat("=")) op = 0x0B;
      else return true;
      if (!Concat()) return false;
      out_.push_back(static_cast<char>(op));
    }
  }
  bool Concat() {
    if (!Additive()) return false;
    while (Eat("&")) {
      if (!Additive()) return false;
      out_.push_back(0x08);
    }
    return true;
  }
  bool Additive() {
    if (!Multiplicative()) return false;
    for (;;) {
      uint8_t op;
      if (Eat("+")) op = 0x03;
      else if (Eat("-")) op = 0x04;
      else return true;
      if (!Multiplicative()) return false;
      out_.push_back(static_cast<char>(op));
    }
  }
  bool Multiplicative() {
    if (!Power()) return false;
    for (;;) {
      uint8_t op;
      if (Eat("*")) op = 0x05;
      else if (Eat("/")) op = 0x06;
      else return true;
      if (!Power()) return false;
      out_.push_back(static_cast<char>(op));
    }
  }
  bool Power() {
    if (!Unary()) return false;
    while (Eat("^")) {
      if (!Unary()) return false;
      out_.push_back(0x07);
    }
    return true;
  }
  bool Unary() {
    if (Deep()) return false;
    bool ok;
    if (Eat("-")) {
      ok = Unary();
      if (ok) out_.push_back(0x13);
    } else if (Eat("+")) {
      ok = Unary();
      if (ok) out_.push_back(0x12);
    } else {
      ok = Percent();
    }
    --depth_;
    return ok;
  }
  bool Percent() {
    if (!Primary()) return false;
    while (Eat("%")) out_.push_back(0x14);
    return true;
  }

  bool Primary() {
    Spaces();
    if (p_ >= t_.size()) return false;
    char ch = t_[p_];
    if (ch == '(') {
      ++p_;
      if (Deep() || !Comparison() || !Eat(")")) return false;
      --depth_;
      out_.push_back(0x15);
      return true;
    }
    if (ch == '"') return String();
    if (ch == '#') return ErrorLiteral();
    if ((ch >= '0' && ch <= '9') || ch == '.') {
      // A number, or a range of whole rows ("3:5").
      size_t save = p_;
      if (Reference()) return true;
      p_ = save;
      return Number();
    }
    return Word();
  }

  bool String() {
    ++p_;
    std::vector<uint16_t> units;
    std::string text;
    for (;;) {
      if (p_ >= t_.size()) return false;
      if (t_[p_] == '"') {
        if (p_ + 1 < t_.size() && t_[p_ + 1] == '"') {
          text.push_back('"');
          p_ += 2;
          continue;
        }
        ++p_;
        break;
      }
      text.push_back(t_[p_++]);
    }
    // UTF-8 to UTF-16.
    for (size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      uint32_t cp;
      size_t n;
      if (c < 0x80) cp = c, n = 1;
      else if ((c >> 5) == 6 && i + 1 < text.size()) cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3F), n = 2;
      else if ((c >> 4) == 14 && i + 2 < text.size())
        cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3F), n = 3;
      else if ((c >> 3) == 30 && i + 3 < text.size())
        cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3F), n = 4;
      else return false;
      i += n;
      if (cp >= 0x10000) {
        cp -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        units.push_back(static_cast<uint16_t>(cp));
      }
    }
    if (units.size() > 255) return false;
    out_.push_back(0x17);
    Put16(out_, static_cast<uint16_t>(units.size()));
    for (uint16_t u : units) Put16(out_, u);
    return true;
  }

  bool ErrorLiteral() {
    static const std::pair<const char*, uint8_t> kErrors[] = {{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F},
                                                              {"#REF!", 0x17},  {"#NAME?", 0x1D},  {"#NUM!", 0x24},
                                                              {"#N/A", 0x2A}};
    for (const auto& [text, code] : kErrors) {
      if (t_.substr(p_, std::strlen(text)) == text) {
        p_ += std::strlen(text);
        out_.push_back(0x1C);
        out_.push_back(static_cast<char>(code));
        return true;
      }
    }
    return false;
  }

  bool Number() {
    size_t start = p_;
    while (p_ < t_.size() && ((t_[p_] >= '0' && t_[p_] <= '9') || t_[p_] == '.')) ++p_;
    if (p_ < t_.size() && (t_[p_] == 'E' || t_[p_] == 'e')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    }
    std::string s(t_.substr(start, p_ - start));
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(d)) return false;
    if (d == std::floor(d) && d >= 0 && d <= 65535) {
      out_.push_back(0x1E);
      Put16(out_, static_cast<uint16_t>(d));
      return true;
    }
    out_.push_back(0x1F);
    char buf[8];
    std::memcpy(buf, &d, 8);
    out_.append(buf, 8);
    return true;
  }

  // One end of a reference: [$]column[$]row, [$]column alone or [$]row alone.
  struct End {
    int32_t row = -1, col = -1;
    bool row_abs = false, col_abs = false;
  };
  bool ReadEnd(End& e) {
    size_t p = p_;
    bool abs = p < t_.size() && t_[p] == '$';
    if (abs) ++p;
    int32_t col = 0;
    size_t letters = 0;
    while (p < t_.size() && letters < 4 && ((t_[p] >= 'A' && t_[p] <= 'Z') || (t_[p] >= 'a' && t_[p] <= 'z'))) {
      col = col * 26 + (std::toupper(static_cast<unsigned char>(t_[p])) - 'A' + 1);
      ++p;
      ++letters;
    }
    if (letters) {
      e.col = col - 1;
      e.col_abs = abs;
      abs = p < t_.size() && t_[p] == '$';
      if (abs) ++p;
    }
    int64_t row = 0;
    size_t digits = 0;
    while (p < t_.size() && digits < 8 && t_[p] >= '0' && t_[p] <= '9') {
      row = row * 10 + (t_[p] - '0');
      ++p;
      ++digits;
    }
    if (digits) {
      if (row < 1 || row > kMaxRows) return false;
      e.row = static_cast<int32_t>(row - 1);
      e.row_abs = abs;
    } else if (abs) {
      return false;  // a "$" with nothing after it
    }
    if (!letters && !digits) return false;
    if (letters && e.col >= kMaxColumns) return false;
    // A name, a function or another sheet goes on with more characters.
    if (p < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p])) || t_[p] == '_' || t_[p] == '.' ||
                          t_[p] == '!' || t_[p] == '(' || t_[p] == '$'))
      return false;
    p_ = p;
    return true;
  }
  static uint16_t ColWord(const End& e) {
    return static_cast<uint16_t>(e.col | (e.col_abs ? 0 : 0x4000) | (e.row_abs ? 0 : 0x8000));
  }
  bool Reference() {
    End a;
    if (!ReadEnd(a)) return false;
    size_t save = p_;
    End b;
    if (p_ < t_.size() && t_[p_] == ':') {
      ++p_;
      if (!ReadEnd(b)) {
        p_ = save;
        b = End{};
      }
    }
    const bool area = b.row >= 0 || b.col >= 0;
    if (!area) {
      if (a.row < 0 || a.col < 0) return false;
      out_.push_back(0x24);
      Put32(out_, static_cast<uint32_t>(a.row));
      Put16(out_, ColWord(a));
      return true;
    }
    if ((a.row < 0) != (b.row < 0) || (a.col < 0) != (b.col < 0)) return false;
    if (a.row < 0) {  // whole columns: rows from the first to the last, fixed
      a.row = 0, b.row = kMaxRows - 1;
      a.row_abs = b.row_abs = true;
    } else if (a.col < 0) {  // whole rows
      a.col = 0, b.col = kMaxColumns - 1;
      a.col_abs = b.col_abs = true;
    }
    out_.push_back(0x25);
    Put32(out_, static_cast<uint32_t>(a.row));
    Put32(out_, static_cast<uint32_t>(b.row));
    Put16(out_, ColWord(a));
    Put16(out_, ColWord(b));
    return true;
  }

  bool Word() {
    size_t save = p_;
    if (Reference()) return true;
    p_ = save;
    size_t start = p_;
    while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '.' || t_[p_] == '_')) ++p_;
    std::string word(t_.substr(start, p_ - start));
    if (word.empty()) return false;
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (p_ < t_.size() && t_[p_] == '(') {
      ++p_;
      return Call(word);
    }
    if (word == "TRUE" || word == "FALSE") {
      out_.push_back(0x1D);
      out_.push_back(word == "TRUE" ? 1 : 0);
      return true;
    }
    return false;  // a defined name
  }

  bool Call(const std::string& name) {
    auto it = FunctionNumbers().find(name);
    if (it == FunctionNumbers().end()) return false;
    xls::FunctionInfo f = xls::BuiltinFunction(it->second);
    if (Deep()) return false;
    size_t args = 0;
    Spaces();
    if (p_ < t_.size() && t_[p_] == ')') {
      ++p_;
    } else {
      for (;;) {
        Spaces();
        if (p_ < t_.size() && (t_[p_] == ',' || t_[p_] == ')')) {
          out_.push_back(0x16);  // a missing argument
        } else if (!Comparison()) {
          return false;
        }
        ++args;
        if (Eat(",")) continue;
        if (Eat(")")) break;
        return false;
      }
    }
    --depth_;
    if (args > 255) return false;
    if (f.args >= 0) {
      if (args != static_cast<size_t>(f.args)) return false;
      out_.push_back(0x41);
      Put16(out_, it->second);
    } else {
      out_.push_back(0x42);
      out_.push_back(static_cast<char>(args));
      Put16(out_, it->second);
    }
    return true;
  }

  std::string_view t_;
  size_t p_ = 0;
  int depth_ = 0;
  std::string out_;
};

}  // namespace

std::optional<std::string> EncodeFormula(std::string_view text) {
  if (text.size() > 8192) return std::nullopt;
  return Encoder(text).Run();
}

}  // namespace cleavora::engine::xlsb
