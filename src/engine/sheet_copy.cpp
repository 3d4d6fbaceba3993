// A worksheet copied whole into a new workbook: strings carried into the new
// pool, formulas kept where they read only the sheet and what goes with it,
// extras and notes copied.
#include "engine/sheet_copy.h"

#include <memory>
#include <unordered_map>
#include <utility>

#include "engine/calc/calc.h"
#include "engine/comments.h"
#include "engine/formula.h"
#include "engine/sheet_extras.h"

namespace cleavora::engine::detail {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool AnyNoCase(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& s : list)
    if (SameNoCase(s, name)) return true;
  return false;
}

// Whether a reference prefix ("Sheet1!", "'My Sheet'!") names exactly the
// sheet `sheet_name`; a range of sheets or another workbook never does.
bool PrefixIsSheet(std::string_view prefix, const std::string& sheet_name) {
  if (prefix.empty() || prefix.back() != '!') return false;
  prefix.remove_suffix(1);
  std::string name;
  if (prefix.size() >= 2 && prefix.front() == '\'' && prefix.back() == '\'') {
    for (size_t i = 1; i + 1 < prefix.size(); ++i) {
      name.push_back(prefix[i]);
      if (prefix[i] == '\'' && i + 2 < prefix.size() && prefix[i + 1] == '\'') ++i;
    }
  } else {
    if (prefix.find(':') != std::string_view::npos) return false;
    name = std::string(prefix);
  }
  if (!name.empty() && name.front() == '[') return false;
  return SameNoCase(name, sheet_name);
}

}  // namespace

