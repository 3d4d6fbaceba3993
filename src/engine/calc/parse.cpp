// Formula text to an expression tree, by precedence climbing over the
// engine's tokens. Nesting is bounded (a spreadsheet allows 64 levels), so
// the recursion stays shallow whatever the input.
#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "engine/calc/eval.h"
#include "engine/formula.h"

namespace cleavora::engine::detail::calc {

namespace {

constexpr int kMaxDepth = 200;

using TK = FormulaTokenKind;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperOf(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Binary operators and their precedence (higher binds tighter).
int Precedence(std::string_view op) {
  if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") return 1;
  if (op == "&") return 2;
  if (op == "+" || op == "-") return 3;
  if (op == "*" || op == "/") return 4;
  if (op == "^") return 5;
  return 0;
}

class Parser {
 public:
  Parser(const Book& book, uint32_t sheet, std::vector<FormulaToken> tokens)
      : book_(book), sheet_(sheet), t_(std::move(tokens)) {}

  Expr Run() {
    Expr e;
    e_ = &e;
    if (t_.empty()) Fail("the formula is empty");
    e.root = Expression(0, 0);
    if (pos_ != t_.size()) Fail("the formula cannot be read");
    return e;
  }

 private:
  [[noreturn]] void Fail(std::string reason) { throw Uncomputable{std::move(reason)}; }

  const FormulaToken* Peek() const { return pos_ < t_.size() ? &t_[pos_] : nullptr; }
  bool PeekOperator(std::string_view op) const {
    const FormulaToken* t = Peek();
    return t && t->kind == TK::kOperator && t->text == op;
  }

  uint32_t Add(Node n) {
    e_->nodes.push_back(std::move(n));
    return static_cast<uint32_t>(e_->nodes.size() - 1);
  }

  uint32_t Expression(int min_prec, int depth) {
    if (depth > kMaxDepth) Fail("the formula is nested too deeply");
    uint32_t lhs = Prefix(depth);
    for (;;) {
      const FormulaToken* t = Peek();
      if (!t || t->kind != TK::kOperator) break;
      int prec = Precedence(t->text);
      if (prec == 0) {
        if (t->text == ":") Fail("a range built with ':' from a function cannot be computed");
        Fail("the operator '" + std::string(t->text) + "' is not supported");
      }
      if (prec < min_prec) break;
      std::string op(t->text);
      ++pos_;
      uint32_t rhs = Expression(prec + 1, depth + 1);  // all left-associative, ^ too
      Node n;
      n.kind = Node::Kind::Binary;
      n.text = std::move(op);
      n.args = {lhs, rhs};
      lhs = Add(std::move(n));
    }
    return lhs;
  }

  // Unary signs bind tighter than every binary operator (-2^2 is 4); "%"
  // follows its operand.
  uint32_t Prefix(int depth) {
    if (depth > kMaxDepth) Fail("the formula is nested too deeply");
    if (PeekOperator("-") || PeekOperator("+")) {
      bool neg = t_[pos_].text == "-";
      ++pos_;
      Node n;
      n.kind = neg ? Node::Kind::Negate : Node::Kind::Plus;
      n.args = {Prefix(depth + 1)};
      return Add(std::move(n));
    }
    uint32_t p = Primary(depth);
    while (PeekOperator("%")) {
      ++pos_;
      Node n;
      n.kind = Node::Kind::Percent;
      n.args = {p};
      p = Add(std::move(n));
    }
    return p;
  }

  uint32_t Primary(int depth) {
    const FormulaToken* t = Peek();
    if (!t) Fail("the formula cannot be read");
    ++pos_;
    Node n;
    switch (t->kind) {
      case TK::kNumber: {
        n.kind = Node::Kind::Number;
        std::string s(t->text);
        n.number = std::strtod(s.c_str(), nullptr);
        return Add(std::move(n));
      }
      case TK::kString: {
        n.kind = Node::Kind::Text;
        std::string_view body = t->text.substr(1, t->text.size() - 2);
        for (size_t i = 0; i < body.size(); ++i) {
          n.text += body[i];
          if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
        }
        return Add(std::move(n));
      }
      case TK::kBoolean:
        n.kind = Node::Kind::Boolean;
        n.number = SameName(t->text, "TRUE") ? 1 : 0;
        return Add(std::move(n));
      case TK::kError:
        if (!t->prefix.empty()) SheetOf(t->prefix);
        n.kind = Node::Kind::Error;
        n.text = UpperOf(t->text.substr(t->prefix.size()));
        return Add(std::move(n));
      case TK::kReference: return Reference(*t);
      case TK::kFunction: return Call(*t, depth);
      case TK::kOpen: {
        uint32_t inner = Expression(0, depth + 1);
        if (!Peek() || Peek()->kind != TK::kClose) Fail("the formula cannot be read");
        ++pos_;
        return inner;
      }
      case TK::kName: Fail("it refers to the defined name " + std::string(t->text));
      case TK::kTable: Fail("it refers to a table");
      case TK::kArrayOpen: Fail("array constants are not supported");
      default: Fail("the formula cannot be read");
    }
  }

  uint32_t SheetOf(std::string_view prefix) {
    if (prefix.empty()) return sheet_;
    if (prefix.front() == '[' || prefix.find('[') != std::string_view::npos)
      Fail("it refers to another workbook");
    std::string name;
    prefix.remove_suffix(1);  // "!"
    if (!prefix.empty() && prefix.front() == '\'') {
      if (prefix.size() >= 2 && prefix.front() == '\'' && prefix.back() == '\'')
        prefix = prefix.substr(1, prefix.size() - 2);
      for (size_t i = 0; i < prefix.size(); ++i) {
        name += prefix[i];
        if (prefix[i] == '\'' && i + 1 < prefix.size() && prefix[i + 1] == '\'') ++i;
      }
    } else {
      name = std::string(prefix);
    }
    if (name.find(':') != std::string::npos) Fail("references across several sheets are not supported");
    for (uint32_t i = 0; i < book_.sheets.size(); ++i)
      if (SameName(book_.sheets[i]->name, name)) {
        if (book_.sheets[i]->is_chart) Fail("it refers to the sheet '" + name + "', which holds no cells");
        return i;
      }
    Fail("it refers to a sheet the workbook does not have ('" + name + "')");
  }

  uint32_t Reference(const FormulaToken& t) {
    Node n;
    n.kind = Node::Kind::Ref;
    n.area.sheet = SheetOf(t.prefix);
    const FormulaArea& a = t.area;
    Rect r{};
    switch (a.shape) {
      case FormulaArea::Shape::kCell:
        r = {a.first_row.index, a.first_column.index, a.first_row.index, a.first_column.index};
        break;
      case FormulaArea::Shape::kRange:
        r = {a.first_row.index, a.first_column.index, a.last_row.index, a.last_column.index};
        break;
      case FormulaArea::Shape::kColumns:
        r = {1, a.first_column.index, kMaxRows, a.last_column.index};
        break;
      case FormulaArea::Shape::kRows:
        r = {a.first_row.index, 1, a.last_row.index, kMaxColumns};
        break;
    }
    if (r.r1 > r.r2) std::swap(r.r1, r.r2);
    if (r.c1 > r.c2) std::swap(r.c1, r.c2);
    if (r.r1 < 1 || r.c1 < 1 || r.r2 > kMaxRows || r.c2 > kMaxColumns) Fail("the formula cannot be read");
    n.area.rect = r;
    if (PeekOperator("#")) Fail("spilled ranges are not supported");
    return Add(std::move(n));
  }

  uint32_t Call(const FormulaToken& t, int depth) {
    if (!t.prefix.empty()) Fail("it calls a function of another workbook");
    std::string name = UpperOf(t.text);
    if (name.rfind("_XLFN.", 0) == 0) name = name.substr(6);
    if (name.rfind("_XLWS.", 0) == 0) name = name.substr(6);
    if (!IsSupportedFunction(name)) Fail("the function " + name + " is not supported");
    if (!Peek() || Peek()->kind != TK::kOpen) Fail("the formula cannot be read");
    ++pos_;
    Node n;
    n.kind = Node::Kind::Call;
    n.text = std::move(name);
    if (Peek() && Peek()->kind == TK::kClose) {
      ++pos_;
      return Add(std::move(n));
    }
    for (;;) {
      const FormulaToken* p = Peek();
      if (!p) Fail("the formula cannot be read");
      if (p->kind == TK::kSeparator || p->kind == TK::kClose) {
        Node m;
        m.kind = Node::Kind::Missing;
        n.args.push_back(Add(std::move(m)));
      } else {
        n.args.push_back(Expression(0, depth + 1));
      }
      p = Peek();
      if (!p) Fail("the formula cannot be read");
      ++pos_;
      if (p->kind == TK::kClose) break;
      if (p->kind != TK::kSeparator || p->text != ",") Fail("the formula cannot be read");
    }
    return Add(std::move(n));
  }

  const Book& book_;
  uint32_t sheet_;
  std::vector<FormulaToken> t_;
  size_t pos_ = 0;
  Expr* e_ = nullptr;
};

}  // namespace

Expr Parse(const Book& book, uint32_t sheet, std::string_view formula) {
  std::optional<std::vector<FormulaToken>> tokens = TokenizeFormula(formula);
  if (!tokens) throw Uncomputable{"the formula cannot be read"};
  std::vector<FormulaToken> kept;
  kept.reserve(tokens->size());
  for (size_t i = 0; i < tokens->size(); ++i) {
    const FormulaToken& t = (*tokens)[i];
    if (t.kind != TK::kSpace) {
      kept.push_back(t);
      continue;
    }
    // A space between two operands is the intersection operator.
    auto operand_end = [](const FormulaToken& x) {
      return x.kind == TK::kReference || x.kind == TK::kClose || x.kind == TK::kName;
    };
    auto operand_start = [](const FormulaToken& x) {
      return x.kind == TK::kReference || x.kind == TK::kOpen || x.kind == TK::kName || x.kind == TK::kFunction;
    };
    if (!kept.empty() && i + 1 < tokens->size() && operand_end(kept.back()) && operand_start((*tokens)[i + 1]))
      throw Uncomputable{"the intersection operator is not supported"};
  }
  // A leading "@" (implicit intersection, as newer writers store it) changes nothing here.
  std::vector<FormulaToken> clean;
  clean.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].kind == TK::kOperator && kept[i].text == "@") continue;
    clean.push_back(kept[i]);
  }
  return Parser(book, sheet, std::move(clean)).Run();
}

}  // namespace cleavora::engine::detail::calc
