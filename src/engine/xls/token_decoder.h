// What decoding formula tokens into A1 text has in common for BIFF records
// and binary workbook parts: both token sets number their tokens alike, so the
// operand stack, the operators, the constants, the attributes and the calls of
// built-in functions are read here once. A format's decoder derives from
// TokenDecoder<Itself> and supplies what differs between the two:
//   static constexpr bool kHighTokens      token bytes 0x80 and up read by their low bits
//   bool String(std::string& text)         a string constant's text, after its token byte
//   bool Cell(std::string& out, bool rel)  a cell reference (rel: relative to the cell)
//   bool Area(std::string& out, bool rel)  an area reference
//   bool FunctionIndex(uint16_t word, uint16_t& index)  the number in a variable call's word
//   size_t RefSize() const, AreaSize() const            bytes of a cell / area reference
// Every read is bounded by the token stream: a stream cut short answers nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/xls/biff.h"
#include "engine/xls/formula_tokens.h"
#include "engine/xlsx/xml_writer.h"

namespace cleavora::engine::xls {

template <class Format>
struct TokenDecoder {
  explicit TokenDecoder(std::string_view tokens) : t(tokens) {}

  std::string_view t;
  size_t pos = 0;
  std::vector<std::string> stack;

  bool Has(size_t n) const { return n <= t.size() - pos; }
  uint16_t Take16() {
    uint16_t v = U16(t.data() + pos);
    pos += 2;
    return v;
  }

  bool Binary(const char* op) {
    if (stack.size() < 2) return false;
    std::string b = std::move(stack.back());
    stack.pop_back();
    stack.back() += op;
    stack.back() += b;
    return true;
  }

  bool Call(const char* name, size_t n) {
    if (stack.size() < n) return false;
    std::string s = name;
    s.push_back('(');
    for (size_t i = stack.size() - n; i < stack.size(); ++i) {
      if (i > stack.size() - n) s.push_back(',');
      s += stack[i];
    }
    s.push_back(')');
    stack.resize(stack.size() - n);
    stack.push_back(std::move(s));
    return true;
  }

  // The formula text; nothing when a token is unknown or the stream does not
  // leave exactly one operand.
  std::optional<std::string> Run() {
    Format& f = static_cast<Format&>(*this);
    while (pos < t.size()) {
      uint8_t ptg = static_cast<uint8_t>(t[pos++]);
      uint8_t base = ptg >= 0x20 ? static_cast<uint8_t>((ptg & 0x1F) | 0x20) : ptg;
      if (!Format::kHighTokens && ptg >= 0x80) return std::nullopt;
      static const char* const kBinary[] = {"+", "-", "*", "/", "^", "&", "<", "<=", "=", ">=", ">", "<>", " ", ",", ":"};
      if (ptg >= 0x03 && ptg <= 0x11) {
        if (!Binary(kBinary[ptg - 0x03])) return std::nullopt;
        continue;
      }
      std::string ref;
      switch (base) {
        case 0x12: case 0x13:
          if (stack.empty()) return std::nullopt;
          stack.back().insert(0, ptg == 0x12 ? "+" : "-");
          break;
        case 0x14:
          if (stack.empty()) return std::nullopt;
          stack.back() += "%";
          break;
        case 0x15:
          if (stack.empty()) return std::nullopt;
          stack.back() = "(" + stack.back() + ")";
          break;
        case 0x16: stack.emplace_back(); break;
        case 0x17: {
          std::string text;
          if (!f.String(text)) return std::nullopt;
          std::string q = "\"";
          for (char ch : text) {
            if (ch == '"') q += "\"\"";
            else q.push_back(ch);
          }
          stack.push_back(q + "\"");
          break;
        }
        case 0x19: {  // attributes: control flow and spacing, except SUM of one argument
          if (!Has(3)) return std::nullopt;
          uint8_t kind = static_cast<uint8_t>(t[pos++]);
          uint16_t data = Take16();
          if (kind & 0x04) {  // CHOOSE's jump table
            size_t skip = (static_cast<size_t>(data) + 1) * 2;
            if (!Has(skip)) return std::nullopt;
            pos += skip;
          }
          if (kind & 0x10) {
            if (!Call("SUM", 1)) return std::nullopt;
          }
          break;
        }
        case 0x1C: {
          if (!Has(1)) return std::nullopt;
          const char* e = ErrorCodeLiteral(static_cast<uint8_t>(t[pos++]));
          if (!e) return std::nullopt;
          stack.emplace_back(e);
          break;
        }
        case 0x1D:
          if (!Has(1)) return std::nullopt;
          stack.emplace_back(t[pos++] ? "TRUE" : "FALSE");
          break;
        case 0x1E:
          if (!Has(2)) return std::nullopt;
          stack.push_back(std::to_string(Take16()));
          break;
        case 0x1F: {
          if (!Has(8)) return std::nullopt;
          double d = F64(t.data() + pos);
          pos += 8;
          if (!std::isfinite(d)) return std::nullopt;
          std::string s;
          detail::AppendDouble(s, d);
          stack.push_back(std::move(s));
          break;
        }
        case 0x21: case 0x22: {
          size_t n;
          uint16_t index;
          if (base == 0x21) {
            if (!Has(2)) return std::nullopt;
            index = Take16();
            FunctionInfo fn = BuiltinFunction(index);
            if (!fn.name || fn.args < 0) return std::nullopt;
            n = static_cast<size_t>(fn.args);
          } else {
            if (!Has(3)) return std::nullopt;
            n = static_cast<uint8_t>(t[pos++]) & 0x7F;
            if (!f.FunctionIndex(Take16(), index)) return std::nullopt;
          }
          FunctionInfo fn = BuiltinFunction(index);
          if (!fn.name) return std::nullopt;
          if (!Call(fn.name, n)) return std::nullopt;
          break;
        }
        case 0x24: case 0x2C:
          if (!f.Cell(ref, base == 0x2C)) return std::nullopt;
          stack.push_back(ref);
          break;
        case 0x25: case 0x2D:
          if (!f.Area(ref, base == 0x2D)) return std::nullopt;
          stack.push_back(ref);
          break;
        case 0x26: case 0x27: case 0x28:  // the subexpression that follows gives the value
          if (!Has(6)) return std::nullopt;
          pos += 6;
          break;
        case 0x29:
          if (!Has(2)) return std::nullopt;
          pos += 2;
          break;
        case 0x2A: case 0x2B: {  // a reference that no longer points anywhere
          size_t size = base == 0x2A ? f.RefSize() : f.AreaSize();
          if (!Has(size)) return std::nullopt;
          pos += size;
          stack.emplace_back("#REF!");
          break;
        }
        default:
          return std::nullopt;  // names, other sheets, arrays, tables, and what is unknown
      }
      if (stack.size() > 10000) return std::nullopt;
    }
    if (stack.size() != 1 || stack.back().empty()) return std::nullopt;
    return std::move(stack.back());
  }
};

}  // namespace cleavora::engine::xls
