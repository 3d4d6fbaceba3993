// The same split with SheetJS (the npm xlsx package): every N rows of every
// sheet into a new .ods, values and number formats (SheetJS's free edition
// writes no fonts, fills or borders).
//   node bench/ods/split_sheetjs_ods.js N SOURCE.ods OUTDIR
const path = require("path");
const XLSX = require(path.join(__dirname, "..", "node_modules", "xlsx"));
const [n, src, outdir] = [parseInt(process.argv[2], 10), process.argv[3], process.argv[4]];
const book = XLSX.readFile(src, { cellNF: true });
const base = path.basename(src, path.extname(src));
let count = 0;
for (const name of book.SheetNames) {
  const ws = book.Sheets[name];
  if (!ws["!ref"]) continue;
  const range = XLSX.utils.decode_range(ws["!ref"]);
  for (let start = range.s.r; start <= range.e.r; start += n) {
    const piece = {};
    const end = Math.min(start + n - 1, range.e.r);
    for (let r = start; r <= end; ++r) {
      for (let c = range.s.c; c <= range.e.c; ++c) {
        const cell = ws[XLSX.utils.encode_cell({ r, c })];
        if (cell) piece[XLSX.utils.encode_cell({ r: r - start, c })] = cell;
      }
    }
    piece["!ref"] = XLSX.utils.encode_range({ s: { r: 0, c: range.s.c }, e: { r: end - start, c: range.e.c } });
    const out = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(out, piece, "Sheet1");
    count += 1;
    XLSX.writeFile(out, path.join(outdir, `${base}-${String(count).padStart(4, "0")}.ods`), { bookType: "ods" });
  }
}
