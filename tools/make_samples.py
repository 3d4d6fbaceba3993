#!/usr/bin/python3
"""Writes the sample workbooks in samples/ with openpyxl.

Workbooks with formulas are passed through LibreOffice headless (when
`soffice` is found) so that they carry cached results, as a spreadsheet
application would save them. The data is made up and fixed by a seed, so a
run gives the same samples every time.

    tools/make_samples.py            # writes samples/*.xlsx and samples/*.csv
"""
import csv
import datetime
import os
import random
import shutil
import subprocess
import sys
import tempfile

from openpyxl import Workbook
from openpyxl.styles import Alignment, Font, PatternFill

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "samples")
HEADER_FONT = Font(bold=True, color="FFFFFF")
HEADER_FILL = PatternFill("solid", fgColor="305496")


def header(ws, titles, widths):
    for column, (title, width) in enumerate(zip(titles, widths), start=1):
        cell = ws.cell(row=1, column=column, value=title)
        cell.font = HEADER_FONT
        cell.fill = HEADER_FILL
        ws.column_dimensions[cell.column_letter].width = width
    ws.freeze_panes = "A2"


def sales(path):
    """One sheet of orders: dates, text, whole numbers, currency, a formula total."""
    rng = random.Random(2021)
    wb = Workbook()
    ws = wb.active
    ws.title = "Orders"
    header(ws, ["Order", "Date", "Region", "Product", "Units", "Unit Price", "Total"],
           [9, 12, 10, 16, 8, 12, 13])
    regions = ["North", "South", "East", "West"]
    products = {"Desk Lamp": 24.5, "Office Chair": 139.0, "Notebook": 3.75,
                "Monitor Arm": 59.9, "Keyboard": 44.0, "Cable Tray": 18.25}
    day = datetime.date(2023, 1, 2)
    for r in range(2, 62):
        product = rng.choice(sorted(products))
        ws.cell(row=r, column=1, value=1000 + r)
        ws.cell(row=r, column=2, value=day).number_format = "yyyy-mm-dd"
        ws.cell(row=r, column=3, value=rng.choice(regions))
        ws.cell(row=r, column=4, value=product)
        ws.cell(row=r, column=5, value=rng.randint(1, 40))
        ws.cell(row=r, column=6, value=products[product]).number_format = '"$"#,##0.00'
        ws.cell(row=r, column=7, value=f"=E{r}*F{r}").number_format = '"$"#,##0.00'
        day += datetime.timedelta(days=rng.randint(0, 3))
    ws.cell(row=63, column=6, value="Sum").font = Font(bold=True)
    total = ws.cell(row=63, column=7, value="=SUM(G2:G61)")
    total.number_format = '"$"#,##0.00'
    total.font = Font(bold=True)
    wb.save(path)


def grades(path):
    """A grade book: one sheet per class, scores and a percentage average."""
    rng = random.Random(831)
    first = ["Ada", "Ben", "Cleo", "Dev", "Ema", "Finn", "Gia", "Hugo", "Ines", "Jon", "Kai", "Lena"]
    last = ["Ames", "Brook", "Cole", "Dunn", "Ellis", "Frost", "Grant", "Hale"]
    wb = Workbook()
    wb.remove(wb.active)
    for name, size in (("Class A", 12), ("Class B", 9), ("Class C", 14)):
        ws = wb.create_sheet(name)
        header(ws, ["Student", "Test 1", "Test 2", "Test 3", "Project", "Average"], [18, 8, 8, 8, 9, 10])
        for r in range(2, size + 2):
            ws.cell(row=r, column=1, value=f"{rng.choice(first)} {rng.choice(last)}")
            for c in range(2, 6):
                ws.cell(row=r, column=c, value=rng.randint(48, 100))
            ws.cell(row=r, column=6, value=f"=AVERAGE(B{r}:E{r})/100").number_format = "0.0%"
    wb.save(path)


def inventory(path):
    """A stock list under a merged title, with widths, wrapping and formulas."""
    rng = random.Random(7)
    wb = Workbook()
    ws = wb.active
    ws.title = "Stock"
    ws.merge_cells("A1:F1")
    title = ws["A1"]
    title.value = "Warehouse Stock - Spring"
    title.font = Font(bold=True, size=14)
    title.alignment = Alignment(horizontal="center")
    titles = ["Code", "Item", "On Hand", "Unit Cost", "Value", "Reorder?"]
    widths = [8, 26, 9, 11, 12, 10]
    for column, (text, width) in enumerate(zip(titles, widths), start=1):
        cell = ws.cell(row=3, column=column, value=text)
        cell.font = Font(bold=True)
        ws.column_dimensions[cell.column_letter].width = width
    items = ["Hex bolts M6 (box of 100)", "Wood screws 4x40", "Cable ties 200 mm", "Wall plugs 8 mm",
             "Hinges, brass", "Drawer runners 450 mm", "Shelf brackets", "Masking tape 38 mm",
             "Sandpaper P120 (pack)", "Wood glue 750 ml", "Door handles, steel", "Castor wheels 50 mm"]
    for i, item in enumerate(items):
        r = 4 + i
        ws.cell(row=r, column=1, value=f"W{101 + i}")
        ws.cell(row=r, column=2, value=item).alignment = Alignment(wrap_text=True)
        ws.cell(row=r, column=3, value=rng.randint(0, 250))
        ws.cell(row=r, column=4, value=round(rng.uniform(0.5, 30), 2)).number_format = "#,##0.00"
        ws.cell(row=r, column=5, value=f"=C{r}*D{r}").number_format = "#,##0.00"
        ws.cell(row=r, column=6, value=f'=IF(C{r}<40,"Yes","No")')
    wb.save(path)


def contacts(path):
    """A plain CSV file."""
    rng = random.Random(99)
    cities = ["Lyon", "Porto", "Graz", "Turku", "Ghent", "Bergen"]
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(["Name", "City", "Phone", "Joined"])
        for i in range(1, 26):
            out.writerow([f"Member {i:02d}", rng.choice(cities), f"+1 555 01{rng.randint(0, 99):02d}",
                          f"2022-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"])


def cache_formula_results(paths):
    """Recalculates and re-saves the workbooks with LibreOffice headless."""
    soffice = shutil.which("soffice")
    if soffice is None:
        print("soffice not found: formulas are saved without cached results", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as work:
        profile = "file://" + os.path.join(work, "profile")
        out = os.path.join(work, "out")
        subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--calc",
                        "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out, *paths],
                       check=True, stdout=subprocess.DEVNULL)
        for path in paths:
            shutil.copyfile(os.path.join(out, os.path.basename(path)), path)


def main():
    os.makedirs(SAMPLES, exist_ok=True)
    books = [os.path.join(SAMPLES, name) for name in ("Sales.xlsx", "Grades.xlsx", "Inventory.xlsx")]
    sales(books[0])
    grades(books[1])
    inventory(books[2])
    cache_formula_results(books)
    contacts(os.path.join(SAMPLES, "Contacts.csv"))


if __name__ == "__main__":
    main()
