/*
 * Tests for split helpers: spreadsheet column letters, piece file names, reading a number from the
 * start of text, and asking for a count. The last test uses ScriptedHost, which replays a queue of
 * answers and records every prompt, so it can check both the value chosen and each prompt shown.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "split/split.h"
#include "split_test_support.h"

namespace cleavora {
namespace {

using testing::ScriptedHost;

// Letters count in base 26 with no zero digit. For example, 703 = 26·27 + 1 gives "AAA". Only 1
// through 16384 ("XFD") are accepted; 0 and 16385 throw engine::Error.
TEST(ColumnLetter, NamesColumnsUpToXfd) {
  const std::pair<int32_t, const char*> cases[] = {
      {1, "A"},     {26, "Z"},     {27, "AA"},    {52, "AZ"},     {53, "BA"},
      {702, "ZZ"},  {703, "AAA"},  {728, "AAZ"},  {729, "ABA"},   {16384, "XFD"},
  };
  for (const auto& [n, letters] : cases) EXPECT_EQ(ColumnLetter(n), letters) << n;
  EXPECT_THROW(ColumnLetter(0), engine::Error);
  EXPECT_THROW(ColumnLetter(16385), engine::Error);
}

TEST(OutputFileName, KeepsFolderBaseAndExtension) {
  const struct {
    const char* path;
    int32_t counter;
    const char* name;
  } cases[] = {
      {"/data/Sales.xlsx", 3, "/data/Sales-0003.xlsx"},
      {"/data/Sales.xlsx", 9999, "/data/Sales-9999.xlsx"},
      {"/data/Sales.xlsx", 10000, "/data/Sales-10000.xlsx"},
      {"/data/data", 1, "/data/data-0001.data"},
      {"/data/.xls", 1, "/data/.xls-0001.xls"},
      {"a.b.xlsx", 1, "a.b-0001.xlsx"},
      {"/d.x/book.csv", 12, "/d.x/book-0012.csv"},
  };
  // The counter is padded to four digits, and wider numbers are kept whole. The extension comes
  // from the last dot in the file name only, so "/d.x" is left alone. A name with no extension
  // reuses the whole name, such as "data" or ".xls", as its extension.
  for (const auto& c : cases) EXPECT_EQ(OutputFileName(c.path, c.counter), c.name) << c.path;
}

TEST(LeadingNumber, ReadsTheLeadingDecimalNumber) {
  const std::pair<const char*, double> cases[] = {
      {"12", 12},   {"12abc", 12}, {"7 word", 7}, {"2.5", 2.5},  {" 3.5", 3.5}, {"-3", -3},
      {"", 0},      {"abc", 0},    {".5", 0.5},   {"+4", 4},     {"2e3", 2000}, {"2eggs", 2},
      {"-", 0},     {".", 0},      {"1e999", HUGE_VAL},
  };
  // Only the leading number is read, optional sign and exponent included. Text with no digits
  // gives 0, and an overflowing exponent gives HUGE_VAL.
  for (const auto& [text, value] : cases) EXPECT_EQ(LeadingNumber(text), value) << '"' << text << '"';
}

TEST(AskForCount, AsksUntilTheAnswerGivesAUsableCount) {
  const struct {
    std::deque<std::string> answers;
    int32_t count;
  } cases[] = {
      {{"2.5"}, 2},
      {{"3.5"}, 4},
      {{"12abc"}, 12},
      {{"0", "-3", "text", "", "5"}, 5},                // "" is Cancel
      {{"0.4", "0.5", "0.6"}, 1},                        // 0.4 and 0.5 round to 0
      {{"3000000000", "1e10", "2147483647"}, 2147483647},  // too large for 32 bits
  };
  for (const auto& c : cases) {
    ScriptedHost host("/tmp", c.answers);
    EXPECT_EQ(AskForCount(host, "Enter no of rows:", "1", "Input No Of Rows"), c.count);
    // Every scripted answer is used exactly once. Answers that round below 1, Cancel (""), and
    // values past 2147483647 are all asked again. Halves round to the even neighbour: 2.5 gives 2,
    // 3.5 gives 4, and 0.5 gives 0.
    EXPECT_EQ(host.prompts.size(), c.answers.size());
    EXPECT_TRUE(host.answers.empty());
    for (const auto& p : host.prompts) {
      EXPECT_EQ(p.prompt, "Enter no of rows:");
      EXPECT_EQ(p.default_answer, "1");
      EXPECT_EQ(p.title, "Input No Of Rows");
    }
  }
}

}  // namespace
}  // namespace cleavora
