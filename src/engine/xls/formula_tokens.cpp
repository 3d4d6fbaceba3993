// Decoding formula tokens into A1 text.
#include "engine/xls/formula_tokens.h"

#include <cmath>
#include <vector>

#include "engine/a1.h"
#include "engine/model.h"
#include "engine/xls/biff.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xls {

namespace {

struct Fn {
  uint16_t index;
  const char* name;
  int args;  // -1 variable
};

// Built-in functions by number. Only entries known for certain: an unknown
// number leaves the cell its cached value.
constexpr Fn kFunctions[] = {
    {0, "COUNT", -1},       {1, "IF", -1},          {2, "ISNA", 1},         {3, "ISERROR", 1},
    {4, "SUM", -1},         {5, "AVERAGE", -1},     {6, "MIN", -1},         {7, "MAX", -1},
    {8, "ROW", -1},         {9, "COLUMN", -1},      {10, "NA", 0},          {11, "NPV", -1},
    {12, "STDEV", -1},      {13, "DOLLAR", -1},     {14, "FIXED", -1},      {15, "SIN", 1},
    {16, "COS", 1},         {17, "TAN", 1},         {18, "ATAN", 1},        {19, "PI", 0},
    {20, "SQRT", 1},        {21, "EXP", 1},         {22, "LN", 1},          {23, "LOG10", 1},
    {24, "ABS", 1},         {25, "INT", 1},         {26, "SIGN", 1},        {27, "ROUND", 2},
    {28, "LOOKUP", -1},     {29, "INDEX", -1},      {30, "REPT", 2},        {31, "MID", 3},
    {32, "LEN", 1},         {33, "VALUE", 1},       {34, "TRUE", 0},        {35, "FALSE", 0},
    {36, "AND", -1},        {37, "OR", -1},         {38, "NOT", 1},         {39, "MOD", 2},
    {40, "DCOUNT", 3},      {41, "DSUM", 3},        {42, "DAVERAGE", 3},    {43, "DMIN", 3},
    {44, "DMAX", 3},        {45, "DSTDEV", 3},      {46, "VAR", -1},        {47, "DVAR", 3},
    {48, "TEXT", 2},        {56, "PV", -1},         {57, "FV", -1},         {58, "NPER", -1},
    {59, "PMT", -1},        {60, "RATE", -1},       {61, "MIRR", 3},        {62, "IRR", -1},
    {63, "RAND", 0},        {64, "MATCH", -1},      {65, "DATE", 3},        {66, "TIME", 3},
    {67, "DAY", 1},         {68, "MONTH", 1},       {69, "YEAR", 1},        {70, "WEEKDAY", -1},
    {71, "HOUR", 1},        {72, "MINUTE", 1},      {73, "SECOND", 1},      {74, "NOW", 0},
    {75, "AREAS", 1},       {76, "ROWS", 1},        {77, "COLUMNS", 1},     {78, "OFFSET", -1},
    {82, "SEARCH", -1},     {83, "TRANSPOSE", 1},   {86, "TYPE", 1},        {97, "ATAN2", 2},
    {98, "ASIN", 1},        {99, "ACOS", 1},        {100, "CHOOSE", -1},    {101, "HLOOKUP", -1},
    {102, "VLOOKUP", -1},   {105, "ISREF", 1},      {109, "LOG", -1},       {111, "CHAR", 1},
    {112, "LOWER", 1},      {113, "UPPER", 1},      {114, "PROPER", 1},     {115, "LEFT", -1},
    {116, "RIGHT", -1},     {117, "EXACT", 2},      {118, "TRIM", 1},       {119, "REPLACE", 4},
    {120, "SUBSTITUTE", -1}, {121, "CODE", 1},      {124, "FIND", -1},      {125, "CELL", -1},
    {126, "ISERR", 1},      {127, "ISTEXT", 1},     {128, "ISNUMBER", 1},   {129, "ISBLANK", 1},
    {130, "T", 1},          {131, "N", 1},          {140, "DATEVALUE", 1},  {141, "TIMEVALUE", 1},
    {142, "SLN", 3},        {143, "SYD", 4},        {144, "DDB", -1},       {148, "INDIRECT", -1},
    {162, "CLEAN", 1},      {163, "MDETERM", 1},    {164, "MINVERSE", 1},   {165, "MMULT", 2},
    {167, "IPMT", -1},      {168, "PPMT", -1},      {169, "COUNTA", -1},    {183, "PRODUCT", -1},
    {184, "FACT", 1},       {189, "DPRODUCT", 3},   {190, "ISNONTEXT", 1},  {193, "STDEVP", -1},
    {194, "VARP", -1},      {195, "DSTDEVP", 3},    {196, "DVARP", 3},      {197, "TRUNC", -1},
    {198, "ISLOGICAL", 1},  {199, "DCOUNTA", 3},    {212, "ROUNDUP", 2},    {213, "ROUNDDOWN", 2},
    {216, "RANK", -1},      {219, "ADDRESS", -1},   {220, "DAYS360", -1},   {221, "TODAY", 0},
    {222, "VDB", -1},       {227, "MEDIAN", -1},    {228, "SUMPRODUCT", -1}, {229, "SINH", 1},
    {230, "COSH", 1},       {231, "TANH", 1},       {232, "ASINH", 1},      {233, "ACOSH", 1},
    {234, "ATANH", 1},      {235, "DGET", 3},       {247, "DB", -1},        {252, "FREQUENCY", 2},
    {261, "ERROR.TYPE", 1}, {269, "AVEDEV", -1},    {276, "COMBIN", 2},     {279, "EVEN", 1},
    {285, "FLOOR", 2},      {288, "CEILING", 2},    {298, "ODD", 1},        {299, "PERMUT", 2},
    {307, "CORREL", 2},     {318, "DEVSQ", -1},     {319, "GEOMEAN", -1},   {320, "HARMEAN", -1},
    {321, "SUMSQ", -1},     {325, "LARGE", 2},      {326, "SMALL", 2},      {327, "QUARTILE", 2},
    {328, "PERCENTILE", 2}, {330, "MODE", -1},      {336, "CONCATENATE", -1}, {337, "POWER", 2},
    {342, "RADIANS", 1},    {343, "DEGREES", 1},    {344, "SUBTOTAL", -1},  {345, "SUMIF", -1},
    {346, "COUNTIF", 2},    {347, "COUNTBLANK", 1}, {354, "ROMAN", -1},     {359, "HYPERLINK", -1},
    {361, "AVERAGEA", -1},  {362, "MAXA", -1},      {363, "MINA", -1},
};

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

struct Decoder {
  std::string_view t;
  size_t pos = 0;
  uint32_t row, col;
  int biff;
  const CodePage& cp;
  std::vector<std::string> stack;

