// Decoding formula tokens into A1 text.
#include "engine/xls/formula_tokens.h"

#include <cmath>
#include <vector>

#include "engine/a1.h"
#include "engine/model.h"
#include "engine/xls/biff.h"
#include "engine/xls/token_decoder.h"
#include "engine/xml_text.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xls {

namespace {

// One row of the table below. args is the fixed argument count, or -1 when the count varies.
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

// Reads the version-dependent parts of references and strings from t at pos. t, pos, Has, Take16
// and Run are not declared here and come from the TokenDecoder base.
struct Decoder : TokenDecoder<Decoder> {
  Decoder(std::string_view tokens, uint32_t r, uint32_t c, int version, const CodePage& page)
      : TokenDecoder(tokens), row(r), col(c), biff(version), cp(page) {}

  static constexpr bool kHighTokens = true;
  uint32_t row, col;
  int biff;
  const CodePage& cp;

  // A cell reference part: row and column with their relative flags.
  bool Cell(std::string& out, bool relative_to_cell) {
    uint32_t r, c;
    bool row_rel, col_rel;
    // In BIFF8 the row is a 16-bit word. The column word keeps the column in its low 14 bits, with
    // bit 14 for a relative column and bit 15 for a relative row. For relative_to_cell, a relative
    // row is a signed offset from row that wraps at 65536, and a relative column is a signed 8-bit
    // offset that wraps at 256. Example: row 10 with stored 0xFFFF gives 9.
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
        // In BIFF5 the flags sit in the row's top two bits. Shifting left by 2 and then
        // arithmetically right by 2 sign-extends the 14-bit offset. So 0xBFFF gives -1, and row 10
        // becomes 9, wrapping at 16384.
        if (row_rel) r = (row + (static_cast<int16_t>(rw << 2) >> 2)) & 0x3FFF;
        if (col_rel) c = (col + static_cast<int8_t>(c)) & 0xFF;
      }
    }
    // A column at or past kMaxColumns refuses the reference. Otherwise the output puts "$" before
    // each absolute part and makes the row 1-based, for example $B3.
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
      // The 8 bytes hold the first row, last row, first column word and last column word. They are
      // regrouped into a row-and-column pair per corner so that a sub-decoder's Cell can read each
      // one. The BIFF5 branch does the same with 1-byte columns.
      std::string first = buf.substr(0, 2) + buf.substr(4, 2), last = buf.substr(2, 2) + buf.substr(6, 2);
      Decoder d1{first, row, col, biff, cp}, d2{last, row, col, biff, cp};
      if (!d1.Cell(a, relative_to_cell) || !d2.Cell(b, relative_to_cell)) return false;
    } else {
      std::string buf(t.substr(pos, 6));
      std::string first = buf.substr(0, 2) + buf.substr(4, 1), last = buf.substr(2, 2) + buf.substr(5, 1);
      Decoder d1{first, row, col, biff, cp}, d2{last, row, col, biff, cp};
      if (!d1.Cell(a, relative_to_cell) || !d2.Cell(b, relative_to_cell)) return false;
    }
    // pos advances only after both corners have decoded.
    pos += need;
    out = a + ":" + b;
    return true;
  }

  // BIFF8: an 8-bit count and a flags byte, then compressed or UTF-16
  // characters; BIFF5: an 8-bit count of bytes in the code page.
  bool String(std::string& text) {
    if (!Has(1)) return false;
    uint8_t cch = static_cast<uint8_t>(t[pos++]);
    if (biff >= 8) {
      if (!Has(1)) return false;
      // Bit 0 of the flags chooses 2-byte units. Otherwise each byte becomes one unit below 256.
      // Example: a count of 3 with flags 0 reads 3 bytes.
      bool high = t[pos++] & 1;
      if (!Has(static_cast<size_t>(cch) * (high ? 2 : 1))) return false;
      std::vector<uint16_t> units;
      for (size_t i = 0; i < cch; ++i)
        units.push_back(high ? U16(t.data() + pos + 2 * i) : static_cast<uint8_t>(t[pos + i]));
      pos += static_cast<size_t>(cch) * (high ? 2 : 1);
      text = Utf8(units);
    } else {
      if (!Has(cch)) return false;
      text = cp.Decode(t.substr(pos, cch));
      pos += cch;
    }
    return true;
  }

  // Drops bit 15 of the function word, leaving a number from 0 to 32767, and never fails.
  static bool FunctionIndex(uint16_t word, uint16_t& index) {
    index = word & 0x7FFF;
    return true;
  }
  size_t RefSize() const { return biff >= 8 ? 4 : 3; }
  size_t AreaSize() const { return biff >= 8 ? 8 : 6; }
};

}  // namespace

// Binary search finds the first entry whose number is at least index. It is a hit only on an exact
// match, otherwise an empty FunctionInfo with a null name and args -1. Example: 50 lands on the
// entry for 56 and answers nothing.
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
  // row and col let the relative references of shared formulas resolve against the cell that owns
  // the formula.
  Decoder d{rgce, row, col, biff, cp};
  return d.Run();
}

}  // namespace cleavora::engine::xls
