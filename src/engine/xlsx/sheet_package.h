// What a copy of a whole worksheet carries from its source package beyond
// the model's cells, extras and notes: the sheet's properties (tab colour),
// views (panes, zoom, selection), protection, autofilter, page breaks, its
// drawing with the pictures and charts it shows, its tables, and the defined
// names that read only that sheet. Read again from the source package when
// the copy is made (sheet_package_reader.cpp), and written into the package
// of the workbook that holds the copy (sheet_package_writer.cpp).
//
// Sheet elements are kept as their XML, written again without prefixes; the
// parts the drawing and the tables lead to are kept as bytes with their
// relationships, and take free names in the written package.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
  std::string breaks;       // <rowBreaks> and <colBreaks>
  int32_t drawing = -1;     // the part of the sheet's drawing, or -1
  std::vector<int32_t> tables;  // the parts of its tables
  std::vector<Part> parts;
  std::vector<DefinedName> names;
  std::vector<std::string> table_names;  // display names of the tables, for formulas that read them
};

// The package things of the sheet `sheet_index` (0-based, in the workbook's
// order) of the package `stamp` names, when that file still stands as it did
// when read and that sheet is still `sheet_name` there; answers nothing
// otherwise (and for packages that are not xlsx-like, or sheets without
// anything to carry). Throws Error when the package is damaged.
std::shared_ptr<SheetPackage> ReadSheetPackage(const FileStamp& stamp, uint32_t sheet_index,
                                               const std::string& sheet_name);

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
