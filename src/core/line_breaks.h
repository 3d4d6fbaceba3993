// The line breaks of texts built for boxes: "\r\n" and a lone "\r" each end
// a line, as "\n" does.
#pragma once

#include <string>
#include <string_view>

namespace cleavora {

// "\r\n" and lone "\r" become "\n".
std::string WithLineBreaks(std::string_view text);

// The text on one line: every line break becomes a blank, except after a
// blank or at the start; blanks at the end are dropped.
std::string OnOneLine(std::string_view text);

}  // namespace cleavora
