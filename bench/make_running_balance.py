#!/usr/bin/python3
"""Writes a workbook of ROWS rows whose running balance was never calculated:
A holds the row number, B an amount, C1 the first amount and C2.. the
formula =C(n-1)+B(n) with no cached value (as python3-openpyxl leaves it);
with "cached", the same formulas with their values, for comparison.

    /usr/bin/python3 bench/make_running_balance.py OUT.xlsx [ROWS] [cached]
"""
import sys
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    cached = len(sys.argv) > 3 and sys.argv[3] == "cached"
    parts = []
    balance = 0
    for r in range(1, rows + 1):
        amount = (r * 37) % 200 - 90
        balance += amount
        value = f"<v>{balance}</v>" if cached else ""
        c = f'<c r="C{r}"><v>{amount}</v></c>' if r == 1 else f'<c r="C{r}"><f>C{r - 1}+B{r}</f>{value}</c>'
        parts.append(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>{amount}</v></c>{c}</row>')
    sheet = f'<worksheet xmlns="{NS}"><sheetData>{"".join(parts)}</sheetData></worksheet>'
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
                   'spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-'
                   'officedocument.spreadsheetml.worksheet+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   f'<workbook xmlns="{NS}" xmlns:r="{REL}"><sheets>'
                   '<sheet name="Balance" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
                   '</Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", sheet)


if __name__ == "__main__":
    main()
