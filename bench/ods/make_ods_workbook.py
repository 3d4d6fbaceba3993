#!/usr/bin/python3
"""Writes the benchmark spreadsheet as OpenDocument: ROWS rows x 20 columns of
numbers, strings and dates in ten cell styles (the cells of
bench/make_big_workbook.py). content.xml is written directly through zipfile,
the mimetype entry first and stored, so a 100,000-row file takes seconds.

    /usr/bin/python3 bench/ods/make_ods_workbook.py OUT.ods [ROWS]
"""
import datetime
import sys
import zipfile
from xml.sax.saxutils import escape

NS = (
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
    'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
    'xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" '
    'office:version="1.2"'
)

MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
 <manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
"""

STYLES = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles {NS}>
<office:styles>
 <style:style style:name="Default" style:family="table-cell"/>
</office:styles>
</office:document-styles>
"""

# Data styles and the ten cell styles, column c taking ce{c % 10 + 1}.
AUTOMATIC = """<office:automatic-styles>
 <number:number-style style:name="N1"><number:number number:decimal-places="2" number:min-integer-digits="1"/></number:number-style>
 <number:number-style style:name="N2"><number:number number:decimal-places="0" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
 <number:date-style style:name="N3"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
 <number:percentage-style style:name="N4"><number:number number:decimal-places="1" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
 <number:date-style style:name="N5"><number:day number:style="long"/><number:text>/</number:text><number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
 <style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="2.5cm"/></style:style>
 <style:style style:name="ce1" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N1"/>
 <style:style style:name="ce2" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N2"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="ce3" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N3"/>
 <style:style style:name="ce4" style:family="table-cell" style:parent-style-name="Default"><style:text-properties fo:font-style="italic" fo:color="#1f4e79"/></style:style>
 <style:style style:name="ce5" style:family="table-cell" style:parent-style-name="Default"><style:table-cell-properties fo:background-color="#fff2cc"/></style:style>
 <style:style style:name="ce6" style:family="table-cell" style:parent-style-name="Default"><style:table-cell-properties fo:border="0.06pt solid #000000"/></style:style>
 <style:style style:name="ce7" style:family="table-cell" style:parent-style-name="Default"><style:paragraph-properties fo:text-align="center"/></style:style>
 <style:style style:name="ce8" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N4"/>
 <style:style style:name="ce9" style:family="table-cell" style:parent-style-name="Default"><style:text-properties style:font-name="Arial" fo:font-size="9pt"/></style:style>
 <style:style style:name="ce10" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N5"><style:table-cell-properties fo:background-color="#ddebf7"/></style:style>
</office:automatic-styles>
"""

WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]
BASE = datetime.datetime(2020, 1, 1)


def cell(r, c):
    style = "ce%d" % (c % 10 + 1)
    kind = c % 5
    if kind in (0, 1):
        v = r * 20 + c if kind == 0 else (r * 7919 + c) % 100000 / 7.0
        return ('<table:table-cell table:style-name="%s" office:value-type="float" office:value="%r">'
                "<text:p>%r</text:p></table:table-cell>" % (style, v, v))
    if kind == 4:
        d = BASE + datetime.timedelta(days=r % 3000, minutes=c)
        iso = d.strftime("%Y-%m-%dT%H:%M:%S")
        return ('<table:table-cell table:style-name="%s" office:value-type="date" office:date-value="%s">'
                "<text:p>%s</text:p></table:table-cell>" % (style, iso, iso))
    s = WORDS[(r + c) % len(WORDS)] if kind == 2 else "item %d-%d" % (r, c)
    return ('<table:table-cell table:style-name="%s" office:value-type="string"><text:p>%s</text:p>'
            "</table:table-cell>" % (style, escape(s)))


def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml", MANIFEST, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("styles.xml", STYLES, compress_type=zipfile.ZIP_DEFLATED)
        info = zipfile.ZipInfo("content.xml")
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as f:
            f.write(('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content %s>\n' % NS).encode())
            f.write(AUTOMATIC.encode())
            f.write(b'<office:body><office:spreadsheet><table:table table:name="Data">'
                    b'<table:table-column table:style-name="co1" table:number-columns-repeated="20"/>\n')
            chunk = []
            for r in range(rows):
                chunk.append("<table:table-row>" + "".join(cell(r, c) for c in range(20)) + "</table:table-row>\n")
                if len(chunk) == 1000:
                    f.write("".join(chunk).encode())
                    chunk = []
            f.write("".join(chunk).encode())
            f.write(b"</table:table></office:spreadsheet></office:body></office:document-content>\n")


if __name__ == "__main__":
    main()
