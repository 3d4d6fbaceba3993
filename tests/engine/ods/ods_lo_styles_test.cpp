// A workbook LibreOffice wrote from an xlsx that uses every kind of cell
// format, merges, widths, heights and hidden rows and columns
// (fixtures/lo_styles.ods, made by tools/make_ods_styles_fixture.py), cut
// the way the split cuts it: every .ods piece must show the formats, merges
// and sizes of its range of the source, read by python3-odf from both files,
// and read back by the engine it must format its cells as the same range
// copied into an xlsx piece does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/automation.h"
#include "ods_test_util.h"

using namespace cleavora::engine;
using namespace enginetest;

namespace {

// The cuts: a range of the source, where it goes in the piece, and the
// offset of the piece's A1 in the source.
struct Cut {
  // A range in A1 form on the source's first sheet: whole rows such as "1:8", whole columns such
  // as "C:F", or a block.
  const char* range;
  // Where the copy lands in the piece. Row cuts use "1:1", and column and block cuts use "A1", so
  // every piece starts at its top-left.
  const char* destination;
  // The piece's own area is r2 - r1 + 1 rows by c2 - c1 + 1 columns. C:F is compared as 17 rows by
  // 4 columns from the piece's A1. The comparison of a column cut stops at row 17.
  int r1, c1, r2, c2;  // the source area the piece shows (1-based)
};
// The order numbers the pieces 1 to 5, and that number appears in file names and output lines. The
// second test's Python and its checking loop assume exactly five pieces, so adding a cut means
// updating both.
const Cut kCuts[] = {
    {"1:8", "1:1", 1, 1, 8, 8},        // rows: fonts, fills, borders, alignment, number formats
    {"9:14", "1:1", 9, 1, 14, 8},      // rows: the merges
    {"15:17", "1:1", 15, 1, 17, 8},    // rows: the hidden row and the hidden column
    {"C:F", "A1", 1, 3, 17, 6},        // columns: widths move with them
    {"B3:E10", "A1", 3, 2, 10, 5},     // a block: merges cut at its edge
};

// Opens the fixture and copies each cut into a new workbook saved as pieceN with the given
// extension. The .ods and .xlsx pieces of the same cut differ only in extension, so both sets can
// share one directory.
void MakePieces(const TempDir& dir, const std::string& ext) {
  Application app = Application::Create();
  Workbook src = app.Workbooks().Open(Fixture("lo_styles.ods"));
  for (size_t i = 0; i < std::size(kCuts); ++i) {
    Workbook piece = app.Workbooks().Add();
    // The copy goes from the source's first sheet to the new workbook's first sheet, and the cut's
    // destination sets the top-left.
    src.Sheets(1).Range(kCuts[i].range).Copy(piece.Sheets(1).Range(kCuts[i].destination));
    piece.SaveAs(dir / ("piece" + std::to_string(i + 1) + "." + ext));
    // Each piece is closed once saved, so at most the source and one piece are open at a time.
    piece.Close();
  }
}

// python3-odf: each cell's value and resolved format, merges, column widths
// and row heights of an area, as lines keyed by position in the area.
const char kOdfLooks[] = R"PY(
from odf.opendocument import load
from odf.namespaces import OFFICENS, STYLENS, TABLENS, FONS, NUMBERNS, SVGNS

def attrs(node):
    return {(k[0], k[1]): v for k, v in node.attributes.items()}

def styles_of(doc):
    faces = {}
    for f in doc.fontfacedecls.childNodes:
        a = attrs(f)
        faces[a.get((STYLENS, 'name'))] = a.get((SVGNS, 'font-family'), '').strip("'\"")
    named, data = {}, {}
    default = {}
    for part in (doc.styles, doc.automaticstyles):
        for s in part.childNodes:
            a = attrs(s)
            if s.qname == (STYLENS, 'default-style') and a.get((STYLENS, 'family')) == 'table-cell':
                for p in s.childNodes:
                    default.update(attrs(p))
            elif s.qname == (STYLENS, 'style'):
                props = {}
                for p in s.childNodes:
                    props.update(attrs(p))
                named[a.get((STYLENS, 'name'))] = (a, props)
            elif s.qname[0] == NUMBERNS:
                # A currency symbol shows as text: the symbol and the text
                # around it read as one run of text.
                parts = []
                for p in s.childNodes:
                    if p.qname[0] != NUMBERNS:
                        continue
                    if p.qname[1] in ('text', 'currency-symbol'):
                        if parts and parts[-1][0] == 'text':
                            parts[-1] = ('text', parts[-1][1] + str(p))
                        else:
                            parts.append(('text', str(p)))
                        continue
                    pa = attrs(p)
                    parts.append((p.qname[1],) + tuple(pa.get((NUMBERNS, k)) for k in (
                        'decimal-places', 'grouping', 'style', 'textual', 'min-integer-digits',
                        'min-numerator-digits', 'min-denominator-digits', 'denominator-value')))
                colour = [attrs(p).get((FONS, 'color')) for p in s.childNodes if p.qname == (STYLENS, 'text-properties')]
                kind = 'number-style' if s.qname[1] == 'currency-style' else s.qname[1]
                data[a.get((STYLENS, 'name'))] = (kind, tuple(parts), colour,
                                                  len([m for m in s.childNodes if m.qname == (STYLENS, 'map')]))
    return faces, named, data, default

def resolve(name, named, seen=0):
    if not name or name not in named or seen > 10:
        return {}
    a, props = named[name]
    out = resolve(a.get((STYLENS, 'parent-style-name')), named, seen + 1)
    out.update(props)
    if (STYLENS, 'data-style-name') in a:
        out['data'] = a[(STYLENS, 'data-style-name')]
    return out

LINES = {'fine-dashed': 'dashed', 'double-thin': 'double', 'dash-dot': 'dot-dash', 'dash-dot-dot': 'dot-dot-dash'}

def width_class(border):
    if not border or border == 'none':
        return 'none'
    w, style, colour = (border.split() + ['', '', ''])[:3]
    style = LINES.get(style, style)
    pt = float(w[:-2]) * (72 if w.endswith('in') else 72 / 2.54 if w.endswith('cm') else 1)
    weight = 'thin' if pt < 1.2 else 'medium' if pt < 2.3 else 'thick'
    return '%s %s %s' % (weight, style, colour.lower())

def length_pt(v):
    if not v:
        return None
    for unit, k in (('pt', 1), ('in', 72), ('cm', 72 / 2.54), ('mm', 72 / 25.4)):
        if v.endswith(unit):
            return round(float(v[:-len(unit)]) * k)
    return None

def looks(path, r1, c1, r2, c2):
    doc = load(path)
    faces, named, data, default = styles_of(doc)
    table = doc.spreadsheet.childNodes[[n.qname for n in doc.spreadsheet.childNodes].index((TABLENS, 'table'))]
    out = []
    col = 1
    col_defaults = {}
    for n in table.childNodes:
        if n.qname != (TABLENS, 'table-column'):
            continue
        a = attrs(n)
        k = int(a.get((TABLENS, 'number-columns-repeated'), '1'))
        for c in range(col, min(col + k, c2 + 1)):
            col_defaults[c] = a.get((TABLENS, 'default-cell-style-name'))
            if c >= c1:
                s = resolve(a.get((TABLENS, 'style-name')), named)
                out.append('col %d width %s hidden %s' % (c - c1 + 1, length_pt(s.get((STYLENS, 'column-width'))),
                                                          a.get((TABLENS, 'visibility'), 'visible') != 'visible'))
        col += k
        if col > c2:
            break
    merges = []
    rows = [n for n in table.childNodes if n.qname == (TABLENS, 'table-row')]
    rows += [m for n in table.childNodes if n.qname == (TABLENS, 'table-row-group') for m in n.childNodes]
    r = 1
    for row in rows:
        a = attrs(row)
        k = int(a.get((TABLENS, 'number-rows-repeated'), '1'))
        for rr in range(r, min(r + k, r2 + 1)):
            s = resolve(a.get((TABLENS, 'style-name')), named)
            custom = s.get((STYLENS, 'use-optimal-row-height')) == 'false'
            hidden = a.get((TABLENS, 'visibility'), 'visible') != 'visible'
            if rr >= r1 and (custom or hidden):  # rows of the default height may be left out
                out.append('row %d height %s hidden %s' % (rr - r1 + 1, length_pt(s.get((STYLENS, 'row-height')))
                                                       if custom else 'auto',
                                                       a.get((TABLENS, 'visibility'), 'visible') != 'visible'))
            c = 1
            for cell in row.childNodes:
                ca = attrs(cell)
                kc = int(ca.get((TABLENS, 'number-columns-repeated'), '1'))
                span = (int(ca.get((TABLENS, 'number-rows-spanned'), '1')),
                         int(ca.get((TABLENS, 'number-columns-spanned'), '1')))
                if span != (1, 1) and cell.qname == (TABLENS, 'table-cell'):
                    merges.append((rr, c, rr + span[0] - 1, c + span[1] - 1))
                for cc in range(c, min(c + kc, c2 + 1)):
                    if cc < c1 or rr < r1:
                        continue
                    where = '%d,%d' % (rr - r1 + 1, cc - c1 + 1)
                    if cell.qname == (TABLENS, 'covered-table-cell'):
                        continue
                    vt = {'currency': 'float'}.get(ca.get((OFFICENS, 'value-type')), ca.get((OFFICENS, 'value-type')))
                    if not vt:
                        continue
                    value = (ca.get((OFFICENS, 'value')) or ca.get((OFFICENS, 'date-value')) or
                             ca.get((OFFICENS, 'time-value')) or ca.get((OFFICENS, 'boolean-value')) or str(cell))
                    p = dict(default)
                    p.update(resolve(ca.get((TABLENS, 'style-name')) or col_defaults.get(cc) or 'Default', named))
                    font = p.get((STYLENS, 'font-name'))
                    font = faces.get(font, font) if font else p.get((FONS, 'font-family'), '').strip("'\"")
                    underline = p.get((STYLENS, 'text-underline-style'), 'none')
                    if underline != 'none':
                        underline = p.get((STYLENS, 'text-underline-type'), 'single')
                    borders = [p.get((FONS, 'border-' + side), p.get((FONS, 'border'))) for side in
                               ('left', 'right', 'top', 'bottom')]
                    align = {'start': 'left', 'end': 'right', 'left': 'left', 'right': 'right'}.get(
                        p.get((FONS, 'text-align'), ''), p.get((FONS, 'text-align')))
                    valign = p.get((STYLENS, 'vertical-align'), 'automatic')
                    out.append('cell %s %s %s | %s %s %s %s %s %s | fill %s | %s | %s %s wrap %s | %s' % (
                        where, vt, value, font, length_pt(p.get((FONS, 'font-size'))),
                        p.get((FONS, 'font-weight'), 'normal'), p.get((FONS, 'font-style'), 'normal'), underline,
                        p.get((FONS, 'color'), '#000000').lower(),
                        p.get((FONS, 'background-color'), 'transparent').lower(),
                        ' / '.join(width_class(b) for b in borders), align,
                        'bottom' if valign == 'automatic' else valign, p.get((FONS, 'wrap-option'), 'no-wrap'),
                        data.get(p.get('data'), 'none')))
                c += kc
        r += k
        if r > r2:
            break
    # Merged areas that cross the area's edge are cut at it.
    for (a1, b1, a2, b2) in merges:
        t, l, bt, rt = max(a1, r1), max(b1, c1), min(a2, r2), min(b2, c2)
        if t <= bt and l <= rt and (t, l) != (bt, rt):
            out.append('merge %d,%d %d x %d' % (t - r1 + 1, l - c1 + 1, bt - t + 1, rt - l + 1))
    return {' '.join(line.split(' ')[:2]): line for line in out}
)PY";

