// Reading a binary workbook (.xlsb: the package of an xlsx with binary record
// parts) into the engine's model, so that it splits as a workbook read from
// XML parts does. The package layer (zip bounds, relationships) is the xlsx
// reader's; the parts are read here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cleavora::engine::detail {
struct Book;
struct Sheet;
struct SheetComments;
class StringPool;
class ZipIn;
}  // namespace cleavora::engine::detail

namespace cleavora::engine::xlsb {

// Reads the package open in `zip`, whose workbook part is `wb_part`
// (xl/workbook.bin), into `book`. Throws engine::Error naming the file.
void ReadXlsb(detail::ZipIn& zip, const std::string& wb_part, detail::Book& book);

// The pieces of the reader, each over the bytes of one part; they throw Damage.
struct SheetRef {
  std::string name, rel_id;
  bool hidden = false;  // hidden or very hidden
};
struct WorkbookInfo {
  std::vector<SheetRef> sheets;  // in tab order
  bool date1904 = false;
  uint32_t active_tab = 0;
};
WorkbookInfo ReadWorkbookPart(std::string_view bytes, const std::string& part);
// Appends the shared strings to `pool` in their order; strings with
// formatting runs keep them, with the run properties of `run_fonts` (by font
// index, as StylesPartToXml answers them).
void ReadSharedStringsPart(std::string_view bytes, const std::string& part, detail::StringPool& pool,
                           const std::vector<std::string>& run_fonts = {});
// The stylesheet (styles.xml) equivalent to styles.bin; cell style i is the
// part's i-th cell XF. `xf_count` answers how many cell XFs it has (0: the
// part gives none, and the default stylesheet stands); `run_fonts`, when
// given, gets each font as the content of a text run's <rPr>.
std::string StylesPartToXml(std::string_view bytes, const std::string& part, uint32_t& xf_count,
                            std::vector<std::string>* run_fonts = nullptr);
// The notes of a comments part (comments1.bin), their text runs with the run
// properties of `run_fonts`; nothing when it holds none.
std::shared_ptr<detail::SheetComments> ReadCommentsPart(std::string_view bytes, const std::string& part,
                                                        const std::vector<std::string>& run_fonts);
// Reads a worksheet part into `sheet`: shared-string indices must be below
// `sst_size` and style indices below `xf_count` (any when it is 0).
void ReadSheetPart(std::string_view bytes, const std::string& part, const std::string& label, size_t sst_size,
                   uint32_t xf_count, detail::Book& book, detail::Sheet& sheet);

}  // namespace cleavora::engine::xlsb
