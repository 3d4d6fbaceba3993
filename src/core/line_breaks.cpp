/*
 * Normalises box texts to "\n" breaks, then flattens them; OnOneLine runs WithLineBreaks first so
 * each break form counts once.
 */
#include "core/line_breaks.h"

namespace cleavora {

std::string WithLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // The LF after a CR is skipped, so "a\r\nb" gives "a\nb", not two breaks.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string OnOneLine(std::string_view text) {
  std::string line;
  for (const char c : WithLineBreaks(text)) {
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace cleavora
