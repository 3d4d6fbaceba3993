#!/usr/bin/python3
"""Writes the .xls benchmark workbook with python3-xlwt: ROWS rows of 20
cells (text, formatted numbers, plain numbers, dates; a bold header row with
a fill and borders), spread over as many sheets as the 65,536-row limit of
the format needs (100,000 rows: two sheets of 50,000).

    /usr/bin/python3 bench/xls/make_xls_workbook.py OUT.xls [ROWS]
"""
import datetime
import sys

import xlwt

out = sys.argv[1]
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
per_sheet = 50000 if rows > 65535 else rows

head = xlwt.easyxf("font: bold on, colour dark_blue; pattern: pattern solid, fore_colour light_yellow; "
                   "borders: bottom thin")
money = xlwt.easyxf(num_format_str="#,##0.00")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
wb = xlwt.Workbook()
done = 0
n = 0
while done < rows:
    n += 1
    ws = wb.add_sheet("Data%d" % n)
    count = min(per_sheet, rows - done)
    for r in range(count):
        row = ws.row(r)
        g = done + r
        for c in range(20):
            if r == 0:
                row.write(c, "Column %d" % (c + 1), head)
            elif c % 5 == 0:
                row.write(c, "text %d" % ((g * 20 + c) % 5000))
            elif c % 5 == 1:
                row.write(c, g * 1.5 + c, money)
            elif c % 5 == 2:
                row.write(c, datetime.date(2020, 1, 1) + datetime.timedelta(days=g % 1000), date)
            else:
                row.write(c, g + c)
        if r % 1000 == 0:
            ws.flush_row_data()
    done += count
wb.save(out)
