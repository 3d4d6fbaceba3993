/*
 * Checks, case by case, that WithLineBreaks turns "\r\n", a lone "\r" and "\n" each into one line
 * feed, so "\n\r" gives two. It also checks that OnOneLine turns any run of breaks into one blank,
 * drops leading breaks and trailing blanks, and keeps leading and inner blanks: " keep  inner  "
 * loses only its two trailing blanks.
 */
#include "core/line_breaks.h"

#include <gtest/gtest.h>

namespace cleavora {
namespace {

TEST(LineBreaks, CarriageReturnsEndLinesAsLineFeedsDo) {
  const struct {
    const char* text;
    const char* lines;     // WithLineBreaks
    const char* one_line;  // OnOneLine
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\r\nb", "a\nb", "a b"},
      {"a\rb", "a\nb", "a b"},
      {"a\nb", "a\nb", "a b"},
      {"a\r\rb", "a\n\nb", "a b"},
      {"a\n\rb", "a\n\nb", "a b"},
      {"a\r\n\r\nb", "a\n\nb", "a b"},
      {"\r\nlead", "\nlead", "lead"},
      {"trail \r", "trail \n", "trail"},
      {"blank \rafter", "blank \nafter", "blank after"},
      {" keep  inner  ", " keep  inner  ", " keep  inner"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithLineBreaks(c.text), c.lines) << c.text;
    EXPECT_EQ(OnOneLine(c.text), c.one_line) << c.text;
  }
}

}  // namespace
}  // namespace cleavora
