#!/usr/bin/python3
"""Splits every .ods of a folder with cleavora-split under --rows 5,
--columns 3, --cells and --blocks 2,2, and checks each piece against its
source through LibreOffice headless: the source and every piece are converted
to CSV (one file per sheet, cells as shown), and each piece's text must be
that of the range of the source it came from. Run by hand, never in CI:

    /usr/bin/python3 tools/ods_corpus_check.py FOLDER [BUILD_DIR]

Bands start at row 1 and column A of each sheet; blocks go column band by
column band, each band from top to bottom; pieces are numbered across the
sheets of a file. A piece holds its range from A1; a piece of one cell holds
that cell's text. Trailing empty cells and rows do not count (LibreOffice
leaves them out of its CSV), nor do pieces that show nothing. Prints one line per mismatch and a summary.
"""
import csv
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile

CSV_FILTER = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'
MODES = [('rows 5', ['--rows', '5']), ('columns 3', ['--columns', '3']), ('cells', ['--cells']),
         ('blocks 2,2', ['--blocks', '2,2'])]


def limit_memory():
    # A hostile file can make LibreOffice take all the memory there is.
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def soffice_csv(files, outdir, profile, timeout=300):
    """Converts `files` to CSV in `outdir`; answers {file: [sheet grids]} in sheet order
    (no entry for a file LibreOffice could not convert within the limits)."""
    os.makedirs(outdir, exist_ok=True)
    out = {}
    for i in range(0, len(files), 200):
        batch = files[i:i + 200]
        # Its own process group, so that a conversion past the time limit is
        # ended whole (soffice starts soffice.bin below it).
        proc = subprocess.Popen(['soffice', '-env:UserInstallation=file://' + profile, '--headless', '--convert-to',
                                 CSV_FILTER, '--outdir', outdir] + batch, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, start_new_session=True, preexec_fn=limit_memory)
        try:
            stdout, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            continue
        # "Writing sheet NAME -> PATH", in sheet order, after "convert FILE using filter ...".
        current = None
        for line in stdout.splitlines():
            m = re.match(r'convert (.*?)(?: using filter| -> | as a)', line)
            if m:
                current = os.path.abspath(m.group(1))
                out.setdefault(current, [])
                continue
            m = re.match(r'Writing sheet .* -> (.*)$', line)
            if m and current:
                out[current].append(read_grid(m.group(1)))
    return out


def read_grid(path):
    with open(path, newline='', encoding='utf-8', errors='replace') as f:
        return trim([row for row in csv.reader(f)])


def trim(grid):
    rows = [list(r) for r in grid]
    for r in rows:
        while r and r[-1] == '':
            r.pop()
    while rows and not rows[-1]:
        rows.pop()
    return rows


def sub(grid, r1, c1, r2, c2):
    """Rows r1..r2 and columns c1..c2 (1-based, inclusive) of `grid`, trimmed."""
    return trim([row[c1 - 1:c2] for row in grid[r1 - 1:r2]])


def expected_pieces(sheets, mode):
    """Each sheet's ranges in piece order, as (label, grid) lists per sheet;
    a band past what LibreOffice shows is empty and may or may not be a
    piece (the used range of a sheet may hold formatted empty cells)."""
    out = []
    for s, g in enumerate(sheets):
        rows = len(g)
        cols = max((len(r) for r in g), default=0)
        ranges = []
        if mode == 'rows 5':
            for r in range(1, rows + 1, 5):
                ranges.append(('sheet %d rows %d-%d' % (s + 1, r, r + 4), sub(g, r, 1, r + 4, 16384)))
        elif mode == 'columns 3':
            for c in range(1, cols + 1, 3):
                ranges.append(('sheet %d columns %d-%d' % (s + 1, c, c + 2), sub(g, 1, c, 1048576, c + 2)))
        elif mode == 'blocks 2,2':
            for c in range(1, cols + 1, 2):
                for r in range(1, rows + 1, 2):
                    ranges.append(('sheet %d block R%dC%d' % (s + 1, r, c), sub(g, r, c, r + 1, c + 1)))
        else:
            for r, row in enumerate(g, 1):
                for c, v in enumerate(row, 1):
                    if v != '':
                        ranges.append(('sheet %d cell R%dC%d' % (s + 1, r, c), [[v]]))
        out.append(ranges)
    return out


def compare(pieces, sheets, mode):
    """Pieces (grids in order) against the source's sheets: mismatches. Only
    what shows text is compared: a band of formatted empty cells may be a
    piece that shows nothing."""
    want = [(label, g) for ranges in expected_pieces(sheets, mode) for label, g in ranges if g]
    got = [(i + 1, g) for i, g in enumerate(pieces) if g]
    problems = []
    for k in range(max(len(want), len(got))):
        if k >= len(got):
            problems.append('%s: no piece shows it' % want[k][0])
        elif k >= len(want):
            problems.append('piece %d shows %r, no range of the source' % (got[k][0], got[k][1][:3]))
        elif got[k][1] != want[k][1]:
            problems.append('%s: piece %d shows %r, the source %r' % (want[k][0], got[k][0], got[k][1][:3],
                                                                      want[k][1][:3]))
        if problems and len(problems) >= 3:
            problems.append('(further pieces of this split not compared)')
            break
    return problems


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = os.path.abspath(sys.argv[1])
    build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else 'build')
    split = os.path.join(build, 'bin', 'cleavora-split')
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.lower().endswith('.ods'))
    work = tempfile.mkdtemp(prefix='ods-corpus-')
    profile = os.path.join(work, 'profile')
    sources = {}
    for f in files:  # one at a time: a file LibreOffice cannot take stops only itself
        sources.update(soffice_csv([f], os.path.join(work, 'src'), profile, timeout=120))
    checked = pieces_checked = 0
    mismatches = []
    for f in files:
        name = os.path.splitext(os.path.basename(f))[0]
        sheets = sources.get(f)
        for label, args in MODES:
            out = os.path.join(work, name + '-' + label.replace(' ', '').replace(',', 'x'))
            os.makedirs(out)
            run = subprocess.run([split, '-q', '-o', out] + args + [f], capture_output=True, text=True, timeout=600)
            if run.returncode != 0:
                mismatches.append('%s --%s: exit %d: %s' % (name, label, run.returncode, run.stderr.strip()[:300]))
                continue
            made = sorted(os.path.join(out, p) for p in os.listdir(out))
            if not sheets and sheets is not None:
                sheets = []
            if sheets is None:
                mismatches.append('%s: LibreOffice could not convert the source (within 120 s and 4 GiB)' % name)
                break
            converted = soffice_csv(made, os.path.join(out, 'csv'), profile) if made else {}
            grids = []
            for piece in made:
                g = converted.get(piece)
                if not g:
                    mismatches.append('%s --%s: LibreOffice did not convert %s' % (name, label, os.path.basename(piece)))
                    g = [[]]
                grids.append(g[0])
            pieces_checked += len(made)
            for problem in compare(grids, sheets, label):
                mismatches.append('%s --%s: %s' % (name, label, problem))
        checked += 1
    for m in mismatches:
        print(m)
    print('%d files, %d pieces checked, %d mismatches (work folder %s)' % (checked, pieces_checked, len(mismatches),
                                                                          work))
    sys.exit(1 if mismatches else 0)


if __name__ == '__main__':
    main()
