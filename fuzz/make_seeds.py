#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the engine's test fixtures.

    fuzz/make_seeds.py OUT      ->  OUT/xlsx/*  OUT/rows/*  OUT/csv/*  OUT/ods/*

xlsx seeds: each fixture package whole, and its parts joined by NUL bytes in
the order xlsx_reader_fuzz.cpp reads them, plus a few hand-made sheets.
rows seeds: the first worksheet part of each fixture and the hand-made sheets.
ods seeds: hand-made content, styles and manifest parts joined by NUL bytes
in the order ods_reader_fuzz.cpp reads them.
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
    xdir, cdir, rdir = pathlib.Path(out) / "xlsx", pathlib.Path(out) / "csv", pathlib.Path(out) / "rows"
    rdir.mkdir(parents=True, exist_ok=True)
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
        if parts[0]:
            (rdir / (f.stem + ".xml")).write_bytes(parts[0])
    hand = {
        "rows": sheet('<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>0</v></c></row>'
                      '<row r="3" ht="20" customHeight="1"><c r="C3" t="inlineStr"><is><t>x</t></is></c></row>'),
        "formulas": sheet('<row r="1"><c r="A1"><f>SUM(B1:C1)</f><v>3</v></c>'
                          '<c r="B1"><f t="shared" ref="B1:B3" si="0">C1*2</f><v>2</v></c></row>'
                          '<row r="2"><c r="B2"><f t="shared" si="0"/></c></row>'),
        "references": sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>&amp;&lt;&#10;&#x20AC;\u00e9</t></is></c>'
                            '<!-- a note --><c r="B1" s="&#50;"><v> 2 </v></c></row>\n<row><c><v>3</v></c></row>'),
        "prefixed": f'<x:worksheet xmlns:x="{NS}"><x:sheetData><x:row r="2"><x:c r="B2"><x:v>1</x:v></x:c>'
                    '</x:row></x:sheetData><x:mergeCells><x:mergeCell ref="A1:B2"/></x:mergeCells></x:worksheet>',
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
        (rdir / ("hand-" + name + ".xml")).write_bytes(xml.encode())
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
    odir = pathlib.Path(out) / "ods"
    odir.mkdir(parents=True, exist_ok=True)
    for name, parts in ODS_SEEDS.items():
        (odir / (name + ".parts")).write_bytes(b"\0".join(p.encode() for p in parts))


ODS_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" '
          'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
          'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"')


def ods_content(auto, tables):
    return (f'<office:document-content {ODS_NS}><office:automatic-styles>{auto}</office:automatic-styles>'
            f'<office:body><office:spreadsheet>{tables}</office:spreadsheet></office:body></office:document-content>')


ODS_SEEDS = {
    "values": [ods_content(
        '<number:date-style style:name="N1"><number:month number:style="long"/><number:text>/</number:text>'
        '<number:day/><number:text>/</number:text><number:year number:style="long"/></number:date-style>'
        '<number:currency-style style:name="N2P0"><number:currency-symbol>$</number:currency-symbol>'
        '<number:number number:decimal-places="2" number:min-integer-digits="1" number:grouping="true"/>'
        '</number:currency-style><number:currency-style style:name="N2"><number:text>-</number:text>'
        '<number:currency-symbol>$</number:currency-symbol><number:number number:decimal-places="2"/>'
        '<style:map style:condition="value()&gt;=0" style:apply-style-name="N2P0"/></number:currency-style>'
        '<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1">'
        '<style:table-cell-properties fo:background-color="#ffff00" fo:border="0.74pt solid #000000"/>'
        '<style:text-properties fo:font-weight="bold"/></style:style>'
        '<style:style style:name="co1" style:family="table-column"><style:table-column-properties '
        'style:column-width="2.258cm"/></style:style>'
        '<style:style style:name="ro1" style:family="table-row"><style:table-row-properties '
        'style:row-height="0.452cm" style:use-optimal-row-height="false"/></style:style>',
        '<table:table table:name="S"><table:table-column table:style-name="co1" table:number-columns-repeated="3"/>'
        '<table:table-row table:style-name="ro1"><table:table-cell table:style-name="ce1" office:value-type="date" '
        'office:date-value="2021-01-31"/><table:table-cell office:value-type="currency" office:value="-5" '
        'table:number-columns-spanned="2"/><table:covered-table-cell/></table:table-row>'
        '<table:table-row table:number-rows-repeated="3"><table:table-cell office:value-type="string">'
        '<text:p>a<text:s text:c="2"/><text:span>b</text:span><text:tab/></text:p><text:p>c</text:p>'
        '</table:table-cell><table:table-cell office:value-type="time" office:time-value="PT30H"/>'
        '<table:table-cell table:number-columns-repeated="1021"/></table:table-row>'
        '<table:table-row table:number-rows-repeated="1048572"><table:table-cell '
        'table:number-columns-repeated="1024"/></table:table-row></table:table>'),
        f'<office:document-styles {ODS_NS}><office:styles><style:default-style style:family="table-cell">'
        '<style:text-properties style:font-name="Liberation Sans" fo:font-size="10pt"/></style:default-style>'
        '<style:style style:name="Default" style:family="table-cell"/></office:styles></office:document-styles>',
        '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">'
        '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
        '</manifest:manifest>'],
    "bool-error": [ods_content('', '<table:table table:name="T"><table:table-row><table:table-cell '
                                   'office:value-type="boolean" office:boolean-value="true"/><table:table-cell '
                                   'office:value-type="string" calcext:value-type="error"><text:p>#N/A</text:p>'
                                   '</table:table-cell></table:table-row></table:table>')],
}


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py OUT")
    main(sys.argv[1])
