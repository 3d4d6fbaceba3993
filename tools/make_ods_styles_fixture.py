#!/usr/bin/python3
"""Writes tests/engine/fixtures/lo_styles.ods: a workbook made with openpyxl
that uses every kind of cell format (fonts, sizes, bold, italic, underline,
colours, fills, borders, alignment, wrap, number formats of each kind),
merges, column widths, row heights and hidden rows and columns, converted to
OpenDocument by LibreOffice headless, so that the styles the tests read are
the ones LibreOffice writes.

    /usr/bin/python3 tools/make_ods_styles_fixture.py [OUT.ods]
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'tests', 'engine', 'fixtures', 'lo_styles.ods')


def build(path):
    wb = Workbook()
    ws = wb.active
    ws.title = 'Styles'
    # Row 1: fonts.
    fonts = [Font(name='Arial', size=9), Font(name='Liberation Serif', size=14, bold=True),
             Font(name='Liberation Sans', size=11, italic=True), Font(size=12, underline='single'),
             Font(size=11, underline='double', color='FFC00000'), Font(size=16, bold=True, italic=True,
                                                                        color='FF1F4E79')]
    for c, f in enumerate(fonts, 1):
        cell = ws.cell(row=1, column=c, value='font %d' % c)
        cell.font = f
    # Row 2: fills and font colours.
    for c, (fg, bg) in enumerate([('FF000000', 'FFFFF2CC'), ('FFFFFFFF', 'FF305496'), ('FF00B050', 'FFE2EFDA'),
                                  ('FF7030A0', 'FFFCE4D6')], 1):
        cell = ws.cell(row=2, column=c, value='fill %d' % c)
        cell.font = Font(color=fg)
        cell.fill = PatternFill('solid', fgColor=bg)
    # Row 3: borders of each weight and line.
    for c, style in enumerate(['thin', 'medium', 'thick', 'dashed', 'dotted', 'double'], 1):
        side = Side(style=style, color='FF000000' if c % 2 else 'FFFF0000')
        cell = ws.cell(row=3, column=c, value=style)
        cell.border = Border(left=side, right=side, top=side, bottom=side)
    ws.cell(row=3, column=7, value='bottom only').border = Border(bottom=Side(style='thin', color='FF0070C0'))
    # Row 4: alignment and wrap.
    for c, (h, v) in enumerate([('left', 'top'), ('center', 'center'), ('right', 'bottom'), ('justify', 'top')], 1):
        ws.cell(row=4, column=c, value='align %s %s' % (h, v)).alignment = Alignment(horizontal=h, vertical=v)
    ws.cell(row=4, column=5, value='a long text that wraps inside its cell').alignment = Alignment(wrap_text=True)
    # Rows 5-7: number formats of each kind.
    formats = [
        (1234.5678, '0.00'), (1234567.891, '#,##0'), (1234.5, '#,##0.00'), (0.1234, '0%'), (0.1234, '0.00%'),
        (12345.678, '0.00E+00'), (1.75, '# ?/?'), (-1234.5, '"$"#,##0.00;[Red]\\-"$"#,##0.00'),
        (1234.5, '#,##0.00 [$EUR]'), (datetime.date(2024, 2, 29), 'yyyy-mm-dd'),
        (datetime.date(2024, 2, 29), 'dd/mm/yyyy'), (datetime.date(2024, 2, 29), 'd mmmm yyyy'),
        (datetime.time(13, 5, 9), 'hh:mm:ss'), (datetime.time(13, 5), 'h:mm AM/PM'),
        (datetime.datetime(2024, 2, 29, 10, 30), 'dd/mm/yyyy hh:mm'), ('text', '@'), (True, 'General'),
        (-5, '0;(0);"zero"'), (42, '000000'),
    ]
    for i, (v, fmt) in enumerate(formats):
        cell = ws.cell(row=5 + i // 7, column=1 + i % 7, value=v)
        cell.number_format = fmt
    # Merges: across, down, and a block.
    ws.cell(row=9, column=1, value='merged across')
    ws.merge_cells('A9:C9')
    ws.cell(row=9, column=5, value='merged down')
    ws.merge_cells('E9:E11')
    ws.cell(row=12, column=2, value='merged block')
    ws.merge_cells('B12:D14')
    # Widths, heights, hidden rows and columns.
    for col, width in [('A', 18), ('B', 11.5), ('C', 30), ('D', 6), ('F', 25)]:
        ws.column_dimensions[col].width = width
    ws.column_dimensions['G'].hidden = True
    ws.cell(row=15, column=7, value='in a hidden column')
    ws.row_dimensions[2].height = 30
    ws.row_dimensions[4].height = 45
    ws.row_dimensions[16].hidden = True
    ws.cell(row=16, column=1, value='in a hidden row')
    ws.cell(row=17, column=1, value='last')
    wb.save(path)


def main():
    work = tempfile.mkdtemp(prefix='lo-styles-')
    try:
        src = os.path.join(work, 'lo_styles.xlsx')
        build(src)
        subprocess.run(['soffice', '-env:UserInstallation=file://' + os.path.join(work, 'profile'), '--headless',
                        '--convert-to', 'ods', '--outdir', work, src], check=True, capture_output=True, timeout=300)
        shutil.copyfile(os.path.join(work, 'lo_styles.ods'), OUT)
        print('wrote', os.path.abspath(OUT))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
