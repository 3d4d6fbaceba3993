#!/usr/bin/python3
"""Renders sample (value, number format) cells with LibreOffice and writes the
displayed texts to tests/engine/fixtures/numfmt_libreoffice.tsv.

Run once by hand after changing CASES (needs python3-openpyxl and
libreoffice-calc-nogui); the tests only read the committed fixture.

    /usr/bin/python3 tools/make_numfmt_fixture.py
"""
import csv
import os
import subprocess
import sys
import tempfile

import openpyxl

# (value, format code). Numbers are written with repr() so the test reads
# back the very same double; a text cell is written in double quotes.
CASES = [
    # General
    (0, "General"), (3.14, "General"), (-1, "General"), (0.1 + 0.2, "General"),
    (1 / 3, "General"), (1234567890123, "General"), (0.0001, "General"),
    (0.00001, "General"), (123456.7, "General"),
    # Placeholders, grouping, scaling, rounding
    (1234.5, "0"), (1234.5, "0.00"), (1234.5, "#,##0"), (1234567.891, "#,##0.00"),
    (-1234567.891, "#,##0.00"), (0, "#,###"), (0.5, "#.00"), (5, "#.##"), (5.1, "#.##"),
    (5, "00000"), (12, "000,000"), (123456789, "000-00-0000"),
    (5551234567, "(###) ###-####"), (1.5, "?.??"), (12.5, ".00"), (1234567, "#,##0,"),
    (1234567, "0.0,,"), (5, "0_)"), (5, "**0"), (5, "\\$0"), (5, '0" items"'),
    (-5, '"$"0'), (-5, '"Total: "0'), (0.5, "0"), (2.5, "0"), (-2.5, "0"),
    (1.005, "0.00"), (2.675, "0.00"), (9.995, "0.00"), (-0.4, "0"), (-0.4, "0;(0)"),
    # Percent and scientific
    (0.5, "0%"), (0.125, "0.0%"), (1.23456, "0.00%"), (-0.05, "0%"), (0.005, "0%"),
    (12345, "0.00E+00"), (0.000123, "0.00E+00"), (0.000123, "0.0E-00"), (0, "0.00E+00"),
    (-12345, "0.00E+00"), (9.999, "0.00E+00"), (12345, "##0.0E+0"), (1234567, "##0.0E+0"),
    (12345, "00.00E+00"),
    # Fractions
    (0.5, "# ?/?"), (1.5, "# ?/?"), (-1.5, "# ?/?"), (3, "# ?/?"), (0, "# ?/?"),
    (1 / 3, "# ?/?"), (3.14159265, "# ?/?"), (3.14159265, "# ??/??"), (0.5, "# ??/??"),
    (0.3, "# ??/??"), (1.5, "?/?"), (0.75, "?/4"), (3.25, "# ?/8"), (0.1, "0 ?/?"),
    (2, "0 ?/?"),
    # Sections and conditions
    (5, "0;(0)"), (-5, "0;(0)"), (0, '0;(0);"zero"'), (-5, '0;-0;"z";@'),
    (-5, '0;"minus "0'), (-5, "0.00;@"), (-1234.5, "#,##0.00_);[Red](#,##0.00)"),
    (1234.5, "#,##0.00_);[Red](#,##0.00)"), (5, "[Color10]0"), (-5, "[<100]0;0.00"),
    (150, "[<100]0;0.00"), (5.5, "[<10]0.0;[<100]0;0.00"), (55, "[<10]0.0;[<100]0;0.00"),
    (555, "[<10]0.0;[<100]0;0.00"), (-5, '[>100]0;0.00;"x"'), (5, '[>100]0;0.00;"x"'),
    (-500, '[<-100]0;[>100]0;"z"0'), (-5, '[<0]"neg"0;0'), (1500, '[>=1000]#,##0,"K";0'),
    # Tags
    (1.5, "[$€-407]#,##0.00"), (1234.5, "#,##0.00 [$€-407]"), (1.5, "[$-409]0.00"),
    # Built-in codes
    (-1234.5, '"$"#,##0_);\\("$"#,##0\\)'), (1234, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"),
    (0, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"),
    # Dates and times (serials past 60: LibreOffice has no 29 Feb 1900)
    (45000, "yyyy-mm-dd"), (45000, "m/d/yyyy"), (45000, "d-mmm-yy"), (45000, "d-mmm"),
    (45000, "mmm-yy"), (45000, "dddd, mmmm d, yyyy"), (45000, "ddd mmmmm yy"),
    (61, "yyyy-mm-dd ddd"), (60, "yyyy-mm-dd"), (1, "dddd"),
    (2958465, "yyyy-mm-dd"), (45000.75, "mmmmm ddd yy h AM/PM"),
    (0.5, "h:mm"), (0, "h:mm AM/PM"), (0.5, "h:mm AM/PM"), (0.75, "hh:mm:ss AM/PM"),
    (0.75, "h:mm am/pm"), (0.25, "h A/P"), (45000.6543, "m/d/yyyy h:mm"),
    (45000.6543, "h:mm:ss"), (0.0006944444, "mm:ss"), (0.041666, "mm:ss.0"),
    (0.123456789, "hh:mm:ss.000"), (0.9999, "h:mm"), (0.99999999, "h:mm"), (3.5, "[h]:mm"),
    (3.5, "[h]:mm:ss"), (1.5, "[mm]:ss"), (0.5, "[ss]"), (1, "h:mm"), (0.0015, "mm:ss.0"),
    (0.5, 'hh"h"mm'),
    # More built-in codes
    (1234.5, '"$"#,##0.00_);[Red]\\("$"#,##0.00\\)'), (-1234.5, "#,##0.00_);(#,##0.00)"),
    (0, '_("$"* #,##0.00_);_("$"* \\(#,##0.00\\);_("$"* "-"??_);_(@_)'),
    (-1234.5, '_("$"* #,##0.00_);_("$"* \\(#,##0.00\\);_("$"* "-"??_);_(@_)'),
    (0.0015, "[h]:mm:ss"),
    # Text cells (a str value): the text section
    ("abc", "General"), ("abc", "0.00"), ("abc", "@"), ("abc", '"Name: "@'),
    ("abc", '0;-0;0;[Red]"<"@">"'), ("abc", "0;-0;0"), ("abc", "_(@_)"),
]

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "engine",
                       "fixtures", "numfmt_libreoffice.tsv")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        xlsx = os.path.join(tmp, "cases.xlsx")
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.column_dimensions["A"].width = 80
        for row, (value, code) in enumerate(CASES, start=1):
            cell = ws.cell(row=row, column=1,
                           value=value if isinstance(value, str) else float(value))
            cell.number_format = code
        wb.save(xlsx)
        # Tab separated, UTF-8, cells as shown.
        subprocess.run(["soffice", "--headless", "--convert-to",
                        "csv:Text - txt - csv (StarCalc):9,34,76,1,,1033,false,true,true",
                        "--outdir", tmp, xlsx],
                       check=True, capture_output=True)
        with open(os.path.join(tmp, "cases.csv"), encoding="utf-8", newline="") as f:
            shown = [r[0] if r else "" for r in csv.reader(f, delimiter="\t")]
    if len(shown) < len(CASES):
        sys.exit("LibreOffice wrote %d rows for %d cases" % (len(shown), len(CASES)))
    with open(FIXTURE, "w", encoding="utf-8", newline="\n") as out:
        out.write("# value\tformat code\ttext LibreOffice shows (tools/make_numfmt_fixture.py)\n")
        for (value, code), text in zip(CASES, shown):
            shown_value = '"%s"' % value if isinstance(value, str) else repr(float(value))
            out.write("%s\t%s\t%s\n" % (shown_value, code, text))


if __name__ == "__main__":
    main()
