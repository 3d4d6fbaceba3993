// What a sheet part holds beyond the model's cells, extras and notes, and
// what a copy of the whole worksheet carries from its source package: the
// sheet's properties (tab colour), views (panes, zoom, selection),
// protection, autofilter, page breaks, its drawing with the pictures and
// charts it shows, its tables, and the defined names that read only that
// sheet.
//
// The sheet's own elements are kept while the sheet part is read, as their
// XML written again without prefixes (SheetPackageCapture, fed by the extras
// reader), with the relationship ids of its drawing and tables. The parts
// those lead to and the defined names are read from the source package when
// a copy is made (CarrySheetPackage, sheet_package_reader.cpp): kept as bytes
// with their relationships, they take free names in the package of the
// workbook that holds the copy (sheet_package_writer.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model.h"

namespace cleavora::engine::detail {

struct SheetPackage {
  // A part of the source package and the relationships it holds.
  struct Part {
    struct Link {
      std::string id, type;
      std::string target;  // an external target; "" when `part` names a carried part
      int32_t part = -1;   // index into parts, or -1 for an external target
    };
    std::string name;  // in the source package, e.g. "xl/drawings/drawing1.xml"
    std::string content_type;
    std::string bytes;
    std::vector<Link> links;
  };
  struct DefinedName {
    std::string name;
    std::string attrs;    // other attributes (hidden, comment, ...), escaped, each with a leading blank
    std::string formula;  // as written, unescaped
    bool local = false;   // scoped to the sheet
  };

  std::string sheet_pr;     // <sheetPr> whole, or ""
  std::string views;        // <sheetViews> whole, or "": no sheetView carries tabSelected
  std::string protection;   // <sheetProtection> and <protectedRanges>
  std::string auto_filter;  // <autoFilter> and <sortState>
  std::string breaks;       // <rowBreaks>, <colBreaks>, <cellWatches> and <ignoredErrors>
  // In the sheet as read: the relationship ids of its drawing and tables.
  std::string drawing_rid;
  std::vector<std::string> table_rids;
  int32_t drawing = -1;     // the part of the sheet's drawing, or -1
  std::vector<int32_t> tables;  // the parts of its tables
  std::vector<Part> parts;
  std::vector<DefinedName> names;
  std::vector<std::string> table_names;  // display names of the tables, for formulas that read them
};

// Keeps the elements above of a sheet part while it is read: the extras
// reader hands over every element outside <sheetData>.
class SheetPackageCapture {
 public:
  // An element at `depth` (2 for the root's children) of the root's
  // namespace or not (`main`); answers whether it or its content is kept,
  // and so whether the rest of it comes here.
  bool Start(std::string_view local, const char** atts, int depth, bool main);
  void End(std::string_view local, int depth);
  void Chars(const char* s, int len);
  // What was kept, or nothing.
  std::shared_ptr<SheetPackage> Take();

 private:
  SheetPackage& P();
  void Close();
  std::shared_ptr<SheetPackage> pkg_;
  std::string* target_ = nullptr;  // the element being kept
  bool tables_ = false;            // inside <tableParts>
  bool pending_ = false;           // a start tag written up to its '>'
  int skip_depth_ = 0;             // inside an element of another namespace, from this depth
};

// What a copy of the sheet `sheet_index` (0-based, in the workbook's order)
// named `sheet_name` carries: the elements `kept` while it was read, and,
// when `stamp` names the package it was read from and that file still stands
// as it did then, the parts its drawing and tables lead to and the defined
// names that go with it. Answers nothing when there is nothing to carry.
// Throws Error when the package is damaged.
std::shared_ptr<SheetPackage> CarrySheetPackage(const SheetPackage* kept, const FileStamp* stamp,
                                                uint32_t sheet_index, const std::string& sheet_name);

// In the written package.
// The sheet's <sheetPr>, its <sheetViews> (`selected`: its tab is selected),
// what lies between <sheetData> and <mergeCells>, the breaks after
// <headerFooter>, the <drawing> and the <tableParts> (relationship ids from
// rId<first_rel> on, the drawing first).
void AppendCarriedSheetPr(std::string& out, const Sheet& sheet);
bool AppendCarriedViews(std::string& out, const Sheet& sheet, bool selected);
void AppendCarriedAfterData(std::string& out, const Sheet& sheet);
void AppendCarriedBreaks(std::string& out, const Sheet& sheet);
void AppendCarriedDrawing(std::string& out, const Sheet& sheet, int64_t first_rel);
void AppendCarriedTables(std::string& out, const Sheet& sheet, int64_t first_rel);
// The first relationship id a sheet's carried parts take: after its links and notes.
int64_t CarriedFirstRel(const Sheet& sheet);

// The carried parts of every written sheet, named afresh in the package.
class CarriedParts {
 public:
  // `sheets` are the written sheets in order; `taken` the names of the
  // package's other parts.
  CarriedParts(const std::vector<const Sheet*>& sheets, const std::vector<std::string>& taken);
  // <Override> elements for [Content_Types].xml.
  std::string ContentTypes() const;
  // The <Relationship> elements the sheet `i` adds to its relationships part.
  std::string SheetRelationships(size_t i) const;
  // <definedNames> of the written workbook, or "".
  std::string DefinedNames() const;
  // (name, bytes) of every carried part and of the relationships parts they need.
  std::vector<std::pair<std::string, std::string>> Parts() const;
  bool Any() const { return any_; }

 private:
  struct Placed {
    const SheetPackage* pkg;
    std::vector<std::string> names;  // new name of each part
  };
  std::vector<const Sheet*> sheets_;
  std::vector<Placed> placed_;  // by written sheet
  bool any_ = false;
};

}  // namespace cleavora::engine::detail
