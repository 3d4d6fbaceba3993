// The styles of an OpenDocument spreadsheet: cell styles (automatic ones of
// content.xml, common ones of styles.xml, with their parents), data styles
// turned into number format codes, and column, row and table styles. The cell
// formats in use become an xlsx stylesheet, so that the rest of the engine
// sees the same model as for an xlsx source.
#pragma once

#include <expat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ods/ods_xml.h"

namespace cleavora::engine::detail {
struct Stylesheet;
}

namespace cleavora::engine::detail::ods {

struct DataStyle {
  enum class Kind : uint8_t { Number, Percentage, Currency, Date, Time, Boolean, Text };
  Kind kind = Kind::Number;
  std::string body;   // the code of its own section
  std::string color;  // "[Red]" and the like, or ""
  bool general = false;  // a number without fixed decimals: shown as General
  std::vector<std::pair<std::string, std::string>> maps;  // condition, data style name
};

// What a cell style sets; unset fields come from its parent.
struct CellProps {
  std::optional<std::string> font_name, color, background;
  std::optional<double> size_pt;
  std::optional<bool> bold, italic, underline, strike, wrap, shrink;
  std::optional<bool> double_underline;
  std::optional<std::string> border[4];  // left, right, top, bottom: "0.74pt solid #000000"
  std::optional<std::string> halign, valign;
  std::optional<int> rotation;
};

struct CellStyle {
  std::string parent;
  std::string data_style;
  bool has_data_style = false;
  CellProps props;
};

struct ColumnStyle {
  double width_pt = 0;
  bool has_width = false;
};

struct RowStyle {
  double height_pt = 0;
  bool has_height = false;
  bool optimal = false;  // the height follows the content
};

// `faces` maps the document's font face names (style:font-name) to their
// font families.
void ReadCellProps(std::string_view element, const XML_Char** atts, CellProps& props,
                   const std::unordered_map<std::string, std::string>* faces = nullptr);

// How a cell's value type chooses a format when its style has no data style.
enum class Fallback : uint8_t { None, Date, DateTime, Time, Percentage };

class Styles {
 public:
  // Style definitions from either part. `automatic` is true inside
  // office:automatic-styles, false inside office:styles. Start answers false
  // for elements outside a style definition (and takes nothing).
  bool Start(const QName& q, const XML_Char** atts, bool automatic);
  void End(const QName& q);
  void Chars(std::string_view s);
  bool Inside() const { return depth_ > 0; }
  // A style:font-face of office:font-face-decls, which names a font family.
  void FontFace(const XML_Char** atts);

  // The number format code of a data style, sections and conditions included.
  std::string CodeOf(const std::string& data_style) const;
  // The code a cell style shows its values with ("General" when it has none).
  std::string CellCode(std::string_view cell_style) const;
  // Everything a cell style sets, its parents' settings included.
  CellProps Resolve(std::string_view cell_style) const;
  // The index in the stylesheet of a cell style with a value type's fallback.
  uint32_t Xf(std::string_view cell_style, Fallback fallback = Fallback::None);
  // The stylesheet of the formats handed out by Xf.
  std::shared_ptr<Stylesheet> MakeSheet(bool date1904);

  // The character properties of a text style (of text:span), or nullptr.
  const CellProps* TextStyle(std::string_view name) const;
  // The <rPr> of a run of rich text with these properties ("" for none).
  static std::string RunProperties(const CellProps& props);

  const ColumnStyle* Column(std::string_view name) const;
  const RowStyle* Row(std::string_view name) const;
  // A table style with table:display="false".
  bool TableHidden(std::string_view name) const;

 private:
  const CellStyle* FindCell(std::string_view name, bool automatic_first) const;
  std::string SectionOf(const DataStyle& d) const;

  std::unordered_map<std::string, CellStyle> auto_cells_, common_cells_;
  std::unordered_map<std::string, DataStyle> data_;
  std::unordered_map<std::string, ColumnStyle> columns_;
  std::unordered_map<std::string, RowStyle> rows_;
  std::unordered_map<std::string, bool> tables_hidden_;
  std::unordered_map<std::string, CellProps> text_styles_;
  std::unordered_map<std::string, std::string> faces_;

  // The definition being read.
  int depth_ = 0;
  enum class What : uint8_t { None, Cell, Data, Column, Row, Table, Text } what_ = What::None;
  std::string name_;
  bool automatic_ = false;
  CellStyle cell_;
  DataStyle data_style_;
  ColumnStyle column_;
  RowStyle row_;
  bool table_hidden_ = false;
  std::string text_;       // number:text or number:currency-symbol being read
  bool in_text_ = false;
  bool in_symbol_ = false;
  bool time_elapsed_ = false;  // time style without truncation: hours run past 24

  // Formats handed out, each as its number format code and the xlsx
  // elements of its font, fill, border and alignment (deduplicated), and the
  // index of each (cell style, fallback).
  struct Xlsx {
    std::string code;
    uint32_t font = 0, fill = 0, border = 0;
    std::string alignment;  // the <alignment> element, or ""
  };
  uint32_t Intern(std::vector<std::string>& list, std::unordered_map<std::string, uint32_t>& index, std::string xml);
  std::vector<Xlsx> xfs_;
  std::unordered_map<std::string, uint32_t> xf_of_key_;
  std::vector<std::string> fonts_, fills_{"<fill><patternFill patternType=\"none\"/></fill>",
                                          "<fill><patternFill patternType=\"gray125\"/></fill>"},
      borders_;
  std::unordered_map<std::string, uint32_t> font_index_, fill_index_, border_index_;
  std::unordered_map<std::string, uint32_t> xf_of_style_;
  CellProps default_props_;  // style:default-style of the cells
  std::string language_, country_;  // named by that default style
};

}  // namespace cleavora::engine::detail::ods
