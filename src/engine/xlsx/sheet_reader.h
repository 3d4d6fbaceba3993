// Streams one worksheet part into a Sheet: the rows and cells of <sheetData>
// (each cell's value decoded by DecodeCellValue), columns, merged areas, the
// sheet format, and through SheetExtrasReader what else lies outside
// <sheetData>. Damage found while reading stops the parser with a message
// naming the package and the sheet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/xlsx/extras.h"
#include "engine/xlsx/bounds.h"
#include "engine/xlsx/cell_value.h"
#include "engine/xlsx/package.h"

namespace cleavora::engine::detail {

struct SheetReader : XmlBase {
  // What is read, and into what.
  Sheet* sheet = nullptr;
  Book* book = nullptr;
  size_t sst_size = 0;
  std::string sheet_label;
  BookUse* use = nullptr;    // counts for the whole workbook (none: unbounded)
  RowHook* hook = nullptr;   // told of each row (a tall sheet's two passes)
  SheetExtrasReader extras;  // what lies outside <sheetData>

  // Where in the part the reader is.
  int depth = 0, sheet_data_depth = -1, c_depth = 0;
  std::string root_prefix;
  bool in_sheet_data = false, in_row = false, in_c = false, in_is = false;
  enum Capture : uint8_t { kNone, kV, kF } capture = kNone;

  // The rows so far and the row being read.
  bool rows_sorted = true;
  int32_t row_num = 0, col_num = 0;
  Row row;
  std::vector<Cell> scratch;  // its cells
  bool cells_sorted = true;

  // The cell being read.
  Cell cell;
  CellContent content;
  std::string f;
  bool has_f = false, formula_data_table = false;
  Formula formula;

  // What the two-half read (sheet_halves.h) needs of a reader. The second
  // half's reader adds strings to a pool of its own and marks their indices
  // with string_base; both readers note where they are in the part (`track`).
  struct Halves {
    uint32_t string_base = 0;
    bool track = false, second_half = false;
    bool rows_seen = false;
    int32_t first_row = 0;
    uint64_t sheet_data_head_end = 0;         // just past the <sheetData> start tag
    uint64_t last_row_end = 0;                // just past the last </row> of sheetData
    uint64_t sheet_data_end_at = UINT64_MAX;  // at the </sheetData> end tag
  } half;

  // What the fast row read (sheet_rows.h) needs of a reader: expat is
  // suspended at the <sheetData> start tag, the rows go to another parser
  // (which then says where in the part it is), and the rest of the part to
  // a second expat parser that has not seen the rows.
  struct Rows {
    bool suspend_at_sheet_data = false;
    const uint64_t* at = nullptr;  // while the other parser reads
    uint64_t skipped = 0;          // bytes of rows the second expat parser did not see
  } rows;
  // Where in the part the reader is: the byte index of the event.
  uint64_t Where() const;

  // Sorts rows and columns once the part is read.
  void Finish();

  // The expat handlers (SetSheetHandlers installs them).
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL End(void* u, const XML_Char* name);
  static void XMLCALL Chars(void* u, const XML_Char* s, int len);

 private:
  bool Main(const XML_Char* name, std::string_view local) const { return IsMain(name, local, root_prefix); }
  uint64_t EventEnd() const;
  // Stops with "'path' is damaged: `what` in the sheet 'label'".
  void StopDamaged(std::string_view what);

  void StartInCell(const XML_Char* name, std::string_view local, const XML_Char** atts);
  void StartInSheetData(const XML_Char* name, std::string_view local, const XML_Char** atts);
  void StartOutside(const XML_Char* name, std::string_view local, const XML_Char** atts);
  void EndInCell(std::string_view local, int depth);
  void EndInSheetData(std::string_view local, int depth);

  void StartRow(const XML_Char** atts);
  bool ReadRowNumber(const char* r_attr, int64_t& r);
  void EndRow();
  void StartCell(const XML_Char** atts);
  void EndCell();
  void StartFormula(const XML_Char** atts);
  void ReadCol(const XML_Char** atts);
  void ReadMergeCell(const XML_Char** atts);
  void ReadDimension(const XML_Char** atts);
  void ReadSheetFormatPr(const XML_Char** atts);
  void MergeUnsortedRows();
  void TidyColumns();
};

void SetSheetHandlers(XML_Parser p);

}  // namespace cleavora::engine::detail
