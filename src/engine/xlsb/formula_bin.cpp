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
#include "engine/xls/token_decoder.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xlsb {

namespace {

// The last 0-based row and column the model holds: Resolve rejects references past them, and Area
// compares range ends with them to spot whole rows and columns.
constexpr uint32_t kLastRow = static_cast<uint32_t>(kMaxRows) - 1;
constexpr uint32_t kLastCol = static_cast<uint32_t>(kMaxColumns) - 1;

struct Loc {
  uint32_t r = 0, c = 0;
  bool row_rel = false, col_rel = false;
};

// Supplies the binary-workbook forms of references, strings and function words to
// xls::TokenDecoder, whose Run walks the tokens; `row` and `col` are the formula's own cell, from
// which shared-formula offsets count.
struct Decoder : xls::TokenDecoder<Decoder> {
  Decoder(std::string_view tokens, uint32_t r, uint32_t c) : TokenDecoder(tokens), row(r), col(c) {}

  static constexpr bool kHighTokens = false;
  uint32_t row, col;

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
    // With offsets, a relative row is a signed 32-bit distance from the cell's row, wrapped to 20
    // bits, and a relative column is the low 14 bits sign-extended (shifted up 2 into an int16,
    // then back) and wrapped to 14 bits: at row 10, column 5, a row of 0xFFFFFFFF gives 9 and a
    // column part of 0x3FFF gives 4.
    if (offsets) {
      if (out.row_rel) r = static_cast<uint32_t>((static_cast<int64_t>(row) + static_cast<int32_t>(r)) & 0xFFFFF);
      if (out.col_rel) c = static_cast<uint32_t>((static_cast<int32_t>(col) + (static_cast<int16_t>(c << 2) >> 2)) & 0x3FFF);
    }
    if (r > kLastRow || c > kLastCol) return false;
    out.r = r;
    out.c = c;
    return true;
  }

  // Writes "$" before each absolute part; clearing `with_row` or `with_col` drops that part, for
  // whole-column or whole-row ranges. Row 4, column 0, with the row relative and the column
  // absolute, gives "$A5".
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

  // 12 bytes: both rows first, then both column words, not two row-and-column pairs.
  bool Area(std::string& out, bool offsets) {
    if (!Has(12)) return false;
    uint32_t r1 = Take32(), r2 = Take32();
    uint16_t c1 = Take16(), c2 = Take16();
    Loc a, b;
    // Rows 0 to kLastRow that are both absolute drop the rows, and columns 0 to kLastCol that are
    // both absolute drop the columns: every row fixed, with columns 0 to 2 relative, gives "A:C".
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

  // A 16-bit count of UTF-16 units, then the units.
  bool String(std::string& text) {
    // The count is checked, then 2 bytes per unit (widened before multiplying), so a count of 3
    // needs 6 bytes left.
    if (!Has(2)) return false;
    uint16_t cch = Take16();
    if (!Has(2ull * cch)) return false;
    std::vector<uint16_t> units(cch);
    for (size_t i = 0; i < cch; ++i) units[i] = xls::U16(t.data() + pos + 2 * i);
    pos += 2ull * cch;
    text = xls::Utf8(units);
    return true;
  }

  // The high bit marks a command-equivalent function, which is not decoded.
  static bool FunctionIndex(uint16_t word, uint16_t& index) {
    if (word & 0x8000) return false;
    index = word;
    return true;
  }
  static size_t RefSize() { return 6; }
  static size_t AreaSize() { return 12; }
};

}  // namespace

std::optional<std::string> DecodeFormula(std::string_view rgce, uint32_t row, uint32_t col) {
  Decoder d{rgce, row, col};
  return d.Run();
}

}  // namespace cleavora::engine::xlsb

namespace cleavora::engine::xlsb {

namespace {

// Low byte first: Put16(0x1234) appends 0x34, 0x12; Put32 writes its low 16 bits first in the same
// way.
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
  // Built once on first use from indices 0 to 1023 whose table entry has a name; when two indices
  // share a name, emplace keeps the lower one.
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

  // The text must be one expression that uses every character except trailing spaces.
  std::optional<std::string> Run() {
    if (!Comparison()) return std::nullopt;
    Spaces();
    if (p_ != t_.size() || out_.empty()) return std::nullopt;
    return std::move(out_);
  }

