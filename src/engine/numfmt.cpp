// Placeholder until the full renderer lands: General only.
#include "engine/numfmt.h"

#include <cstdio>

namespace cleavora::engine {

std::string BuiltinFormatCode(int id) { return id == 0 ? "General" : "General"; }

std::string FormatNumber(double value, std::string_view, bool) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", value);
  return buf;
}

std::string FormatText(std::string_view text, std::string_view) { return std::string(text); }

}  // namespace cleavora::engine
