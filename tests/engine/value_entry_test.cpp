#include "engine/value_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/numfmt.h"

namespace cleavora::engine {
namespace {

using Kind = EnteredValue::Kind;

TEST(ValueEntry, Numbers) {
  struct Case {
    const char* text;
    double number;
  };
  for (const Case& c : std::vector<Case>{
           {"0", 0}, {"3.14", 3.14}, {"-5", -5}, {"0.5", 0.5}, {"-0.25", -0.25},
           {"12345678901", 12345678901}, {"0.333333333", 0.333333333}, {"0.0001", 0.0001}}) {
    const EnteredValue v = InterpretEnteredText(c.text);
    EXPECT_EQ(v.kind, Kind::Number) << c.text;
    EXPECT_EQ(v.number, c.number) << c.text;
    EXPECT_EQ(FormatNumber(v.number, "General"), c.text);
  }
}

TEST(ValueEntry, Percents) {
  struct Case {
    const char* text;
    double number;
    const char* code;
  };
  for (const Case& c : std::vector<Case>{{"50%", 0.5, "0%"},
                                         {"12.5%", 0.125, "0.0%"},
                                         {"-12.5%", -0.125, "0.0%"},
                                         {"0%", 0, "0%"},
                                         {"100.00%", 1, "0.00%"},
                                         {"1.005%", 0.01005, "0.000%"},
                                         {"250%", 2.5, "0%"}}) {
    const EnteredValue v = InterpretEnteredText(c.text);
    EXPECT_EQ(v.kind, Kind::Percent) << c.text;
    EXPECT_EQ(v.number, c.number) << c.text;
    EXPECT_EQ(v.percent_code, c.code) << c.text;
    EXPECT_EQ(FormatNumber(v.number, v.percent_code), c.text);
  }
}

TEST(ValueEntry, StaysText) {
  for (const char* t : {"", "007", "1.50", "-0", "+5", " 5", "5 ", "1.23E+04", "1e5", "1,234.50",
                        "1234567890123", "0.1234567891", ".5", "5.", "-", "%", "5%%", "-0%",
                        "05%", "$5", "abc", "TRUE", "#N/A", "3/4", "1 1/2", "2023-03-15", "1.5.1",
                        "12:00", "50 %", "0x10", "inf", "nan"}) {
    EXPECT_EQ(InterpretEnteredText(t).kind, Kind::Text) << '"' << t << '"';
  }
}

// A 50% cell shows "50%"; that text entered again shows 50% and holds 0.5.
TEST(ValueEntry, DisplayedTextRoundTrip) {
  const std::string shown = FormatNumber(0.5, BuiltinFormatCode(9));
  const EnteredValue v = InterpretEnteredText(shown);
  ASSERT_EQ(v.kind, Kind::Percent);
  EXPECT_EQ(v.number, 0.5);
  EXPECT_EQ(FormatNumber(v.number, v.percent_code), "50%");
}

}  // namespace
}  // namespace cleavora::engine
