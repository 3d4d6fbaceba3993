#!/usr/bin/python3
"""Writes tests/engine/fixtures/formula_openpyxl.tsv: how openpyxl's formula
Translator moves a list of formulas from one cell to another.

openpyxl is an independent implementation of the same copy rule, so the
formula tests compare Cleavora's translation with it. Run with Debian's
python3-openpyxl (apt-get install python3-openpyxl) from the repository root:

    /usr/bin/python3 tools/make_formula_fixture.py

Each line: formula (without "="), origin cell, destination cell, openpyxl's
result (without "="), or "!error" when openpyxl refuses the move (it does so
for a reference pushed above row 1 or left of column A).
"""
import os
import sys

from openpyxl.formula.translate import Translator, TranslatorError

# Formulas on the formula's own sheet only: references to other sheets,
# workbooks, names and tables are not translated by Cleavora at all.
CASES = [
    # plain cells and anchors
    ("A1", "B2", "B3"),
    ("A1", "B2", "C2"),
    ("A1+B1", "C1", "D10"),
    ("$A$1+A$1+$A1+A1", "C3", "E7"),
    ("a1+b$2+$c3", "D4", "E6"),
    ("A1*2", "C3", "C1"),
    ("XFD1048576", "XFD1048576", "XFC1048575"),
    ("ZZ100+AAA1", "A1", "B2"),
    ("$XFD$1048576+A1", "B2", "C3"),
    # ranges, whole rows and whole columns
    ("SUM(A1:B2)", "C3", "D5"),
    ("SUM($A$1:B2)", "C3", "D5"),
    ("SUM(A$1:$B2)", "C3", "F9"),
    ("SUM(A:B)", "C1", "D5"),
    ("SUM($A:B)", "C1", "E5"),
    ("SUM(A:$B)", "C1", "E5"),
    ("SUM(1:2)", "C1", "D5"),
    ("SUM($1:2)", "C1", "D5"),
    ("SUM($3:$5)", "C1", "D5"),
    ("SUM(A:A,1:1,A1)", "B2", "D4"),
    ("COUNTA(XFC:XFD)", "A1", "A9"),
    # functions whose names look like references
    ("LOG10(A1)", "B2", "C3"),
    ("LOG10(A1)+ATAN2(B1,C1)", "D4", "E5"),
    ("DEC2HEX(A1)+HEX2DEC(B2)", "C3", "D4"),
    ("_xlfn.XLOOKUP(A1,B:B,C:C)", "D1", "D2"),
    ("_xlfn.CONCAT(A1,B1)&_xlfn.TEXTJOIN(\",\",TRUE,A1:C1)", "D1", "E3"),
    ("IF(ISERROR(A1),0,A1)", "B1", "B2"),
    ("INDEX(A:A,MATCH(B1,C:C,0))", "D1", "D100"),
    ("SUMPRODUCT((A1:A10>0)*(B1:B10))", "C1", "D3"),
    ("A1:INDEX(B:B,3)", "C1", "D4"),
    # literals that must not move
    ("1E+3+A1", "B2", "C3"),
    ("1.5E-2*A1+.5", "B2", "C3"),
    ("\"A1\"&A1", "B1", "C2"),
    ("\"say \"\"B2\"\"\"&B2", "C1", "C3"),
    ("IF(A1=TRUE,FALSE,A1)", "B1", "B3"),
    ("IF(ISNA(A1),#N/A,#DIV/0!)", "B1", "B3"),
    ("#REF!+A1", "B1", "B3"),
    ("{1,2;3,4}", "A1", "B2"),
    ("SUM(A1:A2*{1;2})", "B1", "C5"),
    ("{\"A1\",TRUE;#N/A,-1.5}", "A1", "B2"),
    # operators and spacing
    ("-A1%+B1^2&C1", "D1", "D2"),
    ("A1<>B1", "C1", "C2"),
    ("A1<=B1", "C1", "C2"),
    ("SUM(A1:B2 B1:C3)", "D1", "E2"),
    ("SUM((A1,B2))", "D1", "E2"),
    ("SUM( A1 , B2 )", "D1", "E2"),
    # pushed off the sheet
    ("A1+1", "B2", "B1"),
    ("A1+1", "B2", "A2"),
    ("SUM(A1:B2)", "C3", "C2"),
    ("SUM(B:C)", "D1", "B1"),
    ("SUM(2:3)", "A5", "A3"),
    ("$A1+B$1", "C3", "B2"),
    ("XFD1+1", "A1", "B1"),
    ("A1048576+1", "A1", "A2"),
    ("SUM(A1:XFD1)", "A2", "B2"),
    ("SUM(XFD:XFD)", "A1", "B1"),
    ("SUM(1048576:1048576)", "A1", "A2"),
]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = os.path.join(root, "tests", "engine", "fixtures", "formula_openpyxl.tsv")
    lines = []
    for formula, origin, destination in CASES:
        try:
            result = Translator("=" + formula, origin=origin).translate_formula(destination)
            result = result[1:] if result.startswith("=") else result
        except TranslatorError:
            result = "!error"
        for text in (formula, result):
            if "\t" in text or "\n" in text:
                sys.exit("a case holds a tab or line break: " + text)
        lines.append("\t".join((formula, origin, destination, result)))
    with open(target, "w", encoding="utf-8", newline="\n") as out:
        out.write("# formula\torigin\tdestination\topenpyxl result (made by tools/make_formula_fixture.py)\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
