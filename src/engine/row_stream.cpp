// Tall sheets read in a window of rows.
//
// After the measuring pass, a second read of the sheet runs on a thread of
// its own and stops after each row it was asked to reach: it hands the rows
// read so far over to the sheet and waits until a copy asks for more. Only
// one side runs at a time, so the sheet, its formulas and the book's string
// pool are never touched by both at once. Rows a copy no longer needs are
// let go, and with them the strings the second read added to the pool.
#include "engine/row_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "engine/beside.h"
#include "engine/calc/calc.h"
#include "engine/model.h"

namespace cleavora::engine::detail {

namespace {

std::atomic<uint64_t> g_part_bytes{StreamFloors{}.part_bytes};
std::atomic<uint64_t> g_text_bytes{StreamFloors{}.text_bytes};
std::atomic<int32_t> g_deferred_rows{StreamFloors{}.deferred_rows};
std::atomic<int32_t> g_batch_rows{StreamFloors{}.batch_rows};
std::atomic<uint64_t> g_measured{0}, g_windows{0}, g_whole{0};

// A first request within these rows is a heading: its rows stay.
constexpr int32_t kHeadingRows = 1024;
constexpr int32_t kAllRows = std::numeric_limits<int32_t>::max();

// Drops the rows [b, e) of `sheet` with their formulas; shared masters stay,
// for the later rows that share them.
void DropRows(Sheet& sheet, std::vector<Row>::iterator b, std::vector<Row>::iterator e) {
  for (auto it = b; it != e; ++it)
    for (const Cell& c : it->cells) {
      if (!(c.flags & kCellHasFormula)) continue;
      auto f = sheet.formulas.find(CellKey(it->r, c.col));
      if (f != sheet.formulas.end() && f->second.kind != FormulaKind::SharedMaster) sheet.formulas.erase(f);
    }
  sheet.rows.erase(b, e);
}

// What a second read of the sheet hands over: rows, formulas and masters.
void TakeRows(Sheet& into, Sheet& from) {
  if (into.rows.empty()) {
    into.rows.swap(from.rows);
  } else {
    into.rows.insert(into.rows.end(), std::make_move_iterator(from.rows.begin()),
                     std::make_move_iterator(from.rows.end()));
  }
  from.rows.clear();
  for (auto& [k, f] : from.formulas) into.formulas[k] = std::move(f);
  from.formulas.clear();
  for (const auto& [k, at] : from.shared_masters) into.shared_masters[k] = at;
  from.shared_masters.clear();
}

}  // namespace

// The window over one tall sheet, owned by the sheet.
struct SheetStream {
  Book* book = nullptr;
  Sheet* sheet = nullptr;
  RowReader reader;
  // What the measuring pass found.
  Rect extent{};
  std::vector<MeasureHook::Span> spans;
  // The window.
  bool materialised = false;
  bool requested = false;
  int32_t pinned_through = 0;   // the heading's rows, kept
  int32_t released_below = 0;   // rows before it (but the heading's) are let go
  size_t pool_mark = 0;         // the pool before the second read's strings
  size_t pool_keep = 0;         // ... and before those of rows that may go
  // The second read, on its own thread.
  std::mutex m;
  std::condition_variable cv;
  bool started = false, parked = false, done = false, cancel = false, spent = false;
  int32_t wanted = 0;   // rows up to it are asked for
  int32_t through = 0;  // rows up to it are held whole
  std::exception_ptr error;
  Sheet scratch;  // what the second read fills
  Beside thread;  // last: joined before the members above go

  ~SheetStream() { Stop(); }

  void Stop() {
    {
      std::lock_guard lock(m);
      cancel = true;
    }
    cv.notify_all();
    thread.Join();
  }

