// Notes moved with the cells a copy takes.
#include "engine/comments.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace cleavora::engine::detail {

void CopyComments(const SheetComments* src, const Rect& area, int32_t dr, int32_t dc,
                  std::shared_ptr<SheetComments>& dst) {
  // The source's notes first: the destination may be the source.
  std::vector<SheetComments::Note> moved;
  std::vector<std::string> names;
  if (src) {
    auto first = std::lower_bound(src->notes.begin(), src->notes.end(), area.r1,
                                  [](const SheetComments::Note& n, int32_t r) { return n.row < r; });
    for (auto it = first; it != src->notes.end() && it->row <= area.r2; ++it) {
      if (it->col < area.c1 || it->col > area.c2) continue;
      SheetComments::Note n = *it;
      n.row += dr;
      n.col += dc;
      if (n.has_anchor) {  // the box moves with its cell, or goes beside it when it would leave the sheet
        int32_t* a = n.anchor;
        a[0] += dc;
        a[4] += dc;
        a[2] += dr;
        a[6] += dr;
        if (a[0] < 0 || a[4] >= kMaxColumns || a[2] < 0 || a[6] >= kMaxRows) n.has_anchor = false;
      }
      moved.push_back(std::move(n));
      names.push_back(src->authors[it->author]);
    }
  }
  if (dst) {
    const Rect darea{area.r1 + dr, area.c1 + dc, area.r2 + dr, area.c2 + dc};
    auto& notes = dst->notes;
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [&](const SheetComments::Note& n) {
                                 return n.row >= darea.r1 && n.row <= darea.r2 && n.col >= darea.c1 &&
                                        n.col <= darea.c2;
                               }),
                notes.end());
  }
  if (moved.empty()) return;
  if (!dst) dst = std::make_shared<SheetComments>();
  std::unordered_map<std::string, uint32_t> ids;
  for (uint32_t i = 0; i < dst->authors.size(); ++i) ids.try_emplace(dst->authors[i], i);
  for (size_t i = 0; i < moved.size(); ++i) {
    auto [it, added] = ids.try_emplace(names[i], static_cast<uint32_t>(dst->authors.size()));
    if (added) dst->authors.push_back(names[i]);
    moved[i].author = it->second;
  }
  auto& notes = dst->notes;
  size_t mid = notes.size();
  notes.insert(notes.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  std::inplace_merge(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(mid), notes.end(), NoteBefore);
}

}  // namespace cleavora::engine::detail
