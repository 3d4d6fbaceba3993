#include "core/title.h"

#include <gtest/gtest.h>

namespace cleavora {
namespace {

TEST(TitleRule, Cases) {
  const struct {
    const char* product;
    const char* title;
  } cases[] = {
      {"Cleavora", "Cleavora"},                // one word stays
      {"Cleavora Splitter", "Cleavora"},       // first cut always made
      {"A B C", "A B"},                        // only one cut when short
      {"", ""},
      {"Trailing ", "Trailing"},
      // 45 characters: cut until 40 or fewer
      {"Alpha Beta Gamma Delta Epsilon Zeta Etaaa Theta", "Alpha Beta Gamma Delta Epsilon Zeta"},
      {"Averyveryverylongwordwithoutanyblanksatallhere x", "Averyveryverylongwordwithoutanyblanksatallhere"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitleFor(c.product), c.title) << c.product;
  EXPECT_EQ(ApplicationTitle(), "Cleavora");
}

}  // namespace
}  // namespace cleavora