  // The second read's side: the rows so far go to the sheet, then it waits
  // until more are asked for.
  void Hand(int32_t reached) {
    TakeRows(*sheet, scratch);
    std::unique_lock lock(m);
    through = reached;
    parked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return cancel || wanted > through; });
    parked = false;
    if (cancel) throw Error("The reading of the sheet was stopped");
  }

  void Run() {
    struct Hook : RowHook {
      SheetStream& s;
      explicit Hook(SheetStream& st) : s(st) {}
      void RowDone(Book&, Sheet& scratch) override {
        const int32_t r = scratch.rows.back().r;
        if (r >= s.wanted) s.Hand(r);
      }
    } hook(*this);
    std::exception_ptr failed;
    try {
      reader(*book, scratch, &hook);
    } catch (...) {
      failed = std::current_exception();
    }
    std::lock_guard lock(m);
    if (!cancel) {
      if (failed) error = failed;
      else TakeRows(*sheet, scratch);
    }
    done = true;
    through = kAllRows;
    cv.notify_all();
  }

  // The consumer's side: rows up to `b` held whole. False when no thread
  // can be had for the second read.
  bool Reach(int32_t b) {
    std::unique_lock lock(m);
    if (done || through >= b) {
      if (error) std::rethrow_exception(error);
      return true;
    }
    wanted = b;
    if (!started) {
      started = true;
      pool_mark = pool_keep = book->strings.Size();
      g_windows.fetch_add(1);
      lock.unlock();
      if (!thread.Start([this] { Run(); })) return false;
      lock.lock();
    } else {
      cv.notify_all();
    }
    cv.wait(lock, [&] { return done || (parked && through >= b); });
    if (error) std::rethrow_exception(error);
    return true;
  }

  // Started and not stopped: its strings may be the pool's last.
  bool Active() const { return started && !spent; }
};

StreamFloors SetStreamFloors(const StreamFloors& floors) {
  StreamFloors old = CurrentStreamFloors();
  g_part_bytes = floors.part_bytes;
  g_text_bytes = floors.text_bytes;
  g_deferred_rows = floors.deferred_rows;
  g_batch_rows = std::max(1, floors.batch_rows);
  return old;
}

StreamFloors CurrentStreamFloors() { return {g_part_bytes.load(), g_text_bytes.load(), g_deferred_rows.load(), g_batch_rows.load()}; }

WindowCounts WindowStats() { return {g_measured.load(), g_windows.load(), g_whole.load()}; }

void MeasureHook::RowDone(Book& book, Sheet& sheet) {
  const Row& row = sheet.rows.back();
  if (row.r <= last_row_) in_order = false;
  last_row_ = row.r;
  ++rows;
  cells += row.cells.size();
  if (!untrusted)
    for (const Cell& c : row.cells)
      if ((c.flags & kCellHasFormula) && CachedValueUntrusted(book, c)) untrusted = true;
  if (!row.cells.empty()) {
    const int32_t a = row.cells.front().col, b = row.cells.back().col;
    if (!extent.r1) extent.r1 = row.r;
    extent.r2 = row.r;
    if (!extent.c1 || a < extent.c1) extent.c1 = a;
    if (b > extent.c2) extent.c2 = b;
    spans.push_back({row.r, static_cast<uint16_t>(a), static_cast<uint16_t>(b)});
  }
  DropRows(sheet, sheet.rows.begin(), sheet.rows.end());
  book.strings.Truncate(pool_mark_);
}

void StartRowWindow(Book& book, Sheet& sheet, MeasureHook&& measured, size_t pool_mark, RowReader reader) {
  g_measured.fetch_add(1);
  auto s = std::make_shared<SheetStream>();
  s->book = &book;
  s->sheet = &sheet;
  s->reader = std::move(reader);
  s->extent = measured.extent;
  s->spans = std::move(measured.spans);
  s->spans.shrink_to_fit();
  s->pool_mark = s->pool_keep = pool_mark;
  sheet.rows.clear();
  sheet.rows.shrink_to_fit();
  sheet.formulas.clear();
  sheet.shared_masters.clear();
  sheet.stream = std::move(s);
}

bool Streaming(const Sheet& sheet) { return sheet.stream && !sheet.stream->materialised; }

Rect StreamedExtent(const Sheet& sheet) { return sheet.stream->extent; }

size_t StreamPoolMark(Book& book, Sheet& sheet) {
  const SheetStream& s = *sheet.stream;
  if (s.Active()) return s.pool_mark;
  // The window will start from here, once any other has stopped.
  StopRowWindows(book);
  return book.strings.Size();
}

namespace {

// Ends the window: every row read again, at once.
void Materialise(SheetStream& s) {
  Sheet& sheet = *s.sheet;
  StopRowWindows(*s.book);
  DropRows(sheet, sheet.rows.begin(), sheet.rows.end());
  sheet.formulas.clear();
  sheet.shared_masters.clear();
  g_whole.fetch_add(1);
  Sheet whole;
  s.reader(*s.book, whole, nullptr);
  TakeRows(sheet, whole);
  s.materialised = true;
  s.scratch = Sheet();
}

}  // namespace

