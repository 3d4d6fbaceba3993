// Formulas of OpenDocument cells (OpenFormula, "of:=SUM([.A1:.B2])") as the
// A1 text the engine keeps and moves ("SUM(A1:B2)").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cleavora::engine::detail::ods {

// The A1 text (no leading "=") of a table:formula value; nothing when the
// formula is in another syntax, cannot be read, or calls a function only the
// producing application knows: the cell then keeps its cached value.
std::optional<std::string> OpenFormulaToA1(std::string_view formula);

}  // namespace cleavora::engine::detail::ods
