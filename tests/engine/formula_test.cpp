#include "engine/formula.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cleavora::engine {
namespace {

struct MoveCase {
  const char* formula;
  int32_t rows;
  int32_t columns;
  const char* expected;
};

TEST(TranslateFormula, MovesReferencesAsASpreadsheetPasteDoes) {
  const MoveCase cases[] = {
      // Anchors: relative parts move, "$" parts stay.
      {"A1", 1, 1, "B2"},
      {"$A$1+A$1+$A1+A1", 2, 3, "$A$1+D$1+$A3+D3"},
      {"a1+b$2", 1, 0, "A2+B$2"},
      {"A1", 0, 0, "A1"},
      {"Z1+ZZ1+XFC1", 0, 1, "AA1+AAA1+XFD1"},
      {"A1", -0, 16383, "XFD1"},
      {"A1", 1048575, 0, "A1048576"},
      // Areas, whole columns and whole rows (each moves along its own axis).
      {"SUM(A1:B2)", 2, 1, "SUM(B3:C4)"},
      {"SUM($A$1:B2)", 2, 1, "SUM($A$1:C4)"},
      {"SUM(A:B)", 100, 2, "SUM(C:D)"},
      {"SUM($A:B)", 5, 2, "SUM($A:D)"},
      {"SUM(3:5)", 2, 100, "SUM(5:7)"},
      {"SUM($3:$5)+SUM(3:$5)", 1, 1, "SUM($3:$5)+SUM(4:$5)"},
      {"SUM(A1:B2 B1:C3)", 1, 0, "SUM(A2:B3 B2:C4)"},
      {"SUM((A1,B2))", 0, 1, "SUM((B1,C2))"},
      {"A1:INDEX(B:B,3)", 3, 1, "B4:INDEX(C:C,3)"},
      {"A1:B2:C3", 1, 0, "A2:B3:C4"},
      // A relative corner moved past an anchored one: the area stays top-left first.
      {"SUM(A$1:$B2)", 6, 3, "SUM($B$1:D8)"},
      {"SUM(A:$B)", 0, 2, "SUM($B:C)"},
      {"SUM($5:6)", -3, 0, "SUM(3:$5)"},
      {"SUM(9:$9)+SUM($B:C)", 20, -1, "SUM($9:29)+SUM($B:B)"},
      // Off the sheet: the whole reference becomes #REF!.
      {"A1+1", -1, 0, "#REF!+1"},
      {"A1+1", 0, -1, "#REF!+1"},
      {"SUM(A1:B2)", 0, -1, "SUM(#REF!)"},
      {"SUM(A2:B3)", -2, 0, "SUM(#REF!)"},
      {"SUM(A1:XFD1)", 0, 1, "SUM(#REF!)"},
      {"XFD1+A1048576", 0, 1, "#REF!+B1048576"},
      {"A1048576", 1, 0, "#REF!"},
      {"SUM(B:C)", 7, -2, "SUM(#REF!)"},
      {"SUM(2:3)", -2, 4, "SUM(#REF!)"},
      {"SUM(A:A)", -5, 0, "SUM(A:A)"},
      {"SUM(1:1)", 0, -5, "SUM(1:1)"},
      {"$A$1+A1", -1, -1, "$A$1+#REF!"},
      {"A1", 2147483647, 2147483647, "#REF!"},
      {"A1", -2147483647 - 1, 0, "#REF!"},
      // Function names that look like cells are calls, not references.
      {"LOG10(A1)+ATAN2(B1,C1)", 1, 1, "LOG10(B2)+ATAN2(C2,D2)"},
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", 1, 0, "_xlfn.XLOOKUP(A2,B:B,C:C)"},
      {"_xlfn.LET(_xlpm.x,A1,_xlpm.x*B1)", 1, 0, "_xlfn.LET(_xlpm.x,A2,_xlpm.x*B2)"},
      {"TRUE()+FALSE", 1, 1, "TRUE()+FALSE"},
      // Literals stay as written.
      {"1E+3+1e-3+.5+A1", 1, 0, "1E+3+1e-3+.5+A2"},
      {"\"A1\"&A1&\"say \"\"B2\"\"\"", 1, 0, "\"A1\"&A2&\"say \"\"B2\"\"\""},
      {"IF(ISNA(A1),#N/A,#DIV/0!)&#REF!", 1, 0, "IF(ISNA(A2),#N/A,#DIV/0!)&#REF!"},
      {"{1,2;3,4}+{\"A1\",TRUE;#N/A,-1.5}", 5, 5, "{1,2;3,4}+{\"A1\",TRUE;#N/A,-1.5}"},
      {"SUM(1,2)+10+1048577", 1, 1, "SUM(1,2)+10+1048577"},
      // Spacing, line breaks, operators and the spill operator are kept.
      {" SUM( A1 ,\r\n B2 )  ", 1, 0, " SUM( A2 ,\r\n B3 )  "},
      {"-A1%+B1^2&C1<>D1", 0, 1, "-B1%+C1^2&D1<>E1"},
      {"SUM(A1#)+@B1", 1, 0, "SUM(A2#)+@B2"},
      {"SUM(A1#)+B1", -1, 0, "SUM(#REF!)+#REF!"},
  };
  for (const MoveCase& c : cases) {
    std::optional<std::string> moved = TranslateFormula(c.formula, c.rows, c.columns);
    ASSERT_TRUE(moved.has_value()) << c.formula;
    EXPECT_EQ(*moved, c.expected) << c.formula << " by " << c.rows << "," << c.columns;
  }
}

TEST(TranslateFormula, LeavesFormulasThatReachOutsideThePiece) {
  const char* outside[] = {
      // Other sheets, even the formula's own sheet named explicitly.
      "Sheet2!A1", "A1+Sheet1!B2", "'My Sheet'!A1:B2", "'It''s'!A1", "Sheet1:Sheet3!A1",
      "SUM('Jan:Dec'!B2)", "Sheet2!A:A", "Sheet2!#REF!", "Sheet2!Total",
      // Other workbooks.
      "[1]Sheet1!A1", "'[Book.xlsx]Sheet'!A1", "'C:\\data\\[Book.xlsx]Sheet 1'!$A$1", "[1]!Rate",
      // Defined names, including ones that only look like references.
      "Total*2", "A1*TaxRate", "R1C1", "RC[1]", "XFE1", "A1048577", "A0", "ABCD1", "_xlnm._FilterDatabase",
      // Tables.
      "Table1[Col]", "SUM(Table1[[#This Row],[A]])", "[@Price]*2", "Table1[[#Headers],[a'[b]]",
      // Functions the workbook defines itself.
      "_xludf.MYFUNC(A1)",
      // Text that cannot be read.
      "\"open", "'Sheet1!A1", "Table1[Col", "#WHAT?", "A1~B1", "1E+2E", "2D7", "$A$", "$$A1",
  };
  for (const char* formula : outside) {
    EXPECT_FALSE(TranslateFormula(formula, 1, 1).has_value()) << formula;
    EXPECT_TRUE(FormulaRefersOutside(formula)) << formula;
  }
  EXPECT_FALSE(FormulaRefersOutside("SUM(A1:B2)*LOG10(C1)&\"Sheet2!A1\"&\"[1]\""));
}

struct WithinCase {
  const char* formula;
  SourceBounds bounds;  // first row, first column, last row, last column
  int32_t rows;
  int32_t columns;
  const char* expected;  // nullptr: the cached value is written instead
};

TEST(TranslateFormulaWithin, KeepsOnlyFormulasThatComputeWhatTheSourceShowed) {
  constexpr int32_t kRow = kMaxRows, kCol = kMaxColumns;
  const SourceBounds band56{5, 1, 6, kCol};   // rows 5:6, pasted at row 1
  const SourceBounds band12{1, 1, 2, kCol};   // rows 1:2, pasted where they were
  const SourceBounds block{2, 3, 8, 5};       // C2:E8, pasted at A2
  const SourceBounds cols_be{1, 2, kRow, 5};  // columns B:E, pasted at column A
  const WithinCase cases[] = {
      // Row bands.
      {"SUM(B1:B10)", band56, -4, 0, nullptr},
      {"A5*2", band56, -4, 0, "A1*2"},
      {"A5+B6-C5", band56, -4, 0, "A1+B2-C1"},
      {"SUM(A5:XFD6)", band56, -4, 0, "SUM(A1:XFD2)"},
      {"$B$5", band56, -4, 0, nullptr},
      {"B$5", band56, -4, 0, nullptr},
      {"$B5", band56, -4, 0, "$B1"},
      {"A4", band56, -4, 0, nullptr},
      {"A7", band56, -4, 0, nullptr},
      {"SUM(5:6)", band56, -4, 0, "SUM(1:2)"},
      {"SUM(5:7)", band56, -4, 0, nullptr},
      {"SUM($5:6)", band56, -4, 0, nullptr},
      {"$B$1", band12, 0, 0, "$B$1"},
      {"SUM($A$1:$C$2)*A2", band12, 0, 0, "SUM($A$1:$C$2)*A2"},
      {"SUM(A:A)", band56, -4, 0, nullptr},
      {"SUM(A:A)", band12, 0, 0, nullptr},
      {"\"A9\"&A5", band56, -4, 0, "\"A9\"&A1"},
      // A block moved two columns left.
      {"C2+E8", block, 0, -2, "A2+C8"},
      {"SUM(C2:E8)", block, 0, -2, "SUM(A2:C8)"},
      {"B2", block, 0, -2, nullptr},
      {"F2", block, 0, -2, nullptr},
      {"C9", block, 0, -2, nullptr},
      {"C$2", block, 0, -2, "A$2"},
      {"$C2", block, 0, -2, nullptr},
      {"SUM(2:3)", block, 0, -2, nullptr},
      // Column bands: a whole column lies inside them.
      {"SUM(B:C)", cols_be, 0, -1, "SUM(A:B)"},
      {"SUM($B:C)", cols_be, 0, -1, nullptr},
      {"B$7*C1048576", cols_be, 0, -1, "A$7*B1048576"},
      {"SUM(1:1)", cols_be, 0, -1, nullptr},
      // What the text does not bound, or what answers where the cell is.
      {"SUM(OFFSET(A5,0,0,2,1))", band56, -4, 0, nullptr},
      {"INDIRECT(\"A5\")", band56, -4, 0, nullptr},
      {"SUM(A5#)", band56, -4, 0, nullptr},
      {"ROW(A5)", band56, -4, 0, nullptr},
      {"ROW(A2)", band12, 0, 0, "ROW(A2)"},
      {"COLUMN(C2)", block, -0, -2, nullptr},
      {"ROW()+C2", block, 0, -2, "ROW()+A2"},
      {"A5*Rate", band56, -4, 0, nullptr},
      {"Sheet1!A5", band56, -4, 0, nullptr},
      {"PI()*2", band56, -4, 0, "PI()*2"},
  };
  for (const WithinCase& c : cases) {
    std::optional<std::string> moved = TranslateFormulaWithin(c.formula, c.rows, c.columns, c.bounds);
    if (c.expected == nullptr) {
      EXPECT_FALSE(moved.has_value()) << c.formula << " gave " << moved.value_or("");
    } else {
      EXPECT_EQ(moved.value_or("(cached value)"), c.expected) << c.formula;
    }
  }
}

// One letter per token kind, so that a tokenization reads as a short word.
char KindLetter(FormulaTokenKind kind) {
  switch (kind) {
    case FormulaTokenKind::kReference: return 'R';
    case FormulaTokenKind::kName: return 'N';
    case FormulaTokenKind::kTable: return 'T';
    case FormulaTokenKind::kFunction: return 'F';
    case FormulaTokenKind::kString: return 'S';
    case FormulaTokenKind::kNumber: return '9';
    case FormulaTokenKind::kBoolean: return 'B';
    case FormulaTokenKind::kError: return 'E';
    case FormulaTokenKind::kOperator: return 'o';
    case FormulaTokenKind::kSeparator: return ',';
    case FormulaTokenKind::kOpen: return '(';
    case FormulaTokenKind::kClose: return ')';
    case FormulaTokenKind::kArrayOpen: return '{';
    case FormulaTokenKind::kArrayClose: return '}';
    case FormulaTokenKind::kSpace: return '_';
  }
  return '?';
}

TEST(TokenizeFormula, SplitsIntoKindsThatJoinBackToTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {"SUM(A1:B2,3)", "F(R,9)"},
      {"LOG10(A1)+LOG10", "F(R)oR"},
      {"1E+3-E3", "9oR"},
      {"A1 B2", "R_R"},
      {"{1,\"a\";TRUE,#N/A}", "{9,S,B,E}"},
      {"Sheet2!A1+'S 2'!B:B", "RoR"},
      {"Sheet1:Sheet3!A1", "R"},
      {"[1]Sheet1!Name+[2]!N", "NoN"},
      {"Table1[[#This Row],[A]]&[@B]", "ToT"},
      {"_xlfn.LET(_xlpm.x,1,_xlpm.x)", "F(N,9,N)"},
      {"A1#", "Ro"},
      {"3:5+$A:$B", "RoR"},
      {"A1<=B1", "RoR"},
  };
  for (const auto& [formula, kinds] : cases) {
    std::optional<std::vector<FormulaToken>> tokens = TokenizeFormula(formula);
    ASSERT_TRUE(tokens.has_value()) << formula;
    std::string letters, joined;
    for (const FormulaToken& token : *tokens) {
      letters += KindLetter(token.kind);
      joined += token.text;
    }
    EXPECT_EQ(letters, kinds) << formula;
    EXPECT_EQ(joined, formula);
  }

