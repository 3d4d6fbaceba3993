// Formula tokenizer and copy translation. Everything here scans left to right
// with explicit indexes; nothing recurses, so deeply nested input is harmless.
#include "engine/formula.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "engine/a1.h"

namespace cleavora::engine {
namespace {

using Kind = FormulaTokenKind;
using Shape = FormulaArea::Shape;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Characters that may start a defined name, a function name or an unquoted
// sheet name.
bool IsNameStart(char c) { return IsAsciiLetter(c) || c == '_' || c == '\\' || IsHighByte(c); }

bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '.' || c == '?'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (Upper(text[i]) != Upper(head[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Length of the error literal at the start of `text`, or 0.
std::size_t MatchErrorLiteral(std::string_view text) {
  static constexpr std::array<std::string_view, 16> kErrors = {
      "#NULL!",  "#DIV/0!",  "#VALUE!",   "#REF!",     "#NAME?", "#NUM!",
      "#N/A",    "#SPILL!",  "#CALC!",    "#FIELD!",   "#BUSY!", "#PYTHON!",
      "#BLOCKED!", "#UNKNOWN!", "#CONNECT!", "#GETTING_DATA"};
  std::size_t best = 0;
  for (std::string_view error : kErrors) {
    if (error.size() > best && StartsWithNoCase(text, error)) best = error.size();
  }
  return best;
}

// End of the run of name characters starting at `i`.
std::size_t NameRunEnd(std::string_view s, std::size_t i) {
  while (i < s.size() && IsNameChar(s[i])) ++i;
  return i;
}

// End of a bracket group "[...]" starting at `i` (s[i] == '['), nested
// brackets and the "'" escape of structured references included; npos when
// it is not closed.
std::size_t BracketGroupEnd(std::string_view s, std::size_t i) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') {
      ++i;  // the next character is taken literally
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// End of a quoted sheet name "'...'" starting at `i` ('' stands for '); npos
// when it is not closed.
std::size_t QuotedEnd(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\'') {
      if (j + 1 < s.size() && s[j + 1] == '\'') {
        ++j;
      } else {
        return j + 1;
      }
    }
  }
  return std::string_view::npos;
}

// A reference in a formula carries a row number of at most seven digits.
constexpr int kFormulaRowDigits = 7;

FormulaRefPart RefPart(A1Coordinate c) { return {c.index, c.absolute}; }

// Whether a reference may end at `e`: the text there does not continue it
// into a longer name, a function call, a sheet prefix or a table.
bool EndsReference(std::string_view s, std::size_t e) {
  if (e >= s.size()) return true;
  char c = s[e];
  return !(IsNameChar(c) || c == '(' || c == '!' || c == '[' || c == '$' || c == '\'');
}

struct AreaMatch {
  FormulaArea area;
  std::size_t end = 0;
};

// A1, A1:B2, A:B or 1:2 at `i`.
std::optional<AreaMatch> MatchArea(std::string_view s, std::size_t i) {
  std::optional<A1Part> first = ReadA1Part(s, i, kFormulaRowDigits);
  if (!first) return std::nullopt;
  if (first->end < s.size() && s[first->end] == ':') {
    std::optional<A1Part> last = ReadA1Part(s, first->end + 1, kFormulaRowDigits);
    if (last && last->kind == first->kind && EndsReference(s, last->end)) {
      AreaMatch match;
      match.end = last->end;
      match.area.first_column = RefPart(first->column);
      match.area.first_row = RefPart(first->row);
      match.area.last_column = RefPart(last->column);
      match.area.last_row = RefPart(last->row);
      switch (first->kind) {
        case A1Part::Kind::kCell: match.area.shape = Shape::kRange; break;
        case A1Part::Kind::kColumn: match.area.shape = Shape::kColumns; break;
        case A1Part::Kind::kRow: match.area.shape = Shape::kRows; break;
      }
      return match;
    }
  }
  if (first->kind != A1Part::Kind::kCell || !EndsReference(s, first->end)) return std::nullopt;
  AreaMatch match;
  match.end = first->end;
  match.area.shape = Shape::kCell;
  match.area.first_column = match.area.last_column = RefPart(first->column);
  match.area.first_row = match.area.last_row = RefPart(first->row);
  return match;
}

// End of a sheet prefix at `i` ("Sheet2!", "Sheet1:Sheet3!", "'My Sheet'!",
// "[1]Sheet1!", "[1]!"), the "!" included; 0 when there is none.
std::size_t SheetPrefixEnd(std::string_view s, std::size_t i) {
  std::size_t j = i;
  if (s[j] == '\'') {
    j = QuotedEnd(s, j);
    if (j == std::string_view::npos) return 0;
  } else {
    if (s[j] == '[') {
      j = BracketGroupEnd(s, j);
      if (j == std::string_view::npos) return 0;
    }
    j = NameRunEnd(s, j);
    if (j < s.size() && s[j] == ':' && j > i) {
      std::size_t second = NameRunEnd(s, j + 1);
      if (second > j + 1 && second < s.size() && s[second] == '!') j = second;
    }
  }
  return (j < s.size() && s[j] == '!') ? j + 1 : 0;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  std::optional<std::vector<FormulaToken>> Run() {
    while (i_ < s_.size()) {
      if (!Next()) return std::nullopt;
    }
    return std::move(tokens_);
  }

 private:
  void Emit(Kind kind, std::size_t end, std::size_t prefix_end = 0,
            const FormulaArea& area = {}) {
    FormulaToken token;
    token.kind = kind;
    token.text = s_.substr(start_, end - start_);
    if (prefix_end > start_) token.prefix = s_.substr(start_, prefix_end - start_);
    token.area = area;
    tokens_.push_back(token);
    i_ = end;
  }

  bool PreviousIs(Kind kind) const { return !tokens_.empty() && tokens_.back().kind == kind; }

  bool Next() {
    start_ = i_;
    char c = s_[i_];
    if (IsBlank(c)) {
      std::size_t j = i_;
      while (j < s_.size() && IsBlank(s_[j])) ++j;
      Emit(Kind::kSpace, j);
      return true;
    }
    switch (c) {
      case '"': return String();
      case '(': Emit(Kind::kOpen, i_ + 1); return true;
      case ')': Emit(Kind::kClose, i_ + 1); return true;
      case '{': Emit(Kind::kArrayOpen, i_ + 1); return true;
      case '}': Emit(Kind::kArrayClose, i_ + 1); return true;
      case ',':
      case ';': Emit(Kind::kSeparator, i_ + 1); return true;
      case '+': case '-': case '*': case '/': case '^': case '&':
      case '%': case '@': case '=': case ':':
        Emit(Kind::kOperator, i_ + 1);
        return true;
      case '<':
        Emit(Kind::kOperator,
             i_ + ((i_ + 1 < s_.size() && (s_[i_ + 1] == '=' || s_[i_ + 1] == '>')) ? 2 : 1));
        return true;
      case '>':
        Emit(Kind::kOperator, i_ + ((i_ + 1 < s_.size() && s_[i_ + 1] == '=') ? 2 : 1));
        return true;
      case '#': {
        std::size_t length = MatchErrorLiteral(s_.substr(i_));
        if (length > 0) {
          Emit(Kind::kError, i_ + length);
          return true;
        }
        // The spill operator follows a reference or a call: A1#, OFFSET(...)#.
        if (PreviousIs(Kind::kReference) || PreviousIs(Kind::kClose) || PreviousIs(Kind::kName)) {
          Emit(Kind::kOperator, i_ + 1);
          return true;
        }
        return false;
      }
      case '\'': {
        std::size_t prefix_end = SheetPrefixEnd(s_, i_);
        return prefix_end != 0 && AfterPrefix(prefix_end);
      }
      case '[': {
        std::size_t prefix_end = SheetPrefixEnd(s_, i_);
        if (prefix_end != 0) return AfterPrefix(prefix_end);
        std::size_t end = BracketGroupEnd(s_, i_);
        if (end == std::string_view::npos) return false;
        Emit(Kind::kTable, end);  // [@Col], [[#This Row],[A]]: the table in which the cell stands
        return true;
      }
      default: break;
    }
    if (IsNameChar(c) || c == '$') {
      if (c != '$') {
        std::size_t prefix_end = SheetPrefixEnd(s_, i_);
        if (prefix_end != 0) return AfterPrefix(prefix_end);
      }
      return Operand(i_, 0);
    }
    return false;
  }

  bool String() {
    for (std::size_t j = i_ + 1; j < s_.size(); ++j) {
      if (s_[j] == '"') {
        if (j + 1 < s_.size() && s_[j + 1] == '"') {
          ++j;
        } else {
          Emit(Kind::kString, j + 1);
          return true;
        }
      }
    }
    return false;
  }

  // What follows a sheet or workbook prefix: a reference, #REF!, a name, a
  // table or a function.
  bool AfterPrefix(std::size_t j) {
    if (j >= s_.size()) return false;
    if (s_[j] == '#') {
      std::size_t length = MatchErrorLiteral(s_.substr(j));
      if (length == 0) return false;
      Emit(Kind::kError, j + length, j);
      return true;
    }
    return Operand(j, j);
  }

  // A reference, number, boolean, name, function or table starting at `j`;
  // `prefix_end` is where a preceding sheet prefix ends (0 when none).
  bool Operand(std::size_t j, std::size_t prefix_end) {
    if (std::optional<AreaMatch> match = MatchArea(s_, j)) {
      Emit(Kind::kReference, match->end, prefix_end, match->area);
      return true;
    }
    char c = s_[j];
    if (prefix_end == 0 && (IsDigit(c) || c == '.')) return Number(j);
    if (!IsNameStart(c)) return false;
    std::size_t end = NameRunEnd(s_, j);
    if (end < s_.size() && s_[end] == '(') {
      Emit(Kind::kFunction, end, prefix_end);
      return true;
    }
    if (end < s_.size() && s_[end] == '[') {
      std::size_t table_end = BracketGroupEnd(s_, end);
      if (table_end == std::string_view::npos) return false;
      Emit(Kind::kTable, table_end, prefix_end);
      return true;
    }
    std::string_view word = s_.substr(j, end - j);
    if (prefix_end == 0 && (EqualsNoCase(word, "TRUE") || EqualsNoCase(word, "FALSE"))) {
      Emit(Kind::kBoolean, end);
      return true;
    }
    Emit(Kind::kName, end, prefix_end);
    return true;
  }

  bool Number(std::size_t j) {
    std::size_t k = j;
    while (k < s_.size() && IsDigit(s_[k])) ++k;
    bool digits = k > j;
    if (k < s_.size() && s_[k] == '.') {
      std::size_t fraction = ++k;
      while (k < s_.size() && IsDigit(s_[k])) ++k;
      digits = digits || k > fraction;
    }
    if (!digits) return false;
    if (k < s_.size() && (s_[k] == 'E' || s_[k] == 'e')) {
      std::size_t e = k + 1;
      if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
      std::size_t exponent = e;
      while (e < s_.size() && IsDigit(s_[e])) ++e;
      if (e > exponent) k = e;
    }
    // "2D7" or "1E" is no number followed by something else; reading it as
    // one would let a moved reference turn into a number ("2E5").
    if (!EndsReference(s_, k)) return false;
    Emit(Kind::kNumber, k);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t start_ = 0;
  std::vector<FormulaToken> tokens_;
};

bool TokenRefersOutside(const FormulaToken& token) {
  if (!token.prefix.empty()) return true;
  switch (token.kind) {
    case Kind::kTable: return true;
    case Kind::kName: return !StartsWithNoCase(token.text, "_xlpm.");
    case Kind::kFunction: return StartsWithNoCase(token.text, "_xludf.");
    default: return false;
  }
}

bool AnyRefersOutside(const std::vector<FormulaToken>& tokens) {
  for (const FormulaToken& token : tokens) {
    if (TokenRefersOutside(token)) return true;
  }
  return false;
}

void AppendColumn(std::string& out, FormulaRefPart part) {
  if (part.absolute) out += '$';
  AppendColumnLetters(out, part.index);
}

void AppendRow(std::string& out, FormulaRefPart part) {
  if (part.absolute) out += '$';
  out += std::to_string(part.index);
}

// Moves a relative part; false when it leaves the sheet.
bool Shift(FormulaRefPart& part, int64_t offset, int32_t limit) {
  if (part.absolute) return true;
  int64_t moved = part.index + offset;
  if (moved < 1 || moved > limit) return false;
  part.index = static_cast<int32_t>(moved);
  return true;
}

// Writes the moved area, or #REF! (answering false) when it left the sheet.
bool AppendTranslated(std::string& out, FormulaArea area, int64_t rows, int64_t columns) {
  bool moves_rows = area.shape != Shape::kColumns;
  bool moves_columns = area.shape != Shape::kRows;
  bool on_sheet = true;
  if (moves_rows) {
    on_sheet = Shift(area.first_row, rows, kMaxRows) &&
               Shift(area.last_row, rows, kMaxRows);
  }
  if (on_sheet && moves_columns) {
    on_sheet = Shift(area.first_column, columns, kMaxColumns) &&
               Shift(area.last_column, columns, kMaxColumns);
  }
  if (!on_sheet) {
    out += "#REF!";
    return false;
  }
  // An area is kept top-left to bottom-right; a corner anchored on one side
  // and moved past the other swaps with it, each keeping its own "$". Where
  // both meet, the anchored side is written first, so that a move and its
  // opposite give the text back.
  auto order = [](FormulaRefPart& first, FormulaRefPart& last) {
    if (first.index > last.index ||
        (first.index == last.index && !first.absolute && last.absolute)) {
      std::swap(first, last);
    }
  };
  order(area.first_column, area.last_column);
  order(area.first_row, area.last_row);
  switch (area.shape) {
    case Shape::kCell:
      AppendColumn(out, area.first_column);
      AppendRow(out, area.first_row);
      break;
    case Shape::kRange:
      AppendColumn(out, area.first_column);
      AppendRow(out, area.first_row);
      out += ':';
      AppendColumn(out, area.last_column);
      AppendRow(out, area.last_row);
      break;
    case Shape::kColumns:
      AppendColumn(out, area.first_column);
      out += ':';
      AppendColumn(out, area.last_column);
      break;
    case Shape::kRows:
      AppendRow(out, area.first_row);
      out += ':';
      AppendRow(out, area.last_row);
      break;
  }
  return true;
}

}  // namespace

std::optional<std::vector<FormulaToken>> TokenizeFormula(std::string_view formula) {
  return Tokenizer(formula).Run();
}

bool FormulaRefersOutside(std::string_view formula) {
  std::optional<std::vector<FormulaToken>> tokens = TokenizeFormula(formula);
  return !tokens || AnyRefersOutside(*tokens);
}

namespace {

// Whether a part anchored with "$" keeps its meaning: only when the copy does
// not move along its axis.
bool AnchorHolds(FormulaRefPart part, int32_t offset) { return !part.absolute || offset == 0; }

// Whether the formula's references all stay among the copied source cells
// and point at the same cells once moved (see TranslateFormulaWithin).
bool StaysWithin(const std::vector<FormulaToken>& tokens, int32_t row_offset, int32_t column_offset,
                 const SourceBounds& b) {
  const bool moved = row_offset != 0 || column_offset != 0;
  for (const FormulaToken& token : tokens) {
    if (token.kind == Kind::kFunction) {
      std::string_view name = token.text;
      if (StartsWithNoCase(name, "_xlfn.")) name.remove_prefix(6);
      // The extent of what these refer to is computed, not written.
      if (EqualsNoCase(name, "OFFSET") || EqualsNoCase(name, "INDIRECT")) return false;
      // These answer where a cell stands or how its formula reads.
      if ((row_offset != 0 && EqualsNoCase(name, "ROW")) || (column_offset != 0 && EqualsNoCase(name, "COLUMN")) ||
          (moved && (EqualsNoCase(name, "CELL") || EqualsNoCase(name, "FORMULATEXT"))))
        return false;
      continue;
    }
    if (token.kind == Kind::kOperator && token.text == "#") return false;  // a spilled range: size unknown
    if (token.kind != Kind::kReference) continue;
    const FormulaArea& a = token.area;
    int32_t r1 = 1, r2 = kMaxRows, c1 = 1, c2 = kMaxColumns;
    if (a.shape != Shape::kColumns) {
      if (!AnchorHolds(a.first_row, row_offset) || !AnchorHolds(a.last_row, row_offset)) return false;
      r1 = std::min(a.first_row.index, a.last_row.index);
      r2 = std::max(a.first_row.index, a.last_row.index);
    }
    if (a.shape != Shape::kRows) {
      if (!AnchorHolds(a.first_column, column_offset) || !AnchorHolds(a.last_column, column_offset)) return false;
      c1 = std::min(a.first_column.index, a.last_column.index);
      c2 = std::max(a.first_column.index, a.last_column.index);
    }
    if (r1 < b.first_row || r2 > b.last_row || c1 < b.first_column || c2 > b.last_column) return false;
  }
  return true;
}

std::string Translate(const std::vector<FormulaToken>& tokens, std::size_t size_hint, int32_t row_offset,
                      int32_t column_offset) {
  std::string out;
  out.reserve(size_hint + 8);
  bool lost = false;  // the previous token was a reference pushed off the sheet
  for (const FormulaToken& token : tokens) {
    if (token.kind == Kind::kReference) {
      lost = !AppendTranslated(out, token.area, row_offset, column_offset);
      continue;
    }
    // "#REF!#" could not be read back: a lost reference spills nothing.
    if (!(lost && token.kind == Kind::kOperator && token.text == "#")) out += token.text;
    lost = false;
  }
  return out;
}

}  // namespace

std::optional<std::string> TranslateFormula(std::string_view formula, int32_t row_offset,
                                            int32_t column_offset) {
  std::optional<std::vector<FormulaToken>> tokens = TokenizeFormula(formula);
  if (!tokens || AnyRefersOutside(*tokens)) return std::nullopt;
  return Translate(*tokens, formula.size(), row_offset, column_offset);
}

std::optional<std::string> TranslateFormulaWithin(std::string_view formula, int32_t row_offset,
                                                  int32_t column_offset, SourceBounds bounds) {
  std::optional<std::vector<FormulaToken>> tokens = TokenizeFormula(formula);
  if (!tokens || AnyRefersOutside(*tokens) || !StaysWithin(*tokens, row_offset, column_offset, bounds))
    return std::nullopt;
  return Translate(*tokens, formula.size(), row_offset, column_offset);
}

}  // namespace cleavora::engine
