/*
 * Checks number formatting by table: each case pairs a value and a format code with the exact text
 * FormatNumber must return, and CheckTable runs a list of them under one date system. The groups
 * cover General, rounding, digit placeholders, percent and exponent, fractions, sections and
 * conditions, text, locale tags, dates, times and built-in ids. CompiledFormat is held to the same
 * results as the free functions. A fixture of LibreOffice renderings is compared line by line,
 * allowing only a fixed list of keys that must still differ. Four threads each format 1200
 * distinct codes twice, and every result must match its own code.
 */
#include "engine/numfmt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cleavora::engine {
namespace {

// One table row: the number to format, the format code, and the exact string expected back, spaces
// included.
struct Case {
  double value;
  const char* code;
  const char* shown;
};

// Every case in one call shares the date1904 flag, so 1904 cases need their own table. The failure
// message names value and code because one table holds many rows and the line number alone does
// not identify the failing one.
void CheckTable(const std::vector<Case>& cases, bool date1904 = false) {
  for (const Case& c : cases)
    EXPECT_EQ(FormatNumber(c.value, c.code, date1904), c.shown)
        << "value " << c.value << " code " << c.code;
}

// General shows at most 11 characters: 12345678901 has 11 digits and stays whole, 123456789012 has
// 12 and becomes 1.23457E+11. With a three-digit exponent the mantissa shrinks to 1.2346.
// 99999999999.5 rounds up to 12 digits first, so it becomes 1E+11.
TEST(NumFmt, General) {
  CheckTable({
      {0, "General", "0"},
      {1, "General", "1"},
      {-1, "General", "-1"},
      {3.14, "General", "3.14"},
      {1.0 / 3, "General", "0.333333333"},
      {-1.0 / 3, "General", "-0.333333333"},
      {2.0 / 3, "General", "0.666666667"},
      {0.1 + 0.2, "General", "0.3"},
      {1234567890123, "General", "1.23457E+12"},
      {12345678901, "General", "12345678901"},
      {12345678901.5, "General", "12345678902"},
      {123456789012, "General", "1.23457E+11"},
      {99999999999.5, "General", "1E+11"},
      {1e12, "General", "1E+12"},
      {1e100, "General", "1E+100"},
      {1.23456789e100, "General", "1.2346E+100"},
      {1234.56789012345, "General", "1234.56789"},
      {0.0001, "General", "0.0001"},
      {0.000123456789, "General", "0.000123457"},
      {0.00001, "General", "1E-05"},
      {0.0000123456, "General", "1.23456E-05"},
      {-1e-20, "General", "-1E-20"},
      {1.0000000000001, "General", "1"},
      {123456.7, "General", "123456.7"},
      {3.14, "General\" kg\"", "3.14 kg"},
      {-2.5, "General;(General)", "(2.5)"},
  });
}

// 1.005 is stored just below 1.005, so the expected 1.01 holds only if the value is first cut to
// 15 significant digits, reading 1.00500000000000, and then rounded half away from zero. The
// 17-decimal 0.1 + 0.2 case shows the same cut: the digits after the fifteenth come out as zeros.
TEST(NumFmt, RoundsHalfAwayFromZeroOnFifteenDigits) {
  CheckTable({
      {0.5, "0", "1"},
      {1.5, "0", "2"},
      {2.5, "0", "3"},
      {-2.5, "0", "-3"},
      {1.005, "0.00", "1.01"},  // binary 1.00499999999999989...
      {1.015, "0.00", "1.02"},
      {2.675, "0.00", "2.68"},
      {0.125, "0.00", "0.13"},
      {-0.4, "0", "-0"},  // the sign of the value, not of the rounded text
      {-0.4, "0;(0)", "(0)"},
      {0.1 + 0.2, "0.00000000000000000", "0.30000000000000000"},
      {9.995, "0.00", "10.00"},
  });
}

// A 0 always shows a digit, # shows nothing for a leading zero, and ? shows a space. Each comma
// after the last digit divides by 1000, so 1234567 with 0.0,, becomes 1.234567 and shows 1.2. _x
// leaves one space, and a * fill adds nothing here. A minus goes before leading literal text, as
// in -$5.
TEST(NumFmt, Placeholders) {
  CheckTable({
      {1234.5, "0", "1235"},
      {1234.5, "0.00", "1234.50"},
      {1234.5, "#,##0", "1,235"},
      {1234567.891, "#,##0.00", "1,234,567.89"},
      {-1234567.891, "#,##0.00", "-1,234,567.89"},
      {0, "#,##0.00", "0.00"},
      {0, "#,###", ""},
      {0.5, "#.00", ".50"},
      {5, "#.##", "5."},
      {5.1, "#.##", "5.1"},
      {5, "00000", "00005"},
      {12, "000,000", "000,012"},
      {123456789, "000-00-0000", "123-45-6789"},
      {5551234567, "(###) ###-####", "(555) 123-4567"},
      {1.5, "?.??", "1.5 "},
      {12.5, "???.???", " 12.5  "},
      {12.5, ".00", "12.50"},
      {1234567, "#,##0,", "1,235"},
      {1234567, "0.0,,", "1.2"},
      {1234567, "#,##0,,\" M\"", "1 M"},
      {100000, "0.0,", "100.0"},
      {5, "0_)", "5 "},
      {5, "**0", "5"},
      {5, "* 0", "5"},
      {5, "\\$0", "$5"},
      {5, "0\" items\"", "5 items"},
      {5, "\"a;b\"0", "a;b5"},
      {-5, "\"$\"0", "-$5"},
      {-5, "\"Total: \"0", "-Total: 5"},
      {5, "0 \"°C\"", "5 °C"},
  });
}

// % multiplies by 100 before rounding, so 0.005 becomes 0.5 and shows 1%. E+ always writes the
// exponent sign, while E- writes it only when negative: 12345 with 0.0E-00 gives 1.2E04. With ##0
// before the point the exponent is a multiple of three. 999.96 rounds to 1000.0 and is
// renormalised to 1.0E+3.
TEST(NumFmt, PercentAndScientific) {
  CheckTable({
      {0.5, "0%", "50%"},
      {0.125, "0.0%", "12.5%"},
      {1.23456, "0.00%", "123.46%"},
      {-0.05, "0%", "-5%"},
      {0.0005, "0%", "0%"},
      {0.005, "0%", "1%"},
      {12345, "0.00E+00", "1.23E+04"},
      {0.000123, "0.00E+00", "1.23E-04"},
      {0.000123, "0.0E-00", "1.2E-04"},
      {12345, "0.0E-00", "1.2E04"},
      {0, "0.00E+00", "0.00E+00"},
      {-12345, "0.00E+00", "-1.23E+04"},
      {9.999, "0.00E+00", "1.00E+01"},
      {1e100, "0.00E+00", "1.00E+100"},
      {12345, "##0.0E+0", "12.3E+3"},
      {1234567, "##0.0E+0", "1.2E+6"},
      {0.001234, "##0.0E+0", "1.2E-3"},
      {999.96, "##0.0E+0", "1.0E+3"},
      {12345, "00.00E+00", "01.23E+04"},
      {12345, "#0.0E+0", "1.2E+4"},
      {123456, "#0.0E+0", "12.3E+4"},
  });
}

// The count of ? in the denominator limits its digits: pi gives 1/7 with one digit and 14/99 with
// two. A written denominator is fixed, so 3.3 with ?/8 rounds 2.4/8 to 2/8. When the fraction
// rounds away, as for 3 or 0.007, spaces of the fraction's width keep the columns aligned. Without
// an integer part the fraction is improper: 3/2.
TEST(NumFmt, Fractions) {
  CheckTable({
      {0.5, "# ?/?", " 1/2"},
      {1.5, "# ?/?", "1 1/2"},
      {-1.5, "# ?/?", "-1 1/2"},
      {3, "# ?/?", "3    "},
      {0, "# ?/?", "0    "},
      {1.0 / 3, "# ?/?", " 1/3"},
      {3.14159265, "# ?/?", "3 1/7"},
      {3.14159265, "# ?\?/?\?", "3 14/99"},
      {0.5, "# ?\?/?\?", "  1/2 "},
      {0.3, "# ?\?/?\?", "  3/10"},
      {2.999, "# ?/?", "3    "},
      {1.5, "?/?", "3/2"},
      {0.75, "?/4", "3/4"},
      {3.25, "# ?/8", "3 2/8"},
      {3.3, "# ?/8", "3 2/8"},
      {0.1, "0 ?/?", "0 1/9"},
      {2, "0 ?/?", "2    "},
      {0.007, "0 ?/?", "0    "},
      {0.33, "# ?/100", " 33/100"},
  });
}

// Sections are positive;negative;zero;text. The negative section shows the magnitude, so any minus
// must be written in it. With conditions, the value goes to the first section whose condition
// holds, and a later plain section catches the rest. For [>100]0;0.00;"x", -5 fails the condition
// and lands in the second section as 5.00, while 5 lands in the third and shows x.
TEST(NumFmt, Sections) {
  CheckTable({
      {5, "0;(0)", "5"},
      {-5, "0;(0)", "(5)"},
      {0, "0;(0)", "0"},
      {0, "0;(0);\"zero\"", "zero"},
      {-5, "0;-0;\"z\";@", "-5"},
      {-5, "0;\"minus \"0", "minus 5"},
      {-5, "0.00;@", "-5.00"},
      {0, "0;-0;;@", ""},
      {-1234.5, "#,##0.00_);[Red](#,##0.00)", "(1,234.50)"},
      {1234.5, "#,##0.00_);[Red](#,##0.00)", "1,234.50 "},
      {-5, "[Red]0;[Blue]-0", "-5"},
      {5, "[Color10]0", "5"},
      // Conditions.
      {-5, "[<100]0;0.00", "-5"},
      {150, "[<100]0;0.00", "150.00"},
      {5.5, "[<10]0.0;[<100]0;0.00", "5.5"},
      {55, "[<10]0.0;[<100]0;0.00", "55"},
      {555, "[<10]0.0;[<100]0;0.00", "555.00"},
      {-5, "[>100]0;0.00;\"x\"", "5.00"},
      {5, "[>100]0;0.00;\"x\"", "x"},
      {-500, "[<-100]0;[>100]0;\"z\"0", "-500"},
      {-5, "[<0]\"neg\"0;0", "neg5"},
      {-5, "[>10]0;[>5]0", "-5"},  // no section accepts it: General
      {1500, "[>=1000]#,##0,\"K\";0", "2K"},
  });
}

// FormatText uses the section that holds @, or the fourth section. A code with neither shows the
// text unchanged. In 0.00;@"!" the second section holds @, so it becomes the text section.
TEST(NumFmt, Text) {
  struct TextCase {
    const char* text;
    const char* code;
    const char* shown;
  };
  for (const TextCase& c : std::vector<TextCase>{
           {"abc", "General", "abc"},
           {"abc", "0.00", "abc"},
           {"abc", "@", "abc"},
           {"abc", "\"Name: \"@", "Name: abc"},
           {"abc", "0;-0;0;[Red]\"<\"@\">\"", "<abc>"},
           {"abc", "0;-0;0", "abc"},
           {"abc", "0.00;@\"!\"", "abc!"},
           {"abc", "_(@_)", " abc "},
       })
    EXPECT_EQ(FormatText(c.text, c.code), c.shown) << c.text << " / " << c.code;
  // A number given a text-only code is shown as General, and the section's literal text is dropped
  // with it: 0.5 with "x"@ shows 0.5.
  CheckTable({{5, "@", "5"}, {0.5, "\"x\"@", "0.5"}});
  EXPECT_EQ(FormatBoolean(true), "TRUE");
}

// A [$symbol-id] tag writes the symbol where it stands and never the id after the minus. [$-409]
// has no symbol, so it writes nothing, and the date code after it still applies.
TEST(NumFmt, LocaleAndCurrencyTags) {
  CheckTable({
      {1.5, "[$€-407]#,##0.00", "€1.50"},
      {1234.5, "#,##0.00 [$€-407]", "1,234.50 €"},
      {1.5, "[$-409]0.00", "1.50"},
      {1.5, "[$USD] 0.00", "USD 1.50"},
      {44000, "[$-409]m/d/yyyy", "6/18/2020"},
  });
}

// Serial 1 is 1900-01-01. Serial 60 is the 29 February 1900 the 1900 system keeps, so 61 is 1
// March. Serial 0 reads as day 0 of January. 2958465 is the last day shown; a larger serial, or a
// negative one with no negative section, falls back to General. With 0;yyyy-mm-dd, -1 takes the
// negative section without its sign and so shows serial 1.
TEST(NumFmt, Dates1900) {
  CheckTable({
      {45000, "yyyy-mm-dd", "2023-03-15"},
      {45000, "m/d/yyyy", "3/15/2023"},
      {45000, "d-mmm-yy", "15-Mar-23"},
      {45000, "dddd, mmmm d, yyyy", "Wednesday, March 15, 2023"},
      {45000, "ddd mmmmm yy", "Wed M 23"},
      {45000, "yyy", "2023"},
      {45000, "y", "23"},
      {1, "m/d/yyyy", "1/1/1900"},
      {1, "dddd", "Sunday"},
      {0, "m/d/yyyy", "1/0/1900"},
      {0, "dddd", "Saturday"},
      {59, "yyyy-mm-dd", "1900-02-28"},
      {60, "yyyy-mm-dd", "1900-02-29"},
      {61, "yyyy-mm-dd ddd", "1900-03-01 Thu"},
      {2958465, "yyyy-mm-dd", "9999-12-31"},
      {2958466, "yyyy-mm-dd", "2958466"},  // past the calendar: General
      {-1, "yyyy-mm-dd", "-1"},
      {-1, "0;yyyy-mm-dd", "1900-01-01"},
      {45000.75, "mmmmm ddd yy h AM/PM", "M Wed 23 6 PM"},
  });
}

// In the 1904 system serial 0 is 1904-01-01, and the same calendar day has a serial 1462 lower
// than in 1900: 45000 there is 43538 here.
TEST(NumFmt, Dates1904) {
  CheckTable({
      {0, "yyyy-mm-dd dddd", "1904-01-01 Friday"},
      {1, "m/d/yyyy", "1/2/1904"},
      {43538, "yyyy-mm-dd", "2023-03-15"},
      {43538.5, "m/d/yyyy h:mm", "3/15/2023 12:00"},
  }, true);
}

// An m next to h or s means minutes. Times round to the shown precision before the clock is split,
// so 0.99999999 becomes a whole day and shows 0:00. Without brackets, whole days drop out (1 shows
// 0:00). Bracketed [h], [mm] or [ss] count total elapsed units: 3.5 days is 84 hours.
TEST(NumFmt, Times) {
  CheckTable({
      {0.5, "h:mm", "12:00"},
      {0, "h:mm AM/PM", "12:00 AM"},
      {0.5, "h:mm AM/PM", "12:00 PM"},
      {0.75, "hh:mm:ss AM/PM", "06:00:00 PM"},
      {0.75, "h:mm am/pm", "6:00 pm"},
      {0.25, "h A/P", "6 A"},
      {0.75, "h a/p", "6 p"},
      {0.5, "am/pm h", "pm 12"},
      {45000.6543, "m/d/yyyy h:mm", "3/15/2023 15:42"},
      {45000.6543, "h:mm:ss", "15:42:12"},  // 15:42:11.52 rounds to the second
      {0.0006944444, "mm:ss", "01:00"},
      {0.00001157407, "m:ss", "0:01"},
      {0.041666, "mm:ss.0", "59:59.9"},
      {0.0000116, "h:mm:ss.00", "0:00:01.00"},
      {0.123456789, "hh:mm:ss.000", "02:57:46.667"},
      {0.9999, "h:mm", "23:59"},
      {0.99999999, "h:mm", "0:00"},  // 23:59:59.999 rounds to the next day first
      {0.999999999, "h:mm:ss", "0:00:00"},  // rounds to the next whole second
      {3.5, "[h]:mm", "84:00"},
      {3.5, "[h]:mm:ss", "84:00:00"},
      {1.5, "[mm]:ss", "2160:00"},
      {0.5, "[ss]", "43200"},
      {0.0104166667, "[m]", "15"},
      {0.5, "[hh]", "12"},
      {1, "h:mm", "0:00"},
      {-0.5, "[h]:mm;-[h]:mm", "-12:00"},
      {-0.5, "h:mm", "-0.5"},  // a negative time: General
      {0.5, "hh\"h\"mm", "12h00"},
      {0.5, "h\\hmm", "12h00"},
  });
}

// BuiltinFormatCode maps a numeric id to its code text, and every case formats through that text.
// Id 30 is expected to fall back to General. Ids 41 and 44 show their zero section as a dash with
// padding.
TEST(NumFmt, BuiltinIds) {
  CheckTable({
      {-1234.5, BuiltinFormatCode(0).c_str(), "-1234.5"},
      {1234.5, BuiltinFormatCode(3).c_str(), "1,235"},
      {-1234.5, BuiltinFormatCode(5).c_str(), "($1,235)"},
      {1234.5, BuiltinFormatCode(7).c_str(), "$1,234.50 "},
      {0.25, BuiltinFormatCode(9).c_str(), "25%"},
      {1.5, BuiltinFormatCode(12).c_str(), "1 1/2"},
      {45000, BuiltinFormatCode(14).c_str(), "3/15/2023"},
      {45000, BuiltinFormatCode(15).c_str(), "15-Mar-23"},
      {45000, BuiltinFormatCode(16).c_str(), "15-Mar"},
      {45000, BuiltinFormatCode(17).c_str(), "Mar-23"},
      {0.75, BuiltinFormatCode(18).c_str(), "6:00 PM"},
      {0.75, BuiltinFormatCode(19).c_str(), "6:00:00 PM"},
      {45000.25, BuiltinFormatCode(22).c_str(), "3/15/2023 6:00"},
      {-1234, BuiltinFormatCode(38).c_str(), "(1,234)"},
      {1234, BuiltinFormatCode(41).c_str(), " 1,234 "},
      {-1234, BuiltinFormatCode(41).c_str(), " (1,234)"},
      {0, BuiltinFormatCode(41).c_str(), " - "},
      {0, BuiltinFormatCode(44).c_str(), " $-   "},
      {1234.5, BuiltinFormatCode(44).c_str(), " $1,234.50 "},
      {1.5, BuiltinFormatCode(46).c_str(), "36:00:00"},
      {0.0015, BuiltinFormatCode(47).c_str(), "02:09.6"},
      {12345, BuiltinFormatCode(48).c_str(), "12.3E+3"},
      {5, BuiltinFormatCode(49).c_str(), "5"},
      {5, BuiltinFormatCode(30).c_str(), "5"},  // no locale-independent code
  });
  // The text section of id 44 pads with _ spaces, so x shows as " x ".
  EXPECT_EQ(FormatText("x", BuiltinFormatCode(44)), " x ");
}

// Compile parses a code once, and Number and Text then choose a section just as FormatNumber and
// FormatText do. A default-constructed CompiledFormat behaves as General. IsDateTime is true for
// the elapsed-hours code [h]:mm.
TEST(NumFmt, CompiledFormatMatchesFreeFunction) {
  const CompiledFormat f = CompiledFormat::Compile("#,##0.00;(#,##0.00);\"-\";\"t:\"@");
  EXPECT_EQ(f.Number(-1234.5), "(1,234.50)");
  EXPECT_EQ(f.Number(0), "-");
  EXPECT_EQ(f.Text("a"), "t:a");
  EXPECT_FALSE(f.IsDateTime());
  EXPECT_TRUE(CompiledFormat::Compile("[h]:mm").IsDateTime());
  EXPECT_EQ(CompiledFormat().Number(0.1 + 0.2), "0.3");
  EXPECT_EQ(FormatNumber(2.5, ""), "2.5");  // an empty code is General
}

// The same cases rendered by LibreOffice (tools/make_numfmt_fixture.py).
// Excel is the reference: where LibreOffice shows something else, the case
// is listed here with the reason, and must still differ.
TEST(NumFmt, AgreesWithLibreOffice) {
  // Keys are the fixture's value text, a tab, and the code, which is exactly line.substr(0, tab2)
  // below, so the value must be written as the fixture writes it, e.g. 5.0 not 5.
  const std::set<std::string> excel_differs = {
      // General: Excel fits 11 characters, LibreOffice the column width.
      "0.3333333333333333\tGeneral",
      "1234567890123.0\tGeneral",
      "1e-05\tGeneral",
      // Excel keeps the point of "#.##" for whole numbers: "5.".
      "5.0\t#.##",
      // Excel writes the minus of a value that rounds to zero: "-0".
      "-0.4\t0",
      // LibreOffice has no 29 February 1900: serial 60 is 28 February there.
      "60.0\tyyyy-mm-dd",
      // Excel writes am/pm and A/P in the case the code uses.
      "0.75\th:mm am/pm",
      "0.25\th A/P",
      // Excel rounds times to the shown second; LibreOffice truncates.
      "45000.6543\th:mm:ss",
      "0.0006944444\tmm:ss",
      "0.99999999\th:mm",
  };
  // NUMFMT_FIXTURE names the fixture file. Its absence is a hard failure rather than a skip.
  std::ifstream in(NUMFMT_FIXTURE);
  ASSERT_TRUE(in) << NUMFMT_FIXTURE;
  std::string line;
  int checked = 0, differing = 0;
  // Each data line reads value<TAB>code<TAB>shown. Blank lines and lines starting with # are
  // skipped.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    const std::string key = line.substr(0, tab2);
    const std::string value = line.substr(0, tab1);
    const std::string code = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string libreoffice = line.substr(tab2 + 1);
    // A value in double quotes is a text cell.
    const std::string ours = value[0] == '"' ? FormatText(value.substr(1, value.size() - 2), code)
                                             : FormatNumber(std::stod(value), code);
    // A listed key must still render differently from LibreOffice. If it starts to agree, it has
    // to be taken off the list.
    if (excel_differs.count(key)) {
      EXPECT_NE(ours, libreoffice) << "listed as differing: " << key;
      ++differing;
    } else {
      EXPECT_EQ(ours, libreoffice) << "value " << value << " code " << code;
      ++checked;
    }
  }
  // Every listed key must appear in the fixture, so a stale entry fails. Checking more than 100
  // ordinary rows catches an empty or truncated fixture.
  EXPECT_EQ(differing, static_cast<int>(excel_differs.size()));
  EXPECT_GT(checked, 100);
}

