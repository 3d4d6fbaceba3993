// Infix formula text to BIFF8 tokens (reverse Polish), by operator precedence.
#include "engine/xls/formula_encode.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/formula.h"
#include "engine/xls/formats_out.h"
#include "engine/xls/formula_tokens.h"

namespace cleavora::engine::xls {

namespace {

// Appends v as two bytes, low byte first. Bits above 16 are dropped, so callers pass values from 0
// to 65535.
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// One entry of the operator stack. Binary and unary operators wait here until a ",", a ")" or an
// operator of lower or equal precedence writes them to the output. kOpen and kFunc entries mark
// where a parenthesis or a function call began, and operator pops stop at them.
struct Op {
  enum Kind { kBinary, kUnary, kOpen, kFunc } kind;
  uint8_t ptg = 0;
  int prec = 0;
  std::string name;  // functions
  // Example "SUM(A1,B1)": after the comma, args is 1 and any is false. B1 sets any again, so the
  // closing ")" counts 2 arguments.
  int args = 0;      // functions: arguments seen so far (commas + 1 once one started)
  bool any = false;  // functions: an argument has begun
};

// Binary operators: token, precedence (higher binds tighter).
struct BinaryDef {
  const char* text;
  uint8_t ptg;
  int prec;
};
// ":" binds tightest, above unary signs (8) and percent (7), so "-A1:B2" forms the range before
// negating it. All comparisons share precedence 2. push_binary pops on >=, so equal precedences
// group left to right.
constexpr BinaryDef kBinary[] = {{":", 0x11, 9}, {"^", 0x07, 6}, {"*", 0x05, 5}, {"/", 0x06, 5},
                                 {"+", 0x03, 4}, {"-", 0x04, 4}, {"&", 0x08, 3}, {"=", 0x0B, 2},
                                 {"<", 0x09, 2}, {"<=", 0x0A, 2}, {">", 0x0D, 2}, {">=", 0x0C, 2},
                                 {"<>", 0x0E, 2}};
constexpr int kUnaryPrec = 8, kPercentPrec = 7;

// Tries every function number from 0 to 399 through BuiltinFunction and compares names exactly, so
// case matters. On a match it returns the number and writes the fixed argument count (-1 when
// variable) to fixed. Otherwise it returns -1 and leaves fixed untouched.
int FunctionIndex(std::string_view name, int& fixed) {
  for (uint16_t i = 0; i < 400; ++i) {
    FunctionInfo f = BuiltinFunction(i);
    if (f.name && name == f.name) {
      fixed = f.args;
      return i;
    }
  }
  return -1;
}

// Appends a value-class cell token (0x44) or a reference-class area token (0x25), with 0-based
// 16-bit rows. It answers false for a reference past row 65536 or column 256.
bool Reference(const FormulaToken& t, std::string& out) {
  // Builds the column word: the 0-based column in the low bits, bit 14 set when the column is
  // relative and bit 15 when the row is. Example: B$3 gives column 1 with a relative column and an
  // absolute row, so the word is 0x4001.
  auto col_word = [](const FormulaRefPart& c, const FormulaRefPart& r) {
    return static_cast<uint32_t>(c.index - 1) | (c.absolute ? 0 : 0x4000) | (r.absolute ? 0 : 0x8000);
  };
  const FormulaArea& a = t.area;
  switch (a.shape) {
    case FormulaArea::Shape::kCell:
      if (a.first_row.index > 65536 || a.first_column.index > 256) return false;
      out.push_back(0x44);  // a value
      Put16(out, static_cast<uint32_t>(a.first_row.index - 1));
      Put16(out, col_word(a.first_column, a.first_row));
      return true;
    case FormulaArea::Shape::kRange:
      if (a.last_row.index > 65536 || a.last_column.index > 256) return false;
      out.push_back(0x25);  // a reference
      Put16(out, static_cast<uint32_t>(a.first_row.index - 1));
      Put16(out, static_cast<uint32_t>(a.last_row.index - 1));
      Put16(out, col_word(a.first_column, a.first_row));
      Put16(out, col_word(a.last_column, a.last_row));
      return true;
    case FormulaArea::Shape::kColumns: {
      // Whole columns: every row, anchored.
      if (a.last_column.index > 256) return false;
      // Whole columns span rows 0 to 0xFFFF, and the row flags are absolute so copying the formula
      // never shifts them. Example: "B:D" gives rows 0 and 0xFFFF, then the words 0x0001 and
      // 0x0003.
      FormulaRefPart top{1, true}, bottom{65536, true};
      out.push_back(0x25);
      Put16(out, 0);
      Put16(out, 0xFFFF);
      Put16(out, col_word(a.first_column, top));
      Put16(out, col_word(a.last_column, bottom));
      return true;
    }
    case FormulaArea::Shape::kRows: {
      if (a.last_row.index > 65536) return false;
      // Whole rows span columns 0 to 255, with absolute column flags.
      FormulaRefPart left{1, true}, right{256, true};
      out.push_back(0x25);
      Put16(out, static_cast<uint32_t>(a.first_row.index - 1));
      Put16(out, static_cast<uint32_t>(a.last_row.index - 1));
      Put16(out, col_word(left, a.first_row));
      Put16(out, col_word(right, a.last_row));
      return true;
    }
  }
  return false;
}

}  // namespace

// Uses operator precedence with a stack: operands go to out at once, and operators wait on ops
// until they are written in postfix order. expect_operand says whether an operand or an operator
// may come next. Any token in the wrong place answers nullopt.
std::optional<std::string> EncodeFormula(std::string_view text) {
  std::optional<std::vector<FormulaToken>> toks = TokenizeFormula(text);
  if (!toks) return std::nullopt;
  std::string out;
  std::vector<Op> ops;
  bool expect_operand = true;  // at the start, after an operator, "(" or ","
  // Removes the top entry of ops and writes its token when it is an operator. A "(" or a function
  // reaching here answers false, which ends the encoding.
  auto pop = [&]() -> bool {
    Op o = ops.back();
    ops.pop_back();
    if (o.kind == Op::kBinary || o.kind == Op::kUnary) {
      out.push_back(static_cast<char>(o.ptg));
      return true;
    }
    return false;
  };
  // First pops every waiting operator of equal or higher precedence. So "1-2-3" becomes 1 2 - 3 -,
  // and "1+2*3" becomes 1 2 3 * +.
  auto push_binary = [&](uint8_t ptg, int prec) -> bool {
    while (!ops.empty() && (ops.back().kind == Op::kBinary || ops.back().kind == Op::kUnary) &&
           ops.back().prec >= prec)
      if (!pop()) return false;
    ops.push_back({Op::kBinary, ptg, prec, {}, 0, false});
    return true;
  };
  // Marks that the current argument of the innermost function has begun, so the closing ")" counts
  // it. "NOW()" never calls this and so gets zero arguments.
  auto begin_operand = [&]() {
    if (!ops.empty() && ops.back().kind == Op::kFunc) ops.back().any = true;
  };
  const std::vector<FormulaToken>& t = *toks;
  for (size_t i = 0; i < t.size(); ++i) {
    const FormulaToken& tk = t[i];
    switch (tk.kind) {
      case FormulaTokenKind::kSpace:
        // Blanks between two operands are the intersection operator: not encoded.
        if (!expect_operand && i + 1 < t.size() &&
            (t[i + 1].kind == FormulaTokenKind::kReference || t[i + 1].kind == FormulaTokenKind::kOpen ||
             t[i + 1].kind == FormulaTokenKind::kFunction || t[i + 1].kind == FormulaTokenKind::kName))
          return std::nullopt;
        break;
      case FormulaTokenKind::kReference:
        // A reference with a prefix, such as another sheet, is refused.
        if (!expect_operand || !tk.prefix.empty()) return std::nullopt;
        begin_operand();
        if (!Reference(tk, out)) return std::nullopt;
        expect_operand = false;
        break;
      case FormulaTokenKind::kNumber: {
        if (!expect_operand) return std::nullopt;
        begin_operand();
        std::string s(tk.text);
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        // strtod must consume the whole text. Trailing characters or an infinite result, such as
        // "1e400", refuse the formula.
        if (!end || *end || !std::isfinite(d)) return std::nullopt;
        // Whole numbers from 0 to 65535 use the two-byte integer token 0x1E, so "7" gives 1E 07
        // 00. Any other value, such as 2.5, uses 0x1F followed by the double's eight bytes in host
        // byte order.
        if (d == std::floor(d) && d >= 0 && d <= 65535) {
          out.push_back(0x1E);
          Put16(out, static_cast<uint32_t>(d));
        } else {
          out.push_back(0x1F);
          char b[8];
          std::memcpy(b, &d, 8);
          out.append(b, 8);
        }
        expect_operand = false;
        break;
      }
      case FormulaTokenKind::kString: {
        if (!expect_operand) return std::nullopt;
        begin_operand();
        // Strips the surrounding quotes and keeps each doubled quote once, so the text "a""b"
        // gives a"b.
        std::string_view q = tk.text.substr(1, tk.text.size() - 2);
        std::string s;
        for (size_t k = 0; k < q.size(); ++k) {
          s.push_back(q[k]);
          if (q[k] == '"') ++k;  // "" stands for one quote
        }
        // UTF-8 to UTF-16 units, at most 255.
        std::vector<uint16_t> u = Utf16Units(s);
        if (u.size() > 255) return std::nullopt;
        // The string token is 0x17, then the length in UTF-16 units, then a flags byte of 1 for
        // 16-bit characters, then the units.
        out.push_back(0x17);
        out.push_back(static_cast<char>(u.size()));
        out.push_back(1);
        for (uint16_t x : u) Put16(out, x);
        expect_operand = false;
        break;
      }
      case FormulaTokenKind::kBoolean:
        if (!expect_operand) return std::nullopt;
        begin_operand();
        out.push_back(0x1D);
        // Only "TRUE" and "true" encode as 1. Every other spelling encodes 0.
        out.push_back(tk.text == "TRUE" || tk.text == "true" ? 1 : 0);
        expect_operand = false;
        break;
      case FormulaTokenKind::kError: {
        if (!expect_operand || !tk.prefix.empty()) return std::nullopt;
        begin_operand();
        // These are the codes of the 0x1C error token. Error text not in this list refuses the
        // formula.
        static const std::pair<const char*, uint8_t> kErr[] = {{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F},
                                                               {"#REF!", 0x17},  {"#NAME?", 0x1D},  {"#NUM!", 0x24},
                                                               {"#N/A", 0x2A}};
        bool found = false;
        for (const auto& [n, code] : kErr)
          if (tk.text == n) {
            out.push_back(0x1C);
            out.push_back(static_cast<char>(code));
            found = true;
          }
        if (!found) return std::nullopt;
        expect_operand = false;
        break;
      }
      case FormulaTokenKind::kFunction: {
        if (!expect_operand) return std::nullopt;
        begin_operand();
        int fixed = -1;
        // An unknown function name is refused here, before anything is pushed.
        if (FunctionIndex(tk.text, fixed) < 0) return std::nullopt;
        // The "(" must directly follow the name. It is consumed here, so the kOpen case only ever
        // sees grouping parentheses.
        if (i + 1 >= t.size() || t[i + 1].kind != FormulaTokenKind::kOpen) return std::nullopt;
        ops.push_back({Op::kFunc, 0, 0, std::string(tk.text), 0, false});
        ++i;  // its "("
        expect_operand = true;
        break;
      }
      case FormulaTokenKind::kOpen:
        if (!expect_operand) return std::nullopt;
        begin_operand();
        ops.push_back({Op::kOpen, 0, 0, {}, 0, false});
        break;
      case FormulaTokenKind::kSeparator: {
        if (tk.text != ",") return std::nullopt;
        while (!ops.empty() && (ops.back().kind == Op::kBinary || ops.back().kind == Op::kUnary))
          if (!pop()) return std::nullopt;
        // A comma outside a function call would be a union, which is not encoded.
        if (ops.empty() || ops.back().kind != Op::kFunc) return std::nullopt;  // a union
        // An empty argument, such as the middle one of "IF(A1,,1)", gets the missing-argument
        // token 0x16.
        if (expect_operand) out.push_back(0x16);  // a missing argument
        ++ops.back().args;
        ops.back().any = false;
        expect_operand = true;
        break;
      }
      case FormulaTokenKind::kClose: {
        while (!ops.empty() && (ops.back().kind == Op::kBinary || ops.back().kind == Op::kUnary))
          if (!pop()) return std::nullopt;
        if (ops.empty()) return std::nullopt;
        Op o = ops.back();
        ops.pop_back();
        // A grouping ")" writes the parenthesis token 0x15. Empty parentheses "()" are refused.
        if (o.kind == Op::kOpen) {
          if (expect_operand) return std::nullopt;
          out.push_back(0x15);
        } else {
          // The count is the number of commas, plus one when any argument was started. Example
          // "IF(A1,)": args is 1 and expect_operand is true, so 0x16 is written and argc becomes
          // 2. "NOW()" stays at 0.
          int argc = o.args;
          if (o.any || o.args > 0) {
            if (expect_operand) out.push_back(0x16);  // "f(a,)": a missing last argument
            ++argc;
          }
          int fixed = -1;
          int index = FunctionIndex(o.name, fixed);
          // Fixed-count functions use 0x41 followed by the number alone, and the argument count
          // must match exactly. Variable ones use 0x42 with an 8-bit argument count before the
          // number.
          if (fixed >= 0) {
            if (argc != fixed) return std::nullopt;
            out.push_back(0x41);
            Put16(out, static_cast<uint32_t>(index));
          } else {
            if (argc > 255) return std::nullopt;
            out.push_back(0x42);
            out.push_back(static_cast<char>(argc));
            Put16(out, static_cast<uint32_t>(index));
          }
        }
        expect_operand = false;
        break;
      }
      case FormulaTokenKind::kOperator: {
        std::string_view op = tk.text;
        // Where an operand is expected, only + and - are allowed, as unary operators at precedence
        // 8, above ^ at 6. So "-2^2" encodes as 2, negate, 2, ^, which is (-2)^2. expect_operand
        // stays true so the operand can follow.
        if (expect_operand) {
          if (op != "+" && op != "-") return std::nullopt;
          begin_operand();
          ops.push_back({Op::kUnary, static_cast<uint8_t>(op == "+" ? 0x12 : 0x13), kUnaryPrec, {}, 0, false});
          break;
        }
        // Percent is postfix. It writes every waiting operator that binds at least as tightly,
        // such as a unary minus, then writes 0x14 at once. expect_operand stays false, so an
        // operator or a close must come next.
        if (op == "%") {
          while (!ops.empty() && (ops.back().kind == Op::kBinary || ops.back().kind == Op::kUnary) &&
                 ops.back().prec >= kPercentPrec)
            if (!pop()) return std::nullopt;
          out.push_back(0x14);
          break;
        }
        const BinaryDef* def = nullptr;
        // Keeps the last entry whose text matches. Each text appears once in the table.
        for (const BinaryDef& b : kBinary)
          if (op == b.text) def = &b;
        if (!def || !push_binary(def->ptg, def->prec)) return std::nullopt;
        expect_operand = true;
        break;
      }
      default:
        return std::nullopt;  // names, tables, arrays
    }
  }
  // A formula that ends while an operand is still expected, such as after an operator, is refused.
  // Everything left on ops must then be an operator.
  if (expect_operand) return std::nullopt;
  while (!ops.empty())
    if (!pop()) return std::nullopt;  // an unclosed "(" or function
  // Empty output, or more than 1800 bytes of tokens, is refused.
  if (out.empty() || out.size() > 1800) return std::nullopt;
  return out;
}

}  // namespace cleavora::engine::xls
