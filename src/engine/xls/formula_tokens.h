// Formula token streams (the "parsed expressions" of FORMULA, SHRFMLA and
// ARRAY records) decoded into A1 formula text, as a sheet part stores it
// (without "="). Only tokens whose meaning is certain are decoded: anything
// else (names, other sheets, add-in functions, constant arrays, tokens this
// decoder does not know) answers nothing, and the cell keeps its cached value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cleavora::engine::xls {

class CodePage;

// `row` and `col` (0-based) are the cell the formula belongs to: relative
// references of shared formulas count from it. `biff` is 5 or 8.
std::optional<std::string> DecodeFormula(std::string_view rgce, uint32_t row, uint32_t col, int biff,
                                         const CodePage& cp);

// The name and fixed argument count (-1: variable) of a built-in function
// number; nullptr name when unknown.
struct FunctionInfo {
  const char* name = nullptr;
  int args = -1;
};
FunctionInfo BuiltinFunction(uint16_t index);

}  // namespace cleavora::engine::xls
