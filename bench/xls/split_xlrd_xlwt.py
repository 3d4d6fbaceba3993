#!/usr/bin/python3
"""The split a Python user writes with python3-xlrd and python3-xlwt (Debian
has no xlutils): every N rows of every sheet into a new .xls, values, number
formats, fonts, fills and borders copied cell by cell through xlwt styles.

    /usr/bin/python3 bench/xls/split_xlrd_xlwt.py N SOURCE.xls OUTDIR
"""
import os
import sys

import xlrd
import xlwt

n, src, outdir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
book = xlrd.open_workbook(src, formatting_info=True)
styles = {}


def style_of(xf_index):
    st = styles.get(xf_index)
    if st is not None:
        return st
    xf = book.xf_list[xf_index]
    st = xlwt.XFStyle()
    st.num_format_str = book.format_map[xf.format_key].format_str
    f = book.font_list[xf.font_index]
    st.font.name, st.font.height, st.font.bold, st.font.italic = f.name, f.height, f.bold, f.italic
    st.font.colour_index = f.colour_index
    st.pattern.pattern = xf.background.fill_pattern
    st.pattern.pattern_fore_colour = xf.background.pattern_colour_index
    st.pattern.pattern_back_colour = xf.background.background_colour_index
    b = xf.border
    st.borders.left, st.borders.right = b.left_line_style, b.right_line_style
    st.borders.top, st.borders.bottom = b.top_line_style, b.bottom_line_style
    st.borders.left_colour, st.borders.right_colour = b.left_colour_index, b.right_colour_index
    st.borders.top_colour, st.borders.bottom_colour = b.top_colour_index, b.bottom_colour_index
    styles[xf_index] = st
    return st


base = os.path.splitext(os.path.basename(src))[0]
count = 0
for sheet in book.sheets():
    for start in range(0, sheet.nrows, n):
        out = xlwt.Workbook()
        ws = out.add_sheet("Sheet1")
        for r in range(start, min(start + n, sheet.nrows)):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                ws.write(r - start, c, cell.value, style_of(cell.xf_index))
        count += 1
        out.save(os.path.join(outdir, "%s-%04d.xls" % (base, count)))