  std::optional<std::vector<FormulaToken>> tokens = TokenizeFormula("'My Sheet'!$B3:C$4");
  ASSERT_TRUE(tokens && tokens->size() == 1);
  const FormulaToken& ref = tokens->front();
  EXPECT_EQ(ref.prefix, "'My Sheet'!");
  EXPECT_EQ(ref.area.shape, FormulaArea::Shape::kRange);
  EXPECT_EQ(ref.area.first_column.index, 2);
  EXPECT_TRUE(ref.area.first_column.absolute);
  EXPECT_EQ(ref.area.first_row.index, 3);
  EXPECT_FALSE(ref.area.first_row.absolute);
  EXPECT_EQ(ref.area.last_column.index, 3);
  EXPECT_EQ(ref.area.last_row.index, 4);
  EXPECT_TRUE(ref.area.last_row.absolute);
}

int32_t ColumnNumber(const std::string& cell, std::size_t& i) {
  int32_t column = 0;
  while (i < cell.size() && cell[i] >= 'A' && cell[i] <= 'Z') column = column * 26 + (cell[i++] - 'A' + 1);
  return column;
}

std::pair<int32_t, int32_t> CellPosition(const std::string& cell) {
  std::size_t i = 0;
  int32_t column = ColumnNumber(cell, i);
  return {std::stoi(cell.substr(i)), column};
}