// Reads the source area and the matching .ods piece with the same Python looks(), then compares
// them key by key.
TEST(OdsLibreOfficeStyles, PiecesShowTheFormatsMergesAndSizesOfTheirRange) {
  if (!HaveOdfpy()) GTEST_SKIP() << "python3-odf is not installed";
  TempDir dir;
  MakePieces(dir, "ods");
  // looks() returns lines keyed by their first two words, such as "cell 2,3", "col 1", "row 4" or
  // "merge 1,1", with positions counted from the area's top-left. That is what lets a source area
  // compare against a piece read from 1,1. The paths are spliced between single quotes, so they
  // must not contain one.
  std::string script = std::string(kOdfLooks) + "import sys\nsource = '" + Fixture("lo_styles.ods") + "'\n";
  for (size_t i = 0; i < std::size(kCuts); ++i) {
    const Cut& c = kCuts[i];
    // For each cut, want is the source area and got is the piece area of the same size. The script
    // prints the count of cell keys in want, then a "  source"/"  piece " pair for every key whose
    // line differs or appears on one side only.
    script += "want = looks(source, " + std::to_string(c.r1) + ", " + std::to_string(c.c1) + ", " +
              std::to_string(c.r2) + ", " + std::to_string(c.c2) + ")\n"
              "got = looks('" + dir / ("piece" + std::to_string(i + 1) + ".ods") + "', 1, 1, " +
              std::to_string(c.r2 - c.r1 + 1) + ", " + std::to_string(c.c2 - c.c1 + 1) + ")\n"
              "print('piece " + std::to_string(i + 1) + "', len([w for w in want if w.startswith('cell')]), 'cells')\n"
              "for k in sorted(set(want) | set(got)):\n"
              "    if want.get(k) != got.get(k):\n"
              "        print('  source', want.get(k))\n"
              "        print('  piece ', got.get(k))\n";
  }
  // All five comparisons run in one Python process, and the checks below read its printed output
  // as plain text.
  const std::string out = RunPython(script, dir);
  // Every piece shows cells, and nothing differs.
  const char* expected_counts[] = {"piece 1 ", "piece 2 ", "piece 3 ", "piece 4 ", "piece 5 "};
  // After "piece i " comes the count of value cells in the source area. It must not read "0 ", so
  // every cut has to show cells and cannot pass by comparing two empty areas.
  for (const char* head : expected_counts) {
    const size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.compare(at + std::strlen(head), 2, "0 "), 0) << out;
  }
  // Any differing key prints a line starting with "  source", so its absence means every key
  // matched in every piece.
  EXPECT_EQ(out.find("  source"), std::string::npos) << out;
  // A Python exception, such as a NameError or KeyError, puts Error in the output and fails the
  // test.
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// The engine reads each .ods piece back with the formats the same range
// has in an xlsx piece (python3-openpyxl reads both as xlsx).
TEST(OdsLibreOfficeStyles, PiecesReadBackAsTheXlsxPiecesOfTheSameRange) {
  // Compares, through openpyxl, what the engine reads back from each .ods piece with the .xlsx
  // piece cut directly from the same range.
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  // Both sets come from the same source and cuts. The .xlsx pieces are the reference.
  MakePieces(dir, "ods");
  MakePieces(dir, "xlsx");
  Application app = Application::Create();
  // Each .ods piece is opened by the engine and saved as backN.xlsx, so openpyxl can read the
  // engine's reading of it.
  for (size_t i = 0; i < std::size(kCuts); ++i) {
    const std::string n = std::to_string(i + 1);
    Workbook piece = app.Workbooks().Open(dir / ("piece" + n + ".ods"));
    piece.SaveAs(dir / ("back" + n + ".xlsx"));
    piece.Close();
  }
  // The script changes into its own directory so that the relative pieceN/backN names resolve.
  // Only keys present in the reference piece are checked, so extra entries in back files pass.
  // Widths are rounded to one decimal, rows of about 15pt are skipped, and empty "" runs are
  // removed from codes before comparing.
  const std::string out = RunPython(R"PY(
import openpyxl, os, sys
os.chdir(os.path.dirname(os.path.abspath(__file__)))
def looks(path):
    ws = openpyxl.load_workbook(path).worksheets[0]
    out = {}
    for c in ws._cells.values():
        if c.value is None and not c.has_style:
            continue
        f, b, a = c.font, c.border, c.alignment
        side = lambda s: s.style if s is not None else None
        fill = c.fill.fgColor.rgb if c.fill.fill_type == 'solid' else None
        # No colour is the default black.
        colour = f.color.rgb if f.color is not None and isinstance(f.color.rgb, str) else 'FF000000'
        # Text runs written as one quoted run or two show the same.
        code = c.number_format.replace('""', '')
        out[c.coordinate] = (c.value, f.name, f.sz, bool(f.b), bool(f.i), f.u, colour, fill,
                             side(b.left), side(b.right), side(b.top), side(b.bottom),
                             a.horizontal, a.vertical, bool(a.wrap_text), code)
    out['merges'] = sorted(str(m) for m in ws.merged_cells.ranges)
    for k, d in ws.column_dimensions.items():
        out['col ' + k] = (round(d.width or 0, 1), bool(d.hidden))
    for k, d in ws.row_dimensions.items():
        # Rows of the default height (15pt for the default Calibri 11) may be left out.
        if d.hidden or (d.height is not None and abs(d.height - 15) > 0.5):
            out['row %d' % k] = (d.height, bool(d.hidden))
    return out
for i in range(1, 6):
    want, got = looks('piece%d.xlsx' % i), looks('back%d.xlsx' % i)
    bad = [(k, v, got.get(k)) for k, v in want.items() if got.get(k) != v]
    print('piece', i, 'checked', len(want), 'bad', len(bad))
    for k, v, g in bad:
        print('  ', k, v, '->', g)
)PY", dir);
  // "checked" is followed by the number of reference keys compared, and it must not read "0 ".
  for (int i = 1; i <= 5; ++i) {
    const std::string head = "piece " + std::to_string(i) + " checked ";
    const size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.compare(at + head.size(), 2, "0 "), 0) << out;
  }
  // A mismatch line starts with print('  ', k, ...), which writes two spaces and a separator
  // space. Three spaces in a row therefore mean some key differed.
  EXPECT_EQ(out.find("   "), std::string::npos) << out;
  // As in the first test, an exception from the Python script shows up as Error in the output.
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

}  // namespace