// Codes are remembered per thread: threads that format at once, and a thread
// that meets more codes than are kept, still show each value by its own code.
TEST(NumFmt, ManyCodesOnManyThreads) {
  // 1200 distinct codes, run for two passes, make each thread meet codes again after meeting many
  // others in between.
  constexpr int kCodes = 1200, kThreads = 4;
  std::vector<std::string> shown(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own slot of shown, so no lock is needed, and the check runs
    // after join on the main thread.
    threads.emplace_back([t, &shown] {
      std::string& out = shown[t];
      for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < kCodes; ++i) {
          // 7 and 1200 share no factor, so each pass visits every k exactly once. Thread 1 starts
          // at k = 1 and goes on to 8.
          const int k = (i * 7 + t) % kCodes;  // each thread in its own order
          // The decimals are 0 to 3 by k % 4, and the quoted #k makes each code distinct, so a
          // result formatted by another code's entry shows the wrong number after the #.
          const std::string code = "0." + std::string(static_cast<size_t>(k % 4), '0') + "\"#" + std::to_string(k) + "\"";
          const std::string text = FormatNumber(2.5, code);
          const std::string want =
              (k % 4 ? "2.5" + std::string(static_cast<size_t>(k % 4 - 1), '0') : "3.") + "#" + std::to_string(k);
          // Mismatches are collected rather than asserted inside the thread, and they are reported
          // per thread after join.
          if (text != want) out += code + " -> " + text + " (want " + want + ")\n";
        }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(shown[t], "") << "thread " << t;
}

}  // namespace
}  // namespace cleavora::engine
