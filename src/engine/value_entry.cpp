// Placeholder until the full rule lands: everything stays text.
#include "engine/value_entry.h"

namespace cleavora::engine {

EnteredValue InterpretEnteredText(std::string_view) { return {}; }

}  // namespace cleavora::engine