// Where openpyxl's Translator writes something other than a spreadsheet does,
// the spreadsheet's result is expected instead:
//  - it keeps the letter case of references it does not move (a1+b$2+$c3);
//  - it does not swap a moved corner that passes an anchored one (D$1:$B8);
//  - it does not move the cell before "A1:INDEX(...)";
//  - it moves references past column XFD and row 1048576 instead of writing #REF!.
// It also refuses moves above row 1 or left of column A ("!error" in the file);
// there a spreadsheet writes #REF!, so the result must hold #REF!.
const std::map<std::pair<std::string, std::string>, std::string> kOpenpyxlDiffers = {
    {{"a1+b$2+$c3", "E6"}, "B3+C$2+$C5"},
    {{"SUM(A$1:$B2)", "F9"}, "SUM($B$1:D8)"},
    {{"SUM(A:$B)", "E5"}, "SUM($B:C)"},
    {{"A1:INDEX(B:B,3)", "D4"}, "B4:INDEX(C:C,3)"},
    {{"XFD1+1", "B1"}, "#REF!+1"},
    {{"A1048576+1", "A2"}, "#REF!+1"},
    {{"SUM(A1:XFD1)", "B2"}, "SUM(#REF!)"},
    {{"SUM(XFD:XFD)", "B1"}, "SUM(#REF!)"},
    {{"SUM(1048576:1048576)", "A2"}, "SUM(#REF!)"},
};

