#!/usr/bin/python3
"""Writes the formula table: tests/engine/fixtures/calc_table.xlsx, a workbook
whose formulas (sheet 'Calc', column A) carry no cached values, and
tests/engine/fixtures/calc_libreoffice.tsv, the values LibreOffice computes
for them when it loads the workbook. Also writes
tests/split/data/never_calculated.xlsx, two sheets of formulas with no
cached values for the split procedures.

Run once by hand after changing FORMULAS (needs python3-openpyxl and
libreoffice-calc-nogui); the tests only read the committed fixtures.

    /usr/bin/python3 tools/make_calc_fixture.py
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "engine", "fixtures")
D = "'Data Sheet'!"

# The data the formulas read, on a sheet whose name needs quotes.
DATA = {
    "A": [10, 20, 30, "40", None, True, 50, -5],
    "B": ["apple", "Banana", "cherry", "apple pie", None, "date", "Apple", "fig"],
    "C": [datetime.datetime(2024, 1, 15), datetime.datetime(1999, 12, 31), datetime.datetime(2024, 2, 29)],
    # A lookup table: key, name, price.
    "D": [1, 2, 3, 4], "E": ["one", "two", "three", "four"], "F": [1.5, 2.25, 10, 0.5],
    # A horizontal table: headers, then two rows.
    "H": ["q1", 100, 1], "I": ["q2", 200, 2], "J": ["q3", 300, 3], "K": ["q4", 400, 4],
    # Descending numbers.
    "M": [40, 30, 20, 10],
    # Numeric headers for an approximate HLOOKUP, in row 5 and 6.
}
HEADERS_ROW5 = {"H": 10, "I": 20, "J": 30, "K": 40}
ROW6 = {"H": "ten", "I": "twenty", "J": "thirty", "K": "forty"}
# Formulas on the data sheet itself, with no cached values either.
DATA_FORMULAS = {"G1": "=A1*2", "G2": "=G1+A2", "N1": "=1/0", "N2": "=5"}

FORMULAS = [
    # SUM, AVERAGE, COUNT, COUNTA
    f"=SUM({D}A1:A8)", '=SUM(1,"2",TRUE)', f"=SUM({D}A1:A8,100)", f"=SUM({D}A1:B8)",
    f"=AVERAGE({D}A1:A8)", f"=AVERAGE({D}A5)", f"=AVERAGE({D}D1:D4,10)",
    f"=COUNT({D}A1:A8)", f"=COUNT({D}A1:B8)", '=COUNT(1,"2","x",TRUE)',
    f"=COUNTA({D}A1:A8)", f"=COUNTA({D}B1:B8)", f"=COUNTA({D}A1:F8)",
    # COUNTIF(S), SUMIF(S)
    f'=COUNTIF({D}A1:A8,">15")', f'=COUNTIF({D}B1:B8,"apple")', f'=COUNTIF({D}B1:B8,"apple*")',
    f'=COUNTIF({D}B1:B8,"<>apple")', f'=COUNTIF({D}A1:A8,"")', f"=COUNTIF({D}A1:A8,30)",
    f'=COUNTIF({D}B1:B8,"?ig")', f'=COUNTIF({D}A1:A8,"<=20")', f'=COUNTIF({D}D1:D4,"<>2")',
    f'=COUNTIFS({D}A1:A8,">0",{D}B1:B8,"a*")', f'=COUNTIFS({D}D1:D4,">1",{D}F1:F4,"<5")',
    f'=SUMIF({D}B1:B8,"apple",{D}A1:A8)', f'=SUMIF({D}A1:A8,">=20")', f'=SUMIF({D}E1:E4,"t*",{D}F1:F4)',
    f'=SUMIFS({D}A1:A8,{D}B1:B8,"*e*",{D}A1:A8,"<40")', f'=SUMIFS({D}F1:F4,{D}D1:D4,">=2",{D}D1:D4,"<=3")',
    # IF, IFERROR, AND, OR, TRUE, FALSE
    f'=IF({D}A1>5,"big","small")', f"=IF({D}A8>0,1)", f"=IF({D}A5,1,2)", f'=IF({D}B1="APPLE",1,0)',
    '=IFERROR(1/0,"div")', f"=IFERROR({D}A1*2,0)", f'=IFERROR(VLOOKUP(99,{D}D1:F4,2,FALSE),"none")',
    f"=IFERROR({D}N1,-1)",
    f"=AND({D}A1>5,{D}A2>5)", f"=OR({D}A1>50,{D}A8<0)", "=AND(TRUE(),FALSE())", "=OR(FALSE())",
    "=TRUE()", "=FALSE()", f"=AND({D}D1:D4)", f"=OR({D}A5,0)",
    # VLOOKUP, HLOOKUP, INDEX, MATCH
    f"=VLOOKUP(3,{D}D1:F4,2,FALSE)", f"=VLOOKUP(2.5,{D}D1:F4,3,TRUE)", f"=VLOOKUP(3,{D}D1:F4,3)",
    f'=VLOOKUP("t*",{D}E1:F4,2,FALSE)', f"=VLOOKUP(3,{D}D1:F4,5,FALSE)", f"=VLOOKUP(0,{D}D1:F4,2)",
    f'=VLOOKUP("THREE",{D}E1:F4,2,0)',
    f'=HLOOKUP("q2",{D}H1:K3,3,FALSE)', f"=HLOOKUP(25,{D}H5:K6,2,TRUE)", f'=HLOOKUP("q9",{D}H1:K3,2,FALSE)',
    f"=INDEX({D}D1:F4,2,3)", f"=INDEX({D}E1:E4,3)", f"=INDEX({D}H1:K1,2)", f"=SUM(INDEX({D}D1:F4,0,3))",
    f"=INDEX({D}D1:F4,5,1)",
    f'=MATCH("cherry",{D}B1:B8,0)', f"=MATCH(2.5,{D}D1:D4,1)", f"=MATCH(25,{D}M1:M4,-1)",
    f'=MATCH("zzz",{D}B1:B8,0)', f'=INDEX({D}F1:F4,MATCH("four",{D}E1:E4,0))', f"=MATCH(4,{D}D1:D4)",
    # ROUND, ROUNDUP, ROUNDDOWN
    "=ROUND(2.675,2)", "=ROUND(-2.5,0)", "=ROUND(1234.567,-2)", "=ROUND(1.005,2)", "=ROUND(0.5,0)",
    "=ROUNDUP(3.21,1)", "=ROUNDUP(-3.21,1)", "=ROUNDUP(31415,-2)", "=ROUNDDOWN(3.29,1)",
    "=ROUNDDOWN(-3.29,0)", f"=ROUND({D}F2,1)",
    # LEFT, RIGHT, MID, LEN, TRIM, CONCATENATE, TEXT
    f"=LEFT({D}B2,3)", '=LEFT("abc")', f"=RIGHT({D}B3,2)", f"=MID({D}B4,3,4)", '=MID("h\u00e9llo",2,3)',
    f"=LEN({D}B4)", '=LEN("h\u00e9llo")', '=TRIM("  a   b  ")', f"=LEN({D}A5)", "=LEFT(12345,2)",
    '=MID("abc",5,2)', '=RIGHT("abc",5)', '=LEFT("abc",-1)',
    f'=CONCATENATE({D}B1," & ",{D}A1)', '=CONCATENATE("x",1.5,TRUE)', '=CONCATENATE(0.1+0.2)',
    f'=TEXT({D}C1,"yyyy-mm-dd")', '=TEXT(1234.5,"#,##0.00")', '=TEXT(0.25,"0%")', '=TEXT(45000,"d mmm yyyy")',
    # DATE, YEAR, MONTH, DAY
    "=DATE(2024,2,29)", "=DATE(2024,14,1)", "=DATE(2024,1,0)", "=DATE(99,1,1)", "=DATE(2024,3,-1)",
    f"=YEAR({D}C1)", f"=MONTH({D}C1)", f"=DAY({D}C1)", f"=YEAR({D}C2+1)", f"=DAY({D}C3)",
    '=MONTH(DATE(2023,12,31)+1)',
    # MIN, MAX
    f"=MIN({D}A1:A8)", f"=MAX({D}A1:A8)", f"=MIN({D}B1:B8)", '=MAX(3,"7",2)', f"=MAX({D}D1:F4)",
    f"=MIN({D}A1:A8,-10)",
    # SUMPRODUCT, ABS, MOD
    f"=SUMPRODUCT({D}D1:D4,{D}F1:F4)", f'=SUMPRODUCT(--({D}B1:B8="apple"))',
    f"=SUMPRODUCT(({D}D1:D4>1)*({D}F1:F4))", f"=SUMPRODUCT({D}D1:D4)", f"=SUMPRODUCT({D}D1:D4,{D}F1:F3)",
    "=ABS(-3.5)", f"=ABS({D}A8)", "=MOD(10,3)", "=MOD(-10,3)", "=MOD(10,-3)", "=MOD(5,0)", "=MOD(7.5,2)",
    # Operators
    "=2+3*4", "=(2+3)*4", "=2^3^2", "=-2^2", "=10%", '="a"&"b"', "=1&2", "=1=1", '="a"="A"',
    "=2<>3", '=1<"a"', '="b">"a"', "=3<=3", "=5>=6", "=1/0", '="x"+1', '="3"+1', "=TRUE+1",
    f"={D}A5+1", f'={D}A5&"x"', f"=-{D}A1", f"={D}A4*2", '=TRUE<"a"', f"={D}A1/{D}A5",
    # Chains across sheets, and implicit intersection
    f"={D}G1+1", f"={D}G2", "=A1*10", f"=SUM({D}N1:N2)", f"=COUNT({D}N1:N2)", f"={D}A1:A8",
    f"=SUM({D}G1:G2)", f"=IF({D}G1=20,{D}E1,{D}E2)",
]


def write_table(path):
    wb = openpyxl.Workbook()
    calc = wb.active
    calc.title = "Calc"
    data = wb.create_sheet("Data Sheet")
    for col, values in DATA.items():
        for i, v in enumerate(values):
            if v is not None:
                data[f"{col}{i + 1}"] = v
    for col, v in HEADERS_ROW5.items():
        data[f"{col}5"] = v
    for col, v in ROW6.items():
        data[f"{col}6"] = v
    for ref, f in DATA_FORMULAS.items():
        data[ref] = f
    for i, f in enumerate(FORMULAS):
        calc[f"A{i + 1}"] = f
    wb.save(path)


def kind_and_text(v):
    if v is None:
        return "blank", ""
    if isinstance(v, bool):
        return "bool", "TRUE" if v else "FALSE"
    if isinstance(v, (int, float)):
        return "number", repr(float(v))
    if isinstance(v, str) and v.startswith("#") and (v.endswith("!") or v.endswith("?") or v == "#N/A"):
        return "error", v
    return "text", str(v)


def write_split_source(path):
    wb = openpyxl.Workbook()
    one = wb.active
    one.title = "Sheet1"
    for r in range(1, 7):
        one[f"A{r}"] = r
    one["B6"] = "=SUM(A1:A6)"
    one["C1"] = "=WEEKDAY(A6)"  # no such function here: cannot be computed
    one["C2"] = "=WEEKDAY(A5)"
    two = wb.create_sheet("Two")
    two["A1"] = 5
    two["A4"] = "=A1*2"
    two["C4"] = "=WEEKDAY(A1)"
    wb.save(path)


def main():
    write_split_source(os.path.join(HERE, "..", "tests", "split", "data", "never_calculated.xlsx"))
    table = os.path.join(FIXTURES, "calc_table.xlsx")
    write_table(table)
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(table, os.path.join(tmp, "in.xlsx"))
        subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp}/profile",
                        "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", os.path.join(tmp, "out"),
                        os.path.join(tmp, "in.xlsx")], check=True, stdout=subprocess.DEVNULL)
        ws = openpyxl.load_workbook(os.path.join(tmp, "out", "in.xlsx"), data_only=True)["Calc"]
        rows = []
        for i, f in enumerate(FORMULAS):
            cell = ws[f"A{i + 1}"]
            kind, text = kind_and_text(cell.value)
            if cell.data_type == "e":
                kind = "error"
            rows.append(f"A{i + 1}\t{f[1:]}\t{kind}\t{text}")
    with open(os.path.join(FIXTURES, "calc_libreoffice.tsv"), "w", encoding="utf-8") as out:
        out.write("# cell\tformula\tkind\tvalue LibreOffice computes (tools/make_calc_fixture.py)\n")
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    sys.exit(main())
