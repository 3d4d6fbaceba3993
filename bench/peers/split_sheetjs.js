#!/usr/bin/env node
// The same splits done with SheetJS (npm "xlsx"), as a script author would
// write them: the sheet as an array of rows, each piece a new workbook.
//   split_sheetjs.js rows N SOURCE OUTDIR
//   split_sheetjs.js cells SOURCE OUTDIR
"use strict";
const path = require("path");
const XLSX = require("xlsx");

function piecePath(source, outdir, counter) {
  const ext = path.extname(source);
  const base = path.basename(source, ext);
  return path.join(outdir, `${base}-${String(counter).padStart(4, "0")}${ext}`);
}

function save(rows, source, outdir, counter) {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), "Sheet1");
  XLSX.writeFile(book, piecePath(source, outdir, counter));
  return counter + 1;
}

function splitRows(n, source, outdir) {
  const book = XLSX.readFile(source);
  let counter = 1;
  for (const name of book.SheetNames) {
    const rows = XLSX.utils.sheet_to_json(book.Sheets[name], { header: 1, raw: true, blankrows: true });
    for (let r = 0; r < rows.length; r += n) counter = save(rows.slice(r, r + n), source, outdir, counter);
  }
}

function splitCells(source, outdir) {
  const book = XLSX.readFile(source);
  let counter = 1;
  for (const name of book.SheetNames) {
    const rows = XLSX.utils.sheet_to_json(book.Sheets[name], { header: 1, raw: false, blankrows: true });
    for (const row of rows) {
      for (const text of row) {
        if (text === undefined || text === "") continue;
        counter = save([[text]], source, outdir, counter);
      }
    }
  }
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === "rows") splitRows(Number(rest[0]), rest[1], rest[2]);
else splitCells(rest[0], rest[1]);