TEST(TranslateFormula, AgreesWithOpenpyxl) {
  std::ifstream file(CLEAVORA_FORMULA_FIXTURE);
  ASSERT_TRUE(file) << CLEAVORA_FORMULA_FIXTURE;
  std::string line;
  int compared = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u) << line;
    const auto& [formula, origin, destination, openpyxl] =
        std::tie(fields[0], fields[1], fields[2], fields[3]);
    auto [from_row, from_column] = CellPosition(origin);
    auto [to_row, to_column] = CellPosition(destination);
    std::optional<std::string> moved =
        TranslateFormula(formula, to_row - from_row, to_column - from_column);
    ASSERT_TRUE(moved.has_value()) << formula;
    auto differs = kOpenpyxlDiffers.find({formula, destination});
    if (differs != kOpenpyxlDiffers.end()) {
      EXPECT_EQ(*moved, differs->second) << formula << " " << origin << "->" << destination;
    } else if (openpyxl == "!error") {
      EXPECT_NE(moved->find("#REF!"), std::string::npos) << formula << " " << origin << "->" << destination;
    } else {
      EXPECT_EQ(*moved, openpyxl) << formula << " " << origin << "->" << destination;
    }
    ++compared;
  }
  EXPECT_GE(compared, 50);
}

TEST(TranslateFormula, DeepNestingNeedsNoStack) {
  const std::size_t depth = 200000;
  std::string formula = std::string(depth, '(') + "A1" + std::string(depth, ')');
  std::optional<std::string> moved = TranslateFormula(formula, 1, 0);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->substr(depth, 2), "A2");
}

