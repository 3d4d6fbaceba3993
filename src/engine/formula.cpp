// Placeholder until the tokenizer lands: no formula moves.
#include "engine/formula.h"

namespace cleavora::engine {

std::optional<std::string> TranslateFormula(std::string_view, int32_t, int32_t) { return std::nullopt; }

}  // namespace cleavora::engine