bool FormulaReadsOnlySheet(std::string_view formula, const std::string& sheet_name, const CarriedNames& carried) {
  std::optional<std::vector<FormulaToken>> tokens = TokenizeFormula(formula);
  if (!tokens) return false;
  for (const FormulaToken& t : *tokens) {
    const bool own_prefix = t.prefix.empty() || PrefixIsSheet(t.prefix, sheet_name);
    switch (t.kind) {
      case FormulaTokenKind::kReference:
        if (!own_prefix) return false;
        break;
      case FormulaTokenKind::kName: {
        std::string_view name = t.text.substr(t.prefix.size());
        if (t.prefix.empty() && name.size() >= 6 && SameNoCase(name.substr(0, 6), "_xlpm.")) break;
        if (!own_prefix || !AnyNoCase(carried.names, name)) return false;
        break;
      }
      case FormulaTokenKind::kTable: {
        std::string_view body = t.text.substr(t.prefix.size());
        std::string_view table = body.substr(0, body.find('['));
        // "[@Col]" names no table: it reads the table the cell stands in.
        if (!own_prefix || (table.empty() ? carried.tables.empty() : !AnyNoCase(carried.tables, table)))
          return false;
        break;
      }
      case FormulaTokenKind::kFunction:
        if (t.text.size() >= 7 && SameNoCase(t.text.substr(0, 7), "_xludf.")) return false;
        if (!t.prefix.empty()) return false;
        break;
      case FormulaTokenKind::kError:
        // The same error whatever sheet it names, but the name of a sheet
        // the new workbook lacks does not read.
        if (!own_prefix) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<UncomputedCell> CopySheetToNewBook(Book& src, const Sheet& ss, Book& dst, const CarriedNames& carried) {
  const uint32_t source_index = SheetIndexOf(src, ss);
  std::optional<UncomputedCell> uncomputed;
  // The value of a formula cell whose cached value cannot be trusted.
  auto put_computed = [&](int32_t r, Cell& c, bool report) {
    const CalcResult& res = ComputedValue(src, source_index, r, c.col);
    if (!res.computed) {
      c.type = CellType::Blank;
      c.number = 0;
      if (report && !uncomputed) uncomputed = UncomputedCell{r, c.col, res.reason};
      return;
    }
    StoreCellResult(res.value, c, dst.strings);
  };
  auto sheet = std::make_unique<Sheet>();
  Sheet& ds = *sheet;
  ds.name = ss.name;
  ds.cols = ss.cols;
  ds.merges = ss.merges;
  ds.format_pr = ss.format_pr;

  // Formulas: a shared group stands or falls with its master, whose text
  // reads the same sheets and names as every child's.
  auto keeps = [&](const Formula& f) {
    std::string_view text = f.text;
    if (f.kind == FormulaKind::SharedChild) {
      auto m = ss.shared_masters.find(f.shared_index);
      if (m == ss.shared_masters.end()) return false;
      auto mf = ss.formulas.find(CellKey(m->second.first, m->second.second));
      if (mf == ss.formulas.end()) return false;
      text = mf->second.text;
    }
    return !text.empty() && FormulaReadsOnlySheet(text, ss.name, carried);
  };
  for (const auto& [key, f] : ss.formulas)
    if (keeps(f)) ds.formulas.emplace(key, f);
  for (const auto& [index, at] : ss.shared_masters)
    if (ds.formulas.count(CellKey(at.first, at.second))) ds.shared_masters.emplace(index, at);

  std::unordered_map<uint32_t, uint32_t> string_map;  // source pool index -> the new one's
  ds.rows.reserve(ss.rows.size());
  for (const Row& sr : ss.rows) {
    Row nr = sr;
    for (Cell& c : nr.cells) {
      const bool untrusted = CachedValueUntrusted(src, c);
      if (c.type == CellType::String || c.type == CellType::Error || c.type == CellType::Field) {
        auto [m, inserted] = string_map.try_emplace(c.index, 0);
        if (inserted) m->second = dst.strings.Add(src.strings.Text(c.index), src.strings.Rich(c.index));
        c.index = m->second;
      }
      if (!(c.flags & kCellHasFormula)) continue;
      const bool kept = ds.formulas.count(CellKey(sr.r, c.col)) != 0;
      if (!kept) c.flags &= static_cast<uint8_t>(~kCellHasFormula);  // the cached value stands alone
      // A kept formula computes its value again in the new workbook: only a
      // value that stands alone is reported when it cannot be computed.
      if (untrusted) put_computed(sr.r, c, !kept);
    }
    ds.rows.push_back(std::move(nr));
  }

  if (ss.extras) {
    // Kept whole where they read only this sheet; a rule or validation that
    // reads another sheet would read nothing in the new workbook.
    auto ex = std::make_shared<SheetExtras>(*ss.extras);
    auto reads_only = [&](const std::vector<std::string>& formulas) {
      for (const std::string& f : formulas)
        if (!FormulaReadsOnlySheet(f, ss.name, carried)) return false;
      return true;
    };
    for (auto& cf : ex->cond_formats)
      std::erase_if(cf.rules, [&](const SheetExtras::Rule& r) { return !reads_only(r.body.formulas); });
    std::erase_if(ex->cond_formats, [](const SheetExtras::CondFormat& cf) { return cf.rules.empty(); });
    std::erase_if(ex->validations, [&](const SheetExtras::Validation& v) { return !reads_only(v.body.formulas); });
    // A link to a place in another sheet has nowhere to go.
    std::erase_if(ex->links, [&](const SheetExtras::Link& l) {
      if (!l.target.empty() || l.location.empty()) return false;
      size_t bang = l.location.rfind('!');
      return bang != std::string::npos && !PrefixIsSheet(std::string_view(l.location).substr(0, bang + 1), ss.name);
    });
    if (!ex->Empty()) ds.extras = std::move(ex);
  }
  if (HasComments(ss)) ds.comments = std::make_shared<SheetComments>(*ss.comments);

  dst.styles = src.styles;
  dst.entered_styles = src.entered_styles;  // their styles are in the shared stylesheet
  dst.dialect = src.dialect;
  dst.sheets.clear();
  dst.sheets.push_back(std::move(sheet));
  dst.active_sheet = 0;
  dst.fresh = false;
  return uncomputed;
}

}  // namespace cleavora::engine::detail
