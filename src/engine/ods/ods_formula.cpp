// OpenFormula to A1 formula text.
#include "engine/ods/ods_formula.h"

#include <cctype>

#include "engine/formula.h"

namespace cleavora::engine::detail::ods {

namespace {

constexpr size_t kMaxFormulaBytes = 8192;  // what a spreadsheet cell's formula may hold

// A sheet name as an A1 prefix: quoted unless it is plain letters, digits and _.
std::string SheetPrefix(const std::string& sheet) {
  bool plain = !sheet.empty() && !std::isdigit(static_cast<unsigned char>(sheet[0]));
  for (char c : sheet)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && static_cast<unsigned char>(c) < 0x80) plain = false;
  if (plain) return sheet + "!";
  std::string out = "'";
  for (char c : sheet) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'!";
}

// One side of a reference: "$Sheet2.A1", "'my sheet'.A1", ".A1", ".$A$1".
// `sheet` gets the sheet name ("" when none), `cell` the rest.
bool ReadSide(std::string_view s, std::string& sheet, std::string& cell) {
  sheet.clear();
  if (!s.empty() && s[0] == '$') s.remove_prefix(1);  // an anchored sheet is a sheet all the same
  size_t dot;
  if (!s.empty() && s[0] == '\'') {
    size_t i = 1;
    for (;; ++i) {
      if (i >= s.size()) return false;
      if (s[i] == '\'') {
        if (i + 1 < s.size() && s[i + 1] == '\'') {
          sheet += '\'';
          ++i;
          continue;
        }
        break;
      }
      sheet += s[i];
    }
    dot = i + 1;
    if (dot >= s.size() || s[dot] != '.') return false;
  } else {
    dot = s.find('.');
    if (dot == std::string_view::npos) return false;
    sheet = std::string(s.substr(0, dot));
  }
  cell = std::string(s.substr(dot + 1));
  if (cell.empty()) return false;
  for (char c : cell)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '$' && c != '#' && c != '!' && c != '/') return false;
  return true;
}

// The content of "[...]" as an A1 reference.
bool Reference(std::string_view inner, std::string& out) {
  // Split at the ':' outside quotes.
  size_t colon = std::string_view::npos;
  bool quoted = false;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') quoted = !quoted;
    else if (inner[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  std::string sheet1, cell1, sheet2, cell2;
  if (!ReadSide(inner.substr(0, colon), sheet1, cell1)) return false;
  if (colon != std::string_view::npos) {
    if (!ReadSide(inner.substr(colon + 1), sheet2, cell2)) return false;
    if (!sheet2.empty() && sheet2 != sheet1) return false;  // across sheets
  }
  if (!sheet1.empty()) out += SheetPrefix(sheet1);
  out += cell1;
  if (colon != std::string_view::npos) out += ":" + cell2;
  return true;
}

}  // namespace

std::optional<std::string> OpenFormulaToA1(std::string_view f) {
  if (f.substr(0, 3) == "of:") f.remove_prefix(3);
  else if (f.find(':') < f.find('=')) return std::nullopt;  // another namespace's syntax
  if (f.empty() || f[0] != '=' || f.size() > kMaxFormulaBytes) return std::nullopt;
  f.remove_prefix(1);
  std::string out;
  int braces = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (c == '"') {
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= f.size()) return std::nullopt;
        if (f[j] == '"') {
          if (j + 1 < f.size() && f[j + 1] == '"') {
            ++j;
            continue;
          }
          break;
        }
      }
      out.append(f.substr(i, j - i + 1));
      i = j;
    } else if (c == '[') {
      size_t end = f.find(']', i);
      if (end == std::string_view::npos) return std::nullopt;
      if (!Reference(f.substr(i + 1, end - i - 1), out)) return std::nullopt;
      i = end;
    } else if (c == '{') {
      ++braces;
      out += c;
    } else if (c == '}') {
      --braces;
      out += c;
    } else if (c == ';') {
      out += ',';  // between arguments, and between the columns of an array
    } else if (c == '|' && braces) {
      out += ';';
    } else if (c == '\'') {
      return std::nullopt;  // a quoted name outside a reference
    } else {
      out += c;
    }
  }
  auto tokens = TokenizeFormula(out);
  if (!tokens) return std::nullopt;
  for (const FormulaToken& t : *tokens) {
    if (t.kind != FormulaTokenKind::kFunction) continue;
    std::string name(t.text);
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Functions of the producing application alone.
    if (name.rfind("ORG.", 0) == 0 || name.rfind("COM.", 0) == 0) return std::nullopt;
  }
  return out;
}

}  // namespace cleavora::engine::detail::ods