 private:
  // Only spaces, line feeds and carriage returns are skipped; a tab makes the text fail.
  void Spaces() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  bool Eat(std::string_view s) {
    Spaces();
    if (t_.substr(p_, s.size()) != s) return false;
    p_ += s.size();
    return true;
  }
  // Opens a nesting level and answers true once more than 200 are open, which bounds recursion;
  // callers close the level on success, and a failure ends the whole encode.
  bool Deep() { return ++depth_ > 200; }

  // The lowest precedence; below it come &, + and -, * and /, ^, signs, % and operands. Operators
  // are written after both operands, so "1<2" gives 1, 2, then 0x09. Two-character operators are
  // tried first so that "<=" is not split.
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
  // Left-associative, and signs bind tighter: "2^3^2" is (2^3)^2, and "-2^2" is encoded as (-2)^2.
  bool Power() {
    if (!Unary()) return false;
    while (Eat("^")) {
      if (!Unary()) return false;
      out_.push_back(0x07);
    }
    return true;
  }
  // Only signs recurse here, so the depth count bounds runs such as "---1".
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

  // A parenthesized expression is followed by 0x15, so the parentheses survive a decode.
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
      // Reference is tried first, and the position is restored when it fails: "3:5" is whole rows,
      // while "1.5" fails there because a "." follows the digits.
      if (Reference()) return true;
      p_ = save;
      return Number();
    }
    return Word();
  }

  // Doubled quotes stand for one quote; the text is then turned from UTF-8 into UTF-16 for the
  // 0x17 token, followed by a unit count and the units, the layout Decoder::String reads.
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
      // Code points from U+10000 become surrogate pairs: U+1F600 gives 0xD83D, 0xDE00.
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

  // Exact, case-sensitive matches are written as 0x1C and the error's code byte; any other text
  // after "#" fails.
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

  // strtod must consume the whole run and give a finite value, so "1.2.3" or a lone "." fails;
  // signs are left to Unary.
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
    // Whole numbers from 0 to 65535 take the short 0x1E token ("42" gives 1E 2A 00); others, such
    // as 1.5 or 70000, are 0x1F with the double's eight bytes in host order.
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
  // Reads on a local position and moves p_ only on success. It takes up to 4 letters ("AB" is
  // 1*26+2 = 28, column 27 0-based) and up to 8 digits; a "$" before the letters fixes the column,
  // and one before the digits fixes the row.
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
    // Reached only when nothing name-like follows, so "SUM(" and "LOG10(" are refused here and
    // left for Word to read as calls.
    p_ = p;
    return true;
  }
  // Bit 14 marks a relative column and bit 15 a relative row, as Resolve reads them: "$B3" gives 1
  // | 0x8000.
  static uint16_t ColWord(const End& e) {
    return static_cast<uint16_t>(e.col | (e.col_abs ? 0 : 0x4000) | (e.row_abs ? 0 : 0x8000));
  }
  // A lone end needs both a row and a column (0x24), and two ends must give the same parts. "A:C"
  // is filled with every row, fixed, and whole rows with every column, fixed; these are the ranges
  // Decoder::Area writes back in short form (0x25: both rows, then both column words).
  bool Reference() {
    End a;
    if (!ReadEnd(a)) return false;
    size_t save = p_;
    End b;
    if (p_ < t_.size() && t_[p_] == ':') {
      ++p_;
      // The position goes back before the ":", so the first end stands alone.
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

  // A reference wins, so "A1" is a cell; otherwise the word is uppercased, a "(" makes it a call,
  // TRUE and FALSE become 0x1D, and any other word fails.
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

  // An empty slot writes the missing-argument token 0x16, so "IF(A1,)" has two arguments. A
  // fixed-count function must get exactly its count and is written as 0x41 and its number; others
  // are written as 0x42, a count byte, then the number.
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

// Texts over 8192 bytes are refused before parsing.
std::optional<std::string> EncodeFormula(std::string_view text) {
  if (text.size() > 8192) return std::nullopt;
  return Encoder(text).Run();
}

}  // namespace cleavora::engine::xlsb
