#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the engine's test fixtures.

    fuzz/make_seeds.py OUT      ->  OUT/xlsx/*  OUT/csv/*

xlsx seeds: each fixture package whole, and its parts joined by NUL bytes in
the order xlsx_reader_fuzz.cpp reads them, plus a few hand-made sheets.
csv seeds: the first lines of the tab-separated fixtures and a few
hand-made texts.
"""
import pathlib
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "engine" / "fixtures"
NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def sheet(data, tail=""):
    return f'<worksheet xmlns="{NS}"><sheetData>{data}</sheetData>{tail}</worksheet>'


def first_part(z, names, *candidates):
    for c in candidates:
        for n in names:
            if n.lower().endswith(c):
                return z.read(n)
    return b""


def main(out):
    xdir, cdir = pathlib.Path(out) / "xlsx", pathlib.Path(out) / "csv"
    xdir.mkdir(parents=True, exist_ok=True)
    cdir.mkdir(parents=True, exist_ok=True)
    for f in sorted(FIXTURES.glob("*.xlsx")):
        (xdir / f.name).write_bytes(f.read_bytes())
        with zipfile.ZipFile(f) as z:
            names = z.namelist()
            parts = [
                first_part(z, names, "worksheets/sheet1.xml"),
                first_part(z, names, "sharedstrings.xml"),
                first_part(z, names, "styles.xml"),
                b"",  # the target's own workbook names both sheets
                first_part(z, names, "comments1.xml", "comments.xml"),
                first_part(z, names, "theme1.xml"),
                first_part(z, names, "worksheets/sheet2.xml"),
            ]
        (xdir / (f.stem + ".parts")).write_bytes(b"\0".join(parts))
    hand = {
        "rows": sheet('<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>0</v></c></row>'
                      '<row r="3" ht="20" customHeight="1"><c r="C3" t="inlineStr"><is><t>x</t></is></c></row>'),
        "formulas": sheet('<row r="1"><c r="A1"><f>SUM(B1:C1)</f><v>3</v></c>'
                          '<c r="B1"><f t="shared" ref="B1:B3" si="0">C1*2</f><v>2</v></c></row>'
                          '<row r="2"><c r="B2"><f t="shared" si="0"/></c></row>'),
        "extras": sheet('<row r="1"><c r="A1" t="b"><v>1</v></c><c r="B1" t="e"><v>#N/A</v></c>'
                        '<c r="C1" t="d"><v>2017-02-27T10:00:00</v></c></row>',
                        '<mergeCells><mergeCell ref="A1:B2"/></mergeCells>'
                        '<conditionalFormatting sqref="A1:A9"><cfRule type="cellIs" priority="1" operator="gt">'
                        '<formula>0</formula></cfRule></conditionalFormatting>'
                        '<hyperlinks><hyperlink ref="A1" r:id="rId2" '
                        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"/></hyperlinks>'
                        '<extLst><ext uri="{x}"><v>9</v></ext></extLst>'),
    }
    for name, xml in hand.items():
        (xdir / ("hand-" + name + ".parts")).write_bytes(
            xml.encode() + b"\0" + f'<sst xmlns="{NS}"><si><t>a</t></si></sst>'.encode())
    for f in sorted(FIXTURES.glob("*.tsv")):
        lines = f.read_bytes().splitlines(keepends=True)[:20]
        (cdir / (f.stem + ".tsv")).write_bytes(b"".join(lines))
    texts = {
        "plain.csv": b"a,b,c\n1,2,3\n",
        "quoted.csv": b'"a ""q""",b\r\n"multi\nline",2\r\n',
        "semicolon.csv": b"x;y\n1,5;2\n",
        "bom.csv": b"\xef\xbb\xbfname,when\nx,2017-02-27\n",
        "utf16.csv": "a,b\n1,2\n".encode("utf-16"),
        "ragged.csv": b"1\n1,2,3,4\n,,\n",
    }
    for name, data in texts.items():
        (cdir / name).write_bytes(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py OUT")
    main(sys.argv[1])
