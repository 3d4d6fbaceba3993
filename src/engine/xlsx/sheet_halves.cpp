#include "engine/xlsx/sheet_halves.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/beside.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/sheet_reader.h"
#include "engine/xlsx/sheet_rows.h"

namespace cleavora::engine::detail {

namespace {

// Strings of the second half carry this mark until the halves are joined.
constexpr uint32_t kLocalStrings = 0x80000000u;
std::atomic<uint64_t> g_split_floor{UINT64_MAX};
std::atomic<bool> g_split_waits{false};
std::atomic<uint64_t> g_halves{0}, g_given_up{0};

bool IsNameByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
         u == '.' || u >= 0x80;
}

// Just past the <sheetData> start tag (any prefix) in the first chunk, or 0.
// Only a guess: the reader of the first half confirms it.
uint64_t FindSheetDataHead(const PartChunks& pc, uint64_t total) {
  if (pc.chunks.empty()) return 0;
  std::string_view s(pc.chunks[0]->data, static_cast<size_t>(std::min<uint64_t>(total, PartChunks::kChunk)));
  for (size_t pos = 0; (pos = s.find("sheetData", pos)) != std::string_view::npos; pos += 9) {
    bool open = pos > 0 && s[pos - 1] == '<';
    if (!open && pos > 0 && s[pos - 1] == ':') {
      size_t k = pos - 1;
      while (k > 0 && pos - k < 64 && IsNameByte(s[k - 1])) --k;
      open = k + 1 < pos && k > 0 && s[k - 1] == '<';
    }
    size_t after = pos + 9;
    if (!open || after >= s.size()) continue;
    char c = s[after];
    if (c != '>' && c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;
    size_t gt = s.find('>', after);
    if (gt == std::string_view::npos || s[gt - 1] == '/') return 0;
    return gt + 1;
  }
  return 0;
}

// Just past the first "</row>" or "</p:row>" at or after `from`, or 0.
uint64_t FindRowEnd(const PartChunks& pc, uint64_t from, uint64_t total) {
  constexpr uint64_t kC = PartChunks::kChunk;
  for (uint64_t c = from / kC; c * kC < total; ++c) {
    uint64_t base = c * kC;
    std::string_view s(pc.chunks[c]->data, static_cast<size_t>(std::min(kC, total - base)));
    size_t pos = c == from / kC ? static_cast<size_t>(from - base) : 0;
    for (; (pos = s.find("row>", pos)) != std::string_view::npos; pos += 4) {
      uint64_t at = base + pos;
      if (at >= 2 && pc.At(at - 1) == '/' && pc.At(at - 2) == '<') return at + 4;
      if (at >= 1 && pc.At(at - 1) == ':') {
        uint64_t j = at - 1;
        while (j > 0 && at - j < 64 && IsNameByte(pc.At(j - 1))) --j;
        if (j + 1 < at && j >= 2 && pc.At(j - 1) == '/' && pc.At(j - 2) == '<') return at + 4;
      }
    }
  }
  return 0;
}

// One read in halves: a second thread inflates the part into memory while
// this one parses the first bytes; once it is all in, the second thread
// parses the rows after a split point and this one those before.
class HalvesRead {
 public:
  HalvesRead(ZipIn& zip, uint64_t index, SheetReader& sr, XML_Parser parser, uint64_t stated)
      : zip_(zip), index_(index), sr_(sr), parser_(parser), stated_(stated), name_(zip.NameOf(index)),
        counted_(zip.Counted()), min_second_(g_split_floor.load() / 8), wait_plan_(g_split_waits.load()) {
    sec_.book.path = sr.book->path;
    sec_.book.styles = sr.book->styles;
    SheetReader& r = sec_.reader;
    r.sheet = &sec_.sheet;
    r.book = &sec_.book;
    r.sst_size = sr.sst_size;
    r.sheet_label = sr.sheet_label;
    r.half.string_base = kLocalStrings;
    r.half.track = true;
    r.half.second_half = true;
    if (sr.use) {
      sec_start_ = sec_use_ = *sr.use;
      r.use = &sec_use_;
    }
    sr.half.track = true;
  }

  void Run() {
    if (!worker_.Start([this] { SecondThread(); })) return zip_.Parse(index_, parser_);  // no second thread
    try {
      const uint64_t fed = ReadFirstHalf();
      StopWorker();
      if (pc_.error) std::rethrow_exception(pc_.error);
      // More than the package stated: read on from a second pass over the part.
      if (pc_.overflow) return zip_.ParseSkipping(index_, parser_, fed, counted_);
      zip_.Feed(parser_, name_, nullptr, 0, true);
    } catch (...) {
      StopWorker();
      throw;
    }
  }

 private:
  // The second thread: inflates the part, plans the split, reads the second half.
  void SecondThread() {
    try {
      zip_.ReadChunks(index_, pc_, stated_);
    } catch (...) {
      std::lock_guard lock(pc_.m);
      pc_.error = std::current_exception();
    }
    uint64_t total = 0;
    {
      std::lock_guard lock(pc_.m);
      pc_.finished = true;
      total = pc_.size;
      if (!pc_.error && !pc_.cancelled && !pc_.overflow) Plan(total);
      decided_ = true;
      pc_.cv.notify_all();
    }
    if (split_) ReadSecondHalf(total);
  }

  // Under pc_.m: the split, just past a </row> halfway through what this
  // thread has not yet claimed; none when the second half would be small.
  void Plan(uint64_t total) {
    head_end_ = FindSheetDataHead(pc_, total);
    uint64_t from = std::max(claimed_, head_end_);
    if (head_end_ && total > from) {
      split_ = FindRowEnd(pc_, from + (total - from) / 2, total);
      if (split_ && total - split_ < min_second_) split_ = 0;
    }
  }

  // Feeds [from, to) of the part, chunk by chunk; false when dropped midway.
  bool FeedSpan(XML_Parser p, uint64_t from, uint64_t to, bool may_drop) {
    for (uint64_t pos = from; pos < to;) {
      if (may_drop && drop_.load(std::memory_order_relaxed)) return false;
      uint64_t end = std::min(to, (pos / PartChunks::kChunk + 1) * PartChunks::kChunk);
      zip_.Feed(p, name_, pc_.chunks[pos / PartChunks::kChunk]->data + pos % PartChunks::kChunk,
                static_cast<size_t>(end - pos), false);
      pos = end;
    }
    return true;
  }

  // The head of the part up to <sheetData>, then the rows from the split on.
  // Any failure (or giving up) leaves the second half not ok.
  void ReadSecondHalf(uint64_t total) {
    try {
      ParserHolder ph(&sec_.reader);
      SetSheetHandlers(ph.p);
      std::string head(pc_.chunks[0]->data, static_cast<size_t>(head_end_));
      zip_.Feed(ph.p, name_, head.data(), head.size(), false);
      if (!FeedSpan(ph.p, split_, total, true)) return;
      zip_.Feed(ph.p, name_, nullptr, 0, true);
      const SheetReader& r = sec_.reader;
      if (r.half.sheet_data_end_at != UINT64_MAX && r.half.sheet_data_end_at >= head.size()) {
        sec_.tail = r.half.sheet_data_end_at - head.size() + split_;
        sec_.ok = true;
      }
    } catch (...) {
      sec_.ok = false;
    }
  }

  // Feeds what is in to the first reader up to the split (or, once the split
  // is given up, to the end); answers the bytes fed.
  uint64_t ReadFirstHalf() {
    uint64_t fed = 0;
    size_t freed = 1;  // chunks [1, freed) are given back
    bool one_pass = false;  // the split was given up: read on to the end
    for (;;) {
      const char* data = nullptr;
      size_t n = 0;
      bool at_split = false;
      uint64_t total = 0;
      {
        std::unique_lock lock(pc_.m);
        // (When told to, the first half waits for the plan: the split falls in the same place each time.)
        pc_.cv.wait(lock, [&] { return wait_plan_ ? decided_ : (pc_.size > fed || pc_.finished); });
        uint64_t stop = (!one_pass && decided_ && split_) ? split_ : UINT64_MAX;
        if (fed == stop) {
          at_split = true;
          total = pc_.size;
        } else if (pc_.size > fed) {
          uint64_t end = std::min({pc_.size, stop, (fed / PartChunks::kChunk + 1) * PartChunks::kChunk});
          data = pc_.chunks[fed / PartChunks::kChunk]->data + fed % PartChunks::kChunk;
          n = static_cast<size_t>(end - fed);
          claimed_ = end;
        } else if (!decided_) {
          // Finished but not yet planned: wait for the plan.
          pc_.cv.wait(lock, [&] { return decided_; });
          continue;
        } else {
          break;  // all in and all read
        }
      }
      if (n) {
        zip_.Feed(parser_, name_, data, n, false);
        fed += n;
        // Chunks read here are not needed again (the first, with the head,
        // and the one before the split's search are kept).
        std::lock_guard lock(pc_.m);
        for (; freed + 1 < fed / PartChunks::kChunk; ++freed) pc_.chunks[freed].reset();
        continue;
      }
      if (!at_split) continue;
      if (!SplitHolds()) {
        // The second half's work is dropped; its thread is let go before
        // this one reads (and gives back) the chunks it was reading.
        drop_ = true;
        worker_.Join();
        one_pass = true;
        g_given_up.fetch_add(1);
        continue;
      }
      JoinHalves(total);
      g_halves.fetch_add(1);
      // The rest of the part, from the </sheetData> end tag on.
      FeedSpan(parser_, sec_.tail, total, false);
      break;
    }
    return fed;
  }

  // The first reader stands right after the last row before the split, and
  // the second read its half whole, within what the joined sheet may hold.
  bool SplitHolds() {
    const SheetReader& sr = sr_;
    bool valid = sr.in_sheet_data && !sr.in_row && !sr.in_c && !sr.in_is && sr.capture == SheetReader::kNone &&
                 sr.depth == sr.sheet_data_depth && sr.half.last_row_end == split_ &&
                 sr.half.sheet_data_head_end == head_end_;
    if (!valid) return false;
    worker_.Join();
    return sec_.ok && sr.sst_size < kLocalStrings && sec_.book.strings.Size() < kLocalStrings &&
           sr.sheet->formulas.size() + sec_.sheet.formulas.size() < kMaxSheetFormulas &&
           sr.book->strings.Size() + sec_.book.strings.Size() < 0xFFFFFFF0u;
  }

  // Join the halves as one pass would have left them.
  void JoinHalves(uint64_t total) {
    SheetReader& sr = sr_;
    SheetReader& r2 = sec_.reader;
    uint32_t base = sr.book->strings.Append(sec_.book.strings);
    if (r2.half.rows_seen && r2.half.first_row <= sr.row_num) sr.rows_sorted = false;
    if (!r2.rows_sorted) sr.rows_sorted = false;
    sr.row_num = r2.row_num;
    sr.col_num = r2.col_num;
    auto& rows = sr.sheet->rows;
    rows.reserve(rows.size() + sec_.sheet.rows.size());
    for (Row& row : sec_.sheet.rows) {
      for (Cell& c : row.cells)
        if ((c.type == CellType::String || c.type == CellType::Error) && c.index >= kLocalStrings)
          c.index = c.index - kLocalStrings + base;
      rows.push_back(std::move(row));
    }
    if (sr.use) {
      // The second half counted on from where the workbook stood before this part.
      sr.use->cells += sec_use_.cells - sec_start_.cells;
      sr.use->rows += sec_use_.rows - sec_start_.rows;
      std::string passed = sr.use->Passed(total);
      if (!passed.empty()) throw Error(passed);
    }
    for (auto& [key, f] : sec_.sheet.formulas) sr.sheet->formulas.insert_or_assign(key, std::move(f));
    for (auto& [si, at] : sec_.sheet.shared_masters) sr.sheet->shared_masters.insert_or_assign(si, at);
    sec_.sheet = Sheet{};
  }

  void StopWorker() {
    drop_ = true;
    {
      std::lock_guard lock(pc_.m);
      pc_.cancelled = true;
      pc_.cv.notify_all();
    }
    worker_.Join();
  }

  ZipIn& zip_;
  const uint64_t index_;
  SheetReader& sr_;
  XML_Parser parser_;
  const uint64_t stated_;
  const std::string name_;
  const uint64_t counted_;
  const uint64_t min_second_;
  const bool wait_plan_;
  PartChunks pc_;
  // Under pc_.m: how far this thread has gone, and the plan made once the part is in.
  uint64_t claimed_ = 0;
  bool decided_ = false;
  uint64_t split_ = 0, head_end_ = 0;
  std::atomic<bool> drop_{false};
  // The second half's own workbook, sheet and reader.
  struct Second {
    Book book;
    Sheet sheet;
    SheetReader reader;
    bool ok = false;
    uint64_t tail = 0;  // where </sheetData> starts in the part
  } sec_;
  BookUse sec_use_, sec_start_;
  Beside worker_;  // last: it ends before what it works on
};

}  // namespace

void SetSheetSplitFloor(uint64_t bytes, bool wait_for_plan) {
  g_split_floor = bytes;
  g_split_waits = wait_for_plan;
}
SheetSplitCounts SheetSplitStats() { return {g_halves.load(), g_given_up.load()}; }

void ParseSheetPart(ZipIn& zip, uint64_t index, SheetReader& sr, XML_Parser parser, bool fast_rows) {
  // Parts past the ratio Read allows fail there as before; the bytes of a
  // part read in halves are all in memory at once, so not past 1 GiB.
  uint64_t stated = zip.StatedSize(index);
  uint64_t bound = std::max<uint64_t>(kInflateFloor, zip.CompressedSize(index) * kMaxInflateRatio);
  if (stated == 0 || stated < g_split_floor.load() || stated > (1ull << 30) || stated > bound)
    return fast_rows ? ReadSheetRowsFast(zip, index, sr, parser) : zip.Parse(index, parser);
  HalvesRead(zip, index, sr, parser, stated).Run();
}

}  // namespace cleavora::engine::detail
