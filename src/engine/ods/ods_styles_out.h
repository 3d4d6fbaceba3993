// The cell formats of a workbook written as OpenDocument automatic styles:
// each engine cell style in use becomes a table-cell style (font, colour,
// fill, borders, alignment, wrap) with a data style made from its number
// format code. A code that cannot be expressed as a data style leaves the
// cell style without one (the standard number format).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cleavora::engine::detail {
struct Stylesheet;
}

namespace cleavora::engine::detail::ods {

// How a cell's number is stored: the value type its format asks for.
enum class ValueKind : uint8_t { Float, Percentage, Currency, Date, Time };

// The value type a number format code gives numbers.
ValueKind KindOfCode(const std::string& code);

// The data style element (number:number-style and the like) named `name`
// for a format code; "" when the code is General or cannot be expressed.
std::string DataStyleXml(const std::string& code, const std::string& name);

class CellStylesOut {
 public:
  explicit CellStylesOut(const Stylesheet& styles);
  ~CellStylesOut();
  // The name of the automatic style of engine cell style `style` ("" for the
  // plain default style), made on first use. For a `boolean` cell of a
  // document with a language, a General style shows TRUE/FALSE in that
  // language (as the source did), which takes a style of its own.
  const std::string& Name(uint32_t style, bool boolean = false);
  ValueKind Kind(uint32_t style);
  // The automatic styles handed out so far.
  const std::string& Xml() const { return xml_; }
  // The text properties of the default font, for the default cell style.
  std::string DefaultTextProperties() const;
  // The name of the automatic text style of a rich text run's properties
  // (the XML of its <rPr>), "" when it sets none; made on first use, its
  // definition added to Xml().
  const std::string& RunStyle(std::string_view rpr_xml);

 private:
  struct Parsed;
  const Stylesheet& styles_;
  std::unique_ptr<Parsed> parsed_;
  std::unordered_map<uint64_t, std::string> names_;  // by style * 2 + boolean
  std::unordered_map<uint32_t, ValueKind> kinds_;
  std::unordered_map<std::string, std::string> data_names_;  // code -> data style name
  std::unordered_map<std::string, std::string> by_props_;    // properties -> style name
  std::unordered_map<std::string, std::string> run_styles_;  // <rPr> XML -> text style name
  std::string xml_;
};

}  // namespace cleavora::engine::detail::ods
