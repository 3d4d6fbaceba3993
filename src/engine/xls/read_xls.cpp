// The legacy workbook reader: container, globals, then each sheet.
#include "engine/xls/read_xls.h"

#include "engine/model.h"
#include "engine/xls/globals.h"
#include "engine/xls/ole.h"
#include "engine/xls/sheet_cells.h"
#include "engine/xls/sheet_rows.h"

namespace cleavora::engine::xls {

// Only the container is read here. A compound file without a workbook stream is reported as
// password-protected when it holds an encrypted package, and as damaged otherwise. The stream
// itself goes to ReadXlsStream.
void ReadXls(const std::string& path, detail::Book& book) {
  const std::string file = "'" + path + "'";
  WorkbookStream ws = ReadWorkbookStream(path);
  if (!ws.found) {
    if (ws.encrypted_package) throw Error(file + " is password-protected (encrypted), which this version cannot read");
    throw Error(file + " is damaged or not a workbook: its compound file holds no workbook stream");
  }
  ReadXlsStream(ws.bytes, path, book);
}

// The globals come first: they fill book.strings with the SST, so LABELSST indices match, and they
// give the XFs that cells' styles index. Sheets follow in BOUNDSHEET order. Non-worksheets still
// get a placeholder sheet, so positions keep matching the active tab number. Damage, Encrypted and
// OldFormat all become an Error naming the file.
void ReadXlsStream(std::string_view stream, const std::string& path, detail::Book& book) {
  const std::string file = "'" + path + "'";
  try {
    Globals g;
    ReadGlobals(stream, g, book.strings);
    book.styles = detail::MakeStylesheet(StylesXml(g), "", g.date1904);
    for (const SheetEntry& e : g.sheets) {
      auto sheet = std::make_unique<detail::Sheet>();
      sheet->name = e.name;
      sheet->hidden = e.hidden;
      if (e.kind == SheetKind::Worksheet) ReadSheet(stream, e, g, book, *sheet);
      else sheet->is_chart = true;  // charts, macro sheets and modules hold no cells here
      book.sheets.push_back(std::move(sheet));
    }
    // A workbook with no sheets at all counts as damaged.
    if (book.sheets.empty()) throw Damage{"it holds no sheet"};
    ChooseActiveSheet(book, g.active_tab);
  } catch (const Damage& d) {
    throw Error(file + " is damaged: " + d.what);
  } catch (const Encrypted&) {
    throw Error(file + " is password-protected (encrypted), which this version cannot read");
  } catch (const OldFormat&) {
    throw Error(file + " is a legacy Excel workbook (.xls), which this version cannot read");
  }
}

}  // namespace cleavora::engine::xls