// Random text built from the characters formulas are made of never crashes,
// and a move that pushed nothing off the sheet is undone by the opposite move.
TEST(TranslateFormula, RandomTextIsHandledAndMovesAreReversible) {
  const std::string alphabet = "ABXFDEa$$::0123456789!'\"[]{}(),;#@+-*<> ._\xC3\xA9";
  std::mt19937 random(20240614);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int32_t> offset(-3, 3);
  for (int round = 0; round < 20000; ++round) {
    std::string formula;
    for (int n = length(random); n > 0; --n) formula += alphabet[pick(random)];
    int32_t rows = offset(random), columns = offset(random);
    std::optional<std::string> moved = TranslateFormula(formula, rows, columns);
    EXPECT_EQ(moved.has_value(), !FormulaRefersOutside(formula)) << formula;
    if (!moved) continue;
    std::optional<std::string> same = TranslateFormula(formula, 0, 0);
    ASSERT_TRUE(same.has_value()) << formula;
    auto errors = [](const std::string& text) {
      std::size_t count = 0;
      for (std::size_t at = text.find("#REF!"); at != std::string::npos; at = text.find("#REF!", at + 1)) ++count;
      return count;
    };
    if (errors(*moved) != errors(*same)) continue;
    std::optional<std::string> back = TranslateFormula(*moved, -rows, -columns);
    ASSERT_TRUE(back.has_value()) << formula << " -> " << *moved;
    EXPECT_EQ(*back, *same) << formula << " -> " << *moved;
  }
}

}  // namespace
}  // namespace cleavora::engine
