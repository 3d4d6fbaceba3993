// Formula token streams of binary workbook parts decoded into A1 formula
// text, as a sheet part of a package stores it (without "="). The tokens are
// close relatives of the legacy workbook's (same operators, constants and
// built-in function numbers, which come from its table); references are
// wider: 32-bit rows and 14-bit columns. Only tokens whose meaning is certain
// are decoded: anything else (names, other sheets, constant arrays, tokens
// this decoder does not know) answers nothing, and the cell keeps its
// cached value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cleavora::engine::xlsb {

// `row` and `col` (0-based) are the cell the formula belongs to: relative
// references of shared formulas count from it.
std::optional<std::string> DecodeFormula(std::string_view rgce, uint32_t row, uint32_t col);

// The tokens of A1 formula text (without "="), such that DecodeFormula gives
// the same text back (spaces aside). Only what DecodeFormula reads is
// encoded: names, other sheets, constant arrays and functions outside the
// built-in table answer nothing, and the cell is written as its value.
std::optional<std::string> EncodeFormula(std::string_view text);

}  // namespace cleavora::engine::xlsb