  bool Has(size_t n) const { return pos + n <= t.size(); }
  uint16_t Take16() {
    uint16_t v = U16(t.data() + pos);
    pos += 2;
    return v;
  }

  // A cell reference part: row and column with their relative flags.
  bool Cell(std::string& out, bool relative_to_cell) {
    uint32_t r, c;
    bool row_rel, col_rel;
    if (biff >= 8) {
      if (!Has(4)) return false;
      r = Take16();
      uint16_t cw = Take16();
      c = cw & 0x3FFF;
      col_rel = cw & 0x4000;
      row_rel = cw & 0x8000;
      if (relative_to_cell) {
        if (row_rel) r = (row + static_cast<int16_t>(r)) & 0xFFFF;
        if (col_rel) c = (col + static_cast<int8_t>(c & 0xFF)) & 0xFF;
      }
    } else {
      if (!Has(3)) return false;
      uint16_t rw = Take16();
      c = static_cast<uint8_t>(t[pos++]);
      r = rw & 0x3FFF;
      col_rel = rw & 0x4000;
      row_rel = rw & 0x8000;
      if (relative_to_cell) {
        if (row_rel) r = (row + (static_cast<int16_t>(rw << 2) >> 2)) & 0x3FFF;
        if (col_rel) c = (col + static_cast<int8_t>(c)) & 0xFF;
      }
    }
    if (c >= static_cast<uint32_t>(kMaxColumns)) return false;
    out.clear();
    if (!col_rel) out.push_back('$');
    out += ColumnLetters(static_cast<int32_t>(c) + 1);
    if (!row_rel) out.push_back('$');
    out += std::to_string(r + 1);
    return true;
  }