void StopRowWindows(Book& book) {
  for (auto& sheet : book.sheets) {
    if (!Streaming(*sheet) || !sheet->stream->Active()) continue;
    // Its strings are the pool's last: they go with its rows, and a later
    // request reads the sheet whole.
    SheetStream& s = *sheet->stream;
    s.Stop();
    DropRows(*s.sheet, s.sheet->rows.begin(), s.sheet->rows.end());
    s.book->strings.Truncate(s.pool_mark);
    s.spent = true;
  }
}

void HoldRowWindow(Book& book, Sheet& sheet, int32_t a, int32_t b) {
  if (!Streaming(sheet)) return;
  SheetStream& s = *sheet.stream;
  if (s.spent || (a < s.released_below && b > s.pinned_through)) return Materialise(s);
  // One window reads at a time in a book: the strings it adds are the pool's last.
  if (!s.started) StopRowWindows(book);
  const bool heading = !s.requested && b <= kHeadingRows;
  s.requested = true;
  auto release = [&](bool cut_pool) {
    auto first = std::lower_bound(sheet.rows.begin(), sheet.rows.end(), s.pinned_through + 1,
                                  [](const Row& r, int32_t v) { return r.r < v; });
    auto last = std::lower_bound(first, sheet.rows.end(), a, [](const Row& r, int32_t v) { return r.r < v; });
    DropRows(sheet, first, last);
    // With only the heading left, the strings of the rows that went go too.
    if (cut_pool && s.started && (sheet.rows.empty() || sheet.rows.back().r <= s.pinned_through))
      book.strings.Truncate(s.pool_keep);
  };
  if (a > s.released_below) {
    release(true);
    s.released_below = a;
  }
  if (!s.Reach(b)) return Materialise(s);
  if (heading) {
    s.pinned_through = b;
    s.pool_keep = book.strings.Size();
  }
  release(false);
}

void HoldWholeSheet(Book&, Sheet& sheet) {
  if (Streaming(sheet)) Materialise(*sheet.stream);
  HoldDeferredRows(sheet);
}

namespace {

// Rows of a streaming sheet copied into a piece, gathered when the piece
// is written.
class StreamedCopy : public DeferredRows {
 public:
  StreamedCopy(Book& sb, Sheet& ss, const Rect& area, int32_t dr, GatherBatch gather)
      : book_(&sb), sheet_(&ss), stream_(ss.stream), area_(area), dr_(dr), next_(area.r1), gather_(std::move(gather)) {
    const auto& spans = ss.stream->spans;
    auto b = std::lower_bound(spans.begin(), spans.end(), area.r1,
                              [](const MeasureHook::Span& s, int32_t v) { return s.r < v; });
    for (auto it = b; it != spans.end() && it->r <= area.r2; ++it) {
      if (!extent_.r1) extent_.r1 = it->r + dr;
      extent_.r2 = it->r + dr;
      if (!extent_.c1 || it->c1 < extent_.c1) extent_.c1 = it->c1;
      if (it->c2 > extent_.c2) extent_.c2 = it->c2;
    }
  }

  Rect Extent() const override { return extent_; }

  bool Next(std::vector<Row>& rows, std::unordered_map<uint64_t, Formula>& formulas) override {
    rows.clear();
    formulas.clear();
    if (stream_.expired()) throw Error("The workbook the rows were copied from has been closed");
    while (rows.empty() && next_ <= area_.r2) {
      const int32_t r1 = next_;
      const int32_t r2 = static_cast<int32_t>(std::min<int64_t>(int64_t{r1} + g_batch_rows.load() - 1, area_.r2));
      HoldRowWindow(*book_, *sheet_, r1, r2);
      gather_(*book_, *sheet_, r1, r2, rows, formulas);
      next_ = r2 == area_.r2 ? kAllRows : r2 + 1;
      // Once the sheet is read to its end, no row past those held can come.
      const bool read_out = !Streaming(*sheet_) || sheet_->stream->done;
      if (read_out && (sheet_->rows.empty() || sheet_->rows.back().r < next_)) next_ = kAllRows;
    }
    return !rows.empty();
  }

 private:
  Book* book_;
  Sheet* sheet_;
  std::weak_ptr<SheetStream> stream_;
  Rect area_;
  int32_t dr_;
  int32_t next_;
  Rect extent_{};
  GatherBatch gather_;
};

}  // namespace

std::shared_ptr<DeferredRows> DeferRowCopy(Book& sb, Sheet& ss, const Rect& area, int32_t dr, GatherBatch gather) {
  return std::make_shared<StreamedCopy>(sb, ss, area, dr, std::move(gather));
}

}  // namespace cleavora::engine::detail