  bool Area(std::string& out, bool relative_to_cell) {
    // Rows first, then columns, in both versions.
    size_t need = biff >= 8 ? 8 : 6;
    if (!Has(need)) return false;
    std::string a, b;
    if (biff >= 8) {
      std::string buf(t.substr(pos, 8));
      std::string first = buf.substr(0, 2) + buf.substr(4, 2), last = buf.substr(2, 2) + buf.substr(6, 2);
      Decoder d1{first, 0, row, col, biff, cp, {}}, d2{last, 0, row, col, biff, cp, {}};
      if (!d1.Cell(a, relative_to_cell) || !d2.Cell(b, relative_to_cell)) return false;
    } else {
      std::string buf(t.substr(pos, 6));
      std::string first = buf.substr(0, 2) + buf.substr(4, 1), last = buf.substr(2, 2) + buf.substr(5, 1);
      Decoder d1{first, 0, row, col, biff, cp, {}}, d2{last, 0, row, col, biff, cp, {}};
      if (!d1.Cell(a, relative_to_cell) || !d2.Cell(b, relative_to_cell)) return false;
    }
    pos += need;
    out = a + ":" + b;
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
        case 0x17: {
          std::string text;
          if (!Has(1)) return std::nullopt;
          uint8_t cch = static_cast<uint8_t>(t[pos++]);
          if (biff >= 8) {
            if (!Has(1)) return std::nullopt;
            bool high = t[pos++] & 1;
            if (!Has(static_cast<size_t>(cch) * (high ? 2 : 1))) return std::nullopt;
            std::vector<uint16_t> units;
            for (size_t i = 0; i < cch; ++i)
              units.push_back(high ? U16(t.data() + pos + 2 * i) : static_cast<uint8_t>(t[pos + i]));
            pos += static_cast<size_t>(cch) * (high ? 2 : 1);
            text = Utf8(units);
          } else {
            if (!Has(cch)) return std::nullopt;
            text = cp.Decode(t.substr(pos, cch));
            pos += cch;
          }
          std::string q = "\"";
          for (char ch : text) {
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
          double d = F64(t.data() + pos);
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
            if (!Has(biff >= 8 ? 2 : 2)) return std::nullopt;
            index = Take16();
            FunctionInfo f = BuiltinFunction(index);
            if (!f.name || f.args < 0) return std::nullopt;
            n = static_cast<size_t>(f.args);
          } else {
            if (!Has(3)) return std::nullopt;
            n = static_cast<uint8_t>(t[pos++]) & 0x7F;
            index = Take16() & 0x7FFF;
          }
          FunctionInfo f = BuiltinFunction(index);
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
          if (!Has(biff >= 8 ? 6 : 6)) return std::nullopt;
          pos += 6;
          break;
        case 0x29:
          if (!Has(2)) return std::nullopt;
          pos += 2;
          break;
        case 0x2A:
          if (!Has(biff >= 8 ? 4 : 3)) return std::nullopt;
          pos += biff >= 8 ? 4 : 3;
          stack.emplace_back("#REF!");
          break;
        case 0x2B:
          if (!Has(biff >= 8 ? 8 : 6)) return std::nullopt;
          pos += biff >= 8 ? 8 : 6;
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

FunctionInfo BuiltinFunction(uint16_t index) {
  // The table is in ascending order.
  size_t lo = 0, hi = std::size(kFunctions);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kFunctions[mid].index < index) lo = mid + 1;
    else hi = mid;
  }
  if (lo < std::size(kFunctions) && kFunctions[lo].index == index) return {kFunctions[lo].name, kFunctions[lo].args};
  return {};
}

std::optional<std::string> DecodeFormula(std::string_view rgce, uint32_t row, uint32_t col, int biff,
                                         const CodePage& cp) {
  Decoder d{rgce, 0, row, col, biff, cp, {}};
  return d.Run();
}

}  // namespace cleavora::engine::xls
