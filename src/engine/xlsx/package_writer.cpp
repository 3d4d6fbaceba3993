// Writes a workbook as an OOXML package. The parts that are the same for
// every piece of a source (content types, relationships, workbook part,
// styles, theme) are deflated once into an in-memory template archive and
// copied into each piece without inflating them again. Other parts of some
// size are deflated by us (whole by libdeflate, or a sheet of many cells on
// a second thread while it is being written) and handed to libzip already
// deflated.
#include <sys/stat.h>
#include <zip.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/comments.h"
#include "engine/model.h"
#include "engine/numfmt.h"
#include "engine/save_file.h"
#include "engine/sheet_extras.h"
#include "engine/value_entry.h"
#include "engine/xml_text.h"

namespace cleavora::engine::detail {

namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Deflate level of the parts written for each piece: level 1 is several
// times faster than the default for a slightly larger file.
constexpr zip_uint32_t kPieceLevel = 1;
constexpr zip_uint32_t kTemplateLevel = 6;

std::string ZipMessage(zip_t* za) { return zip_strerror(za); }

// Parts of at least this many bytes are deflated in two halves on two
// threads; libzip then copies the deflated bytes as they are.
constexpr size_t kTwoThreadDeflate = 256u << 10;

// Sheet parts of about this many bytes or more are deflated by a second
// thread while they are written; smaller ones are deflated whole when added.
constexpr size_t kStreamDeflate = 4u << 20;

// Raw deflate of `data` appended to `out`, the window primed with `dict`.
// The first half of a part ends with a sync flush (byte-aligned, not final),
// so that the second half's stream can follow it; the second ends the part.
bool DeflateRaw(std::string_view data, std::string_view dict, bool last, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, static_cast<int>(kPieceLevel), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  bool ok = dict.empty() ||
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())) == Z_OK;
  size_t room = deflateBound(&z, static_cast<uLong>(data.size())) + 64;
  out.resize(room);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(room);
  if (ok) {
    int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = z.avail_in == 0 && (last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_out > 0);
  }
  out.resize(ok ? z.total_out : 0);
  deflateEnd(&z);
  return ok;
}

// A part deflated ahead of time, handed to libzip with the sizes and CRC
// its stat needs, so that libzip copies it without deflating it again.
struct Deflated {
  std::string bytes;
  uint64_t size = 0;
  uint32_t crc = 0;
  time_t mtime = time(nullptr);
  uint64_t pos = 0;
  zip_error_t error;

  Deflated() { zip_error_init(&error); }
  ~Deflated() { zip_error_fini(&error); }
  Deflated(const Deflated&) = delete;
  Deflated& operator=(const Deflated&) = delete;
};

zip_int64_t DeflatedSource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* d = static_cast<Deflated*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      d->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      zip_uint64_t n = std::min<zip_uint64_t>(len, d->bytes.size() - d->pos);
      std::memcpy(data, d->bytes.data() + d->pos, n);
      d->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
      st->size = d->size;
      st->comp_size = d->bytes.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->crc = d->crc;
      st->mtime = d->mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&d->error, data, len);
    case ZIP_SOURCE_FREE:
      delete d;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&d->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Parts of at least this many bytes (and not deflated ahead) are deflated
// whole by libdeflate, which is faster than zlib and deflates smaller.
constexpr size_t kOwnDeflate = 16u << 10;
constexpr int kOwnDeflateLevel = 1;

// Compressors kept for the next part; freed when the program ends, so that
// a leak check at exit sees none of them.
struct CompressorPool {
  std::mutex m;
  std::vector<libdeflate_compressor*> idle;
  ~CompressorPool() {
    for (libdeflate_compressor* c : idle) libdeflate_free_compressor(c);
  }
};

// `data` deflated whole by libdeflate, or null when it cannot be (the caller
// deflates it otherwise).
std::unique_ptr<Deflated> DeflateWhole(std::string_view data) {
  static CompressorPool pool;
  libdeflate_compressor* c = nullptr;
  {
    std::lock_guard lock(pool.m);
    if (!pool.idle.empty()) {
      c = pool.idle.back();
      pool.idle.pop_back();
    }
  }
  if (!c) c = libdeflate_alloc_compressor(kOwnDeflateLevel);
  if (!c) return nullptr;
  struct GiveBack {
    libdeflate_compressor* c;
    ~GiveBack() {
      std::lock_guard lock(pool.m);
      try {
        pool.idle.push_back(c);
      } catch (...) {
        libdeflate_free_compressor(c);
      }
    }
  } give_back{c};
  auto d = std::make_unique<Deflated>();
  d->size = data.size();
  d->bytes.resize(libdeflate_deflate_compress_bound(c, data.size()));
  size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), d->bytes.data(), d->bytes.size());
  if (n == 0) return nullptr;
  d->bytes.resize(n);
  d->crc = libdeflate_crc32(0, data.data(), data.size());
  return d;
}

// `data` deflated in two halves at once (the second primed with the end of
// the first), or null when zlib fails and libzip should deflate it itself.
std::unique_ptr<Deflated> DeflateInHalves(std::string_view data) {
  auto d = std::make_unique<Deflated>();
  d->size = data.size();
  size_t mid = data.size() / 2;
  std::string_view first = data.substr(0, mid), second = data.substr(mid);
  std::string_view dict = first.substr(first.size() - std::min<size_t>(first.size(), 32768));
  std::string a, b;
  bool ok_a = false, ok_b = false;
  uLong crc_a = 0, crc_b = 0;
  std::thread other;
  try {
    other = std::thread([&] {
      try {
        ok_a = DeflateRaw(first, {}, false, a);
        crc_a = crc32(0, reinterpret_cast<const Bytef*>(first.data()), static_cast<uInt>(first.size()));
      } catch (...) {
        ok_a = false;
      }
    });
  } catch (const std::system_error&) {
    return nullptr;  // no second thread to be had
  }
  try {
    ok_b = DeflateRaw(second, dict, true, b);
    crc_b = crc32(0, reinterpret_cast<const Bytef*>(second.data()), static_cast<uInt>(second.size()));
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (!ok_a || !ok_b) return nullptr;
  d->crc = static_cast<uint32_t>(crc32_combine(crc_a, crc_b, static_cast<z_off_t>(second.size())));
  d->bytes = std::move(a);
  d->bytes.append(b);
  return d;
}

// Deflates a part while it is being written: the writer hands over blocks
// as they fill, a second thread deflates them in order as one stream, and
// when the part is wanted the writer deflates the blocks that thread has
// not begun (the later half of what is left) as a stream that follows on.
class StreamDeflater {
 public:
  static constexpr size_t kBlock = 64u << 10;

  StreamDeflater() : worker_([this] { Run(); }) {}
  ~StreamDeflater() { Stop(); }
  StreamDeflater(const StreamDeflater&) = delete;
  StreamDeflater& operator=(const StreamDeflater&) = delete;

  // Hands over out[handed, size) in whole blocks (all of it when `all`).
  void Hand(const std::string& out, size_t& handed, bool all) {
    while (out.size() - handed >= kBlock || (all && out.size() > handed)) {
      size_t n = std::min(kBlock, out.size() - handed);
      std::string block(out, handed, n);
      handed += n;
      std::lock_guard lock(m_);
      blocks_.push_back(std::move(block));
      cv_.notify_all();
    }
  }

  // The whole part deflated, or null when zlib failed (the caller deflates it otherwise).
  std::unique_ptr<Deflated> Finish() {
    size_t from = 0, count = 0;
    {
      std::lock_guard lock(m_);
      count = blocks_.size();
      size_t left = count - next_;
      limit_ = count - left / 2;  // the worker keeps [.., limit_), this thread takes the rest
      closed_ = true;
      from = limit_;
      cv_.notify_all();
    }
    std::string tail;
    uLong tail_crc = crc32(0, nullptr, 0);
    uint64_t tail_size = 0;
    bool ok = true;
    if (from < count) {
      // Blocks [from, count) are not touched by the worker any more.
      const std::string& before = blocks_[from - 1];
      std::string_view dict = std::string_view(before).substr(before.size() - std::min<size_t>(before.size(), 32768));
      std::string joined;
      for (size_t i = from; i < count; ++i) joined.append(blocks_[i]);
      ok = joined.size() < (size_t{1} << 30) && DeflateRaw(joined, dict, true, tail);
      tail_crc = crc32(tail_crc, reinterpret_cast<const Bytef*>(joined.data()), static_cast<uInt>(joined.size()));
      tail_size = joined.size();
    }
    worker_.join();
    if (!ok || !ok_) return nullptr;
    auto d = std::make_unique<Deflated>();
    d->size = size_ + tail_size;
    d->crc = static_cast<uint32_t>(from < count ? crc32_combine(crc_, tail_crc, static_cast<z_off_t>(tail_size)) : crc_);
    d->bytes = std::move(out_);
    d->bytes.append(tail);
    return d;
  }

 private:
  void Stop() {
    {
      std::lock_guard lock(m_);
      if (!closed_) {
        closed_ = true;
        limit_ = 0;
        ok_ = false;
      }
      cv_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
  }

  void Run() {
    z_stream z{};
    bool ready = deflateInit2(&z, static_cast<int>(kPieceLevel), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    crc_ = crc32(0, nullptr, 0);
    bool failed = !ready;
    bool finish = false;  // the stream is the whole part: end it with a final block
    for (;;) {
      const std::string* block = nullptr;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return (next_ < blocks_.size() && next_ < limit_) || closed_; });
        if (next_ < blocks_.size() && next_ < limit_) {
          block = &blocks_[next_++];
        } else {
          finish = limit_ == blocks_.size();
          break;
        }
      }
      if (failed) continue;
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(block->data()), static_cast<uInt>(block->size()));
      size_ += block->size();
      try {
        failed = !Deflate(z, *block, Z_NO_FLUSH);
      } catch (...) {
        failed = true;
      }
    }
    try {
      if (!failed) failed = !Deflate(z, {}, finish ? Z_FINISH : Z_SYNC_FLUSH);
    } catch (...) {
      failed = true;
    }
    if (ready) deflateEnd(&z);
    std::lock_guard lock(m_);
    if (failed) ok_ = false;
  }

  bool Deflate(z_stream& z, std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      size_t at = out_.size();
      out_.resize(at + kBlock);
      z.next_out = reinterpret_cast<Bytef*>(out_.data() + at);
      z.avail_out = static_cast<uInt>(kBlock);
      int rc = deflate(&z, flush);
      out_.resize(at + kBlock - z.avail_out);
      if (rc == Z_STREAM_ERROR) return false;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) return true;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> blocks_;  // elements stay put as more are added
  size_t next_ = 0;                  // first block the worker has not begun
  size_t limit_ = SIZE_MAX;          // the worker stops before this block
  bool closed_ = false;
  bool ok_ = true;
  // The worker's stream: written by it alone until it is joined.
  std::string out_;
  uLong crc_ = 0;
  uint64_t size_ = 0;
  std::thread worker_;  // last: starts once the members above are ready
};

}  // namespace

class ZipTemplate {
 public:
  ~ZipTemplate() {
    if (za_) zip_discard(za_);
  }

  // The index of an entry holding `bytes` (keyed by `key`), adding it (and
  // rebuilding the archive) when new. Indices never change once given.
  zip_uint64_t Index(const std::string& key, std::string_view bytes) {
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    entries_.emplace_back(key, std::string(bytes));
    Rebuild();
    return index_.at(key);
  }
  zip_t* archive() const { return za_; }

 private:
  void Rebuild() {
    if (za_) {
      zip_discard(za_);
      za_ = nullptr;
    }
    index_.clear();
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!src) throw Error("Out of memory");
    zip_source_keep(src);
    zip_t* w = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
    if (!w) {
      zip_source_free(src);
      zip_source_free(src);
      throw Error("Cannot build a workbook template");
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
      const std::string& data = entries_[i].second;
      zip_source_t* s = zip_source_buffer(w, data.data(), data.size(), 0);
      std::string name = "e" + std::to_string(i);
      zip_int64_t idx = s ? zip_file_add(w, name.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
      if (idx < 0) {
        if (s) zip_source_free(s);
        zip_discard(w);
        zip_source_free(src);
        throw Error("Cannot build a workbook template");
      }
      zip_set_file_compression(w, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kTemplateLevel);
    }
    if (zip_close(w) != 0) {
      zip_discard(w);
      zip_source_free(src);
      throw Error("Cannot build a workbook template");
    }
    za_ = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!za_) {
      zip_source_free(src);
      throw Error("Cannot build a workbook template");
    }
    for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].first] = i;
  }

  zip_t* za_ = nullptr;
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, zip_uint64_t> index_;
};

// The bytes of a finished in-memory package; releases the source.
static std::string ReadWholeSource(zip_source_t* src, const std::string& path) {
  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  bool ok = zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(src) == 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      zip_int64_t n = zip_source_read(src, bytes.data() + done, bytes.size() - done);
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    zip_source_close(src);
  }
  zip_source_free(src);
  if (!ok) throw Error("Cannot save '" + path + "': the package could not be built in memory");
  return bytes;
}

void CheckSaveTarget(const std::string& path) {
  std::string folder;
  size_t slash = path.find_last_of('/');
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error("Cannot save '" + path + "': the folder does not exist");
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Error("Cannot save '" + path + "': a folder has that name");
  if (slash == path.size() - 1) throw Error("Cannot save '" + path + "': no file name");
}

std::string CellText(const Book& book, const Cell& cell) {
  switch (cell.type) {
    case CellType::Blank: return "";
    case CellType::Number:
      return FormatNumber(cell.number, book.styles->CodeOf(cell.style), book.styles->date1904);
    case CellType::Boolean: return FormatBoolean(cell.number != 0);
    case CellType::String:
      return FormatText(book.strings.Text(cell.index), book.styles->CodeOf(cell.style));
    case CellType::Error:
    case CellType::Field: return std::string(book.strings.Text(cell.index));
  }
  return "";
}

namespace {

const char* MainContentType(std::string_view ext) {
  if (ext == "xlsm") return "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
  if (ext == "xltx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
  if (ext == "xltm") return "application/vnd.ms-excel.template.macroEnabled.main+xml";
  return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
}

bool IsFormatPrAttribute(const std::string& n) {
  static const char* known[] = {"baseColWidth", "defaultColWidth", "defaultRowHeight", "customHeight", "zeroHeight",
                                "thickTop", "thickBottom", "outlineLevelRow", "outlineLevelCol"};
  for (const char* k : known)
    if (n == k) return true;
  return false;
}

void AppendCellRef(std::string& out, int32_t row, int32_t col) {
  char buf[4];
  int n = 0;
  while (col > 0 && n < 4) {
    buf[n++] = static_cast<char>('A' + (col - 1) % 26);
    col = (col - 1) / 26;
  }
  while (n > 0) out.push_back(buf[--n]);
  AppendInt(out, row);
}

void AppendFloat(std::string& out, double v) { AppendDouble(out, v); }

// Room for one cell written by PutCell: <c r="XFD1048576" s="4294967295"
// t="b"><v>-2.2250738585072014e-308</v></c> and a little more.
constexpr size_t kCellRoom = 80;

// The same text as std::to_chars(double) (shortest round trip), taking the
// integer path for integral values where that text is the plain digits.
inline char* PutDouble(char* p, double v) {
  if (v > -9007199254740992.0 && v < 9007199254740992.0) {
    auto n = static_cast<int64_t>(v);
    if (static_cast<double>(n) == v && (n != 0 || !std::signbit(v))) {
      char* end = std::to_chars(p, p + 24, n).ptr;
      // to_chars picks the exponent form when it is shorter ("1e+05").
      const char* digits = p + (n < 0);
      int k = static_cast<int>(end - digits), t = 0;
      while (t < k - 1 && end[-1 - t] == '0') ++t;
      int sig = k - t;
      if (k <= sig + (sig > 1 ? 1 : 0) + 4) return end;
    }
  }
  return std::to_chars(p, p + 32, v).ptr;
}

inline char* PutText(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

inline char* PutUint(char* p, uint32_t v) { return std::to_chars(p, p + 10, v).ptr; }

struct SheetWriter {
  const Book& book;
  const Sheet& sheet;
  bool selected;
  std::vector<int32_t>& sst_map;
  std::vector<uint32_t>& sst_order;
  bool& has_formulas;
  uint32_t style_limit;
  size_t& sst_refs;  // cells written with t="s"
  StreamDeflater* stream = nullptr;  // takes the part's blocks as they fill
  size_t handed = 0;

  uint32_t Style(uint32_t s) const { return s < style_limit ? s : 0; }

  uint32_t SharedIndex(uint32_t pool_index) {
    ++sst_refs;
    int32_t& m = sst_map[pool_index];
    if (m < 0) {
      m = static_cast<int32_t>(sst_order.size());
      sst_order.push_back(pool_index);
    }
    return static_cast<uint32_t>(m);
  }

  void Write(std::string& out) {
    out.append(kXmlDecl);
    out.append("<worksheet xmlns=\"").append(kMainNs).append("\" xmlns:r=\"").append(kRelNs).append("\">");
    // Extent of the cells.
    const Rect extent = CellExtent(sheet);
    out.append("<dimension ref=\"");
    if (extent.r1) out.append(RectName(extent));
    else out.append("A1");
    out.append("\"/><sheetViews><sheetView ");
    if (selected) out.append("tabSelected=\"1\" ");
    out.append("workbookViewId=\"0\"/></sheetViews>");
    bool has_row_height = false;
    out.append("<sheetFormatPr");
    for (const auto& [k, v] : sheet.format_pr) {
      if (!IsFormatPrAttribute(k)) continue;
      if (k == "defaultRowHeight") has_row_height = true;
      out.append(" ").append(k).append("=\"");
      AppendXmlEscaped(out, v);
      out.append("\"");
    }
    if (!has_row_height) out.append(" defaultRowHeight=\"15\"");
    out.append("/>");
    if (!sheet.cols.empty()) {
      out.append("<cols>");
      for (const ColumnInfo& c : sheet.cols) {
        out.append("<col min=\"");
        AppendInt(out, c.min);
        out.append("\" max=\"");
        AppendInt(out, c.max);
        out.append("\"");
        if (c.has_width) {
          out.append(" width=\"");
          AppendFloat(out, c.width);
          out.append("\"");
        }
        if (c.style) {
          out.append(" style=\"");
          AppendInt(out, Style(c.style));
          out.append("\"");
        }
        if (c.hidden) out.append(" hidden=\"1\"");
        if (c.best_fit) out.append(" bestFit=\"1\"");
        if (c.custom_width && c.has_width) out.append(" customWidth=\"1\"");
        if (c.outline) {
          out.append(" outlineLevel=\"");
          AppendInt(out, c.outline);
          out.append("\"");
        }
        if (c.collapsed) out.append(" collapsed=\"1\"");
        out.append("/>");
      }
      out.append("</cols>");
    }
    out.append("<sheetData>");
    for (const Row& r : sheet.rows) {
      WriteRow(out, r);
      if (stream && out.size() - handed >= StreamDeflater::kBlock) stream->Hand(out, handed, false);
    }
    out.append("</sheetData>");
    if (!sheet.merges.empty()) {
      out.append("<mergeCells count=\"");
      AppendInt(out, static_cast<int64_t>(sheet.merges.size()));
      out.append("\">");
      for (const Rect& m : sheet.merges) {
        out.append("<mergeCell ref=\"").append(RectName(m)).append("\"/>");
      }
      out.append("</mergeCells>");
    }
    AppendSheetExtras(out, sheet.extras.get());
    AppendLegacyDrawing(out, sheet);
    out.append("</worksheet>");
    if (stream) stream->Hand(out, handed, true);
  }

  void WriteRow(std::string& out, const Row& r) {
    out.append("<row r=\"");
    AppendInt(out, r.r);
    out.append("\"");
    if ((r.flags & kRowCustomFormat) && r.style) {
      out.append(" s=\"");
      AppendInt(out, Style(r.style));
      out.append("\" customFormat=\"1\"");
    }
    if (r.flags & kRowHasHeight) {
      out.append(" ht=\"");
      AppendFloat(out, r.height);
      out.append("\"");
    }
    if (r.flags & kRowHidden) out.append(" hidden=\"1\"");
    if ((r.flags & kRowCustomHeight) && (r.flags & kRowHasHeight)) out.append(" customHeight=\"1\"");
    if (r.outline) {
      out.append(" outlineLevel=\"");
      AppendInt(out, r.outline);
      out.append("\"");
    }
    if (r.flags & kRowCollapsed) out.append(" collapsed=\"1\"");
    if (r.cells.empty()) {
      out.append("/>");
      return;
    }
    out.append(">");
    // Plain cells are written straight into room made for them; cells with
    // a formula, an error or a delimited-text field take WriteCell.
    char row_text[12];
    size_t row_len = static_cast<size_t>(std::to_chars(row_text, row_text + sizeof row_text, r.r).ptr - row_text);
    size_t n = r.cells.size();
    auto room = [&](size_t cells) {
      size_t at = out.size();
      out.resize(at + cells * kCellRoom + 8);
      return out.data() + at;
    };
    char* p = room(n);
    for (size_t i = 0; i < n; ++i) {
      const Cell& c = r.cells[i];
      if ((c.flags & kCellHasFormula) || c.type == CellType::Error || c.type == CellType::Field) {
        out.resize(static_cast<size_t>(p - out.data()));
        WriteCell(out, r.r, c);
        p = room(n - i);
        continue;
      }
      p = PutCell(p, row_text, row_len, c);
    }
    p = PutText(p, "</row>");
    out.resize(static_cast<size_t>(p - out.data()));
  }

  // A cell without a formula: blank, number, boolean or shared string.
  char* PutCell(char* p, const char* row_text, size_t row_len, const Cell& c) {
    p = PutText(p, "<c r=\"");
    char letters[4];
    int nl = 0;
    for (int32_t col = c.col; col > 0 && nl < 4; col = (col - 1) / 26)
      letters[nl++] = static_cast<char>('A' + (col - 1) % 26);
    while (nl > 0) *p++ = letters[--nl];
    std::memcpy(p, row_text, row_len);
    p += row_len;
    *p++ = '"';
    if (c.style) {
      p = PutText(p, " s=\"");
      p = PutUint(p, Style(c.style));
      *p++ = '"';
    }
    switch (c.type) {
      case CellType::Number:
        p = PutText(p, "><v>");
        p = PutDouble(p, c.number);
        break;
      case CellType::String:
        p = PutText(p, " t=\"s\"><v>");
        p = PutUint(p, SharedIndex(c.index));
        break;
      case CellType::Boolean:
        p = PutText(p, c.number != 0 ? " t=\"b\"><v>1" : " t=\"b\"><v>0");
        break;
      default:
        return PutText(p, "/>");
    }
    return PutText(p, "</v></c>");
  }

  void WriteCell(std::string& out, int32_t row, const Cell& c) {
    out.append("<c r=\"");
    AppendCellRef(out, row, c.col);
    out.append("\"");
    if (c.style) {
      out.append(" s=\"");
      AppendInt(out, Style(c.style));
      out.append("\"");
    }
    const Formula* f = nullptr;
    if (c.flags & kCellHasFormula) {
      auto it = sheet.formulas.find(CellKey(row, c.col));
      if (it != sheet.formulas.end() && !it->second.text.empty() && it->second.kind != FormulaKind::SharedChild)
        f = &it->second;
    }
    if (f) has_formulas = true;
    switch (c.type) {
      case CellType::Blank:
        if (!f) {
          out.append("/>");
          return;
        }
        out.append(">");
        break;
      case CellType::Number:
        out.append(">");
        break;
      case CellType::Boolean:
        out.append(" t=\"b\">");
        break;
      case CellType::Error:
        out.append(" t=\"e\">");
        break;
      case CellType::String:
        out.append(f ? " t=\"str\">" : " t=\"s\">");
        break;
      case CellType::Field: {
        std::string_view text = book.strings.Text(c.index);
        EnteredValue ev = InterpretEnteredText(text);
        if (ev.kind == EnteredValue::Kind::Number) {
          out.append("><v>");
          AppendDouble(out, ev.number);
          out.append("</v></c>");
          return;
        }
        out.append(" t=\"s\"><v>");
        AppendInt(out, SharedIndex(c.index));
        out.append("</v></c>");
        return;
      }
    }
    if (f) {
      if (f->kind == FormulaKind::Array) {
        out.append("<f t=\"array\" ref=\"").append(RectName(f->ref)).append("\">");
      } else {
        out.append("<f>");
      }
      AppendXmlEscaped(out, f->text);
      out.append("</f>");
    }
    switch (c.type) {
      case CellType::Blank: break;
      case CellType::Number:
        out.append("<v>");
        AppendDouble(out, c.number);
        out.append("</v>");
        break;
      case CellType::Boolean: out.append(c.number != 0 ? "<v>1</v>" : "<v>0</v>"); break;
      case CellType::Error:
        out.append("<v>");
        AppendXmlEscaped(out, book.strings.Text(c.index));
        out.append("</v>");
        break;
      case CellType::String:
        out.append("<v>");
        if (f) AppendEscaped(out, book.strings.Text(c.index));
        else AppendInt(out, SharedIndex(c.index));
        out.append("</v>");
        break;
      case CellType::Field: break;
    }
    out.append("</c>");
  }
};

void AppendSharedStrings(std::string& out, const Book& book, const std::vector<uint32_t>& order, size_t refs) {
  out.append(kXmlDecl);
  out.append("<sst xmlns=\"").append(kMainNs).append("\" count=\"");
  AppendInt(out, static_cast<int64_t>(refs));
  out.append("\" uniqueCount=\"");
  AppendInt(out, static_cast<int64_t>(order.size()));
  out.append("\">");
  for (uint32_t i : order) {
    std::string_view rich = book.strings.Rich(i);
    out.append("<si>");
    if (!rich.empty()) {
      out.append(rich);
    } else {
      std::string_view t = book.strings.Text(i);
      bool keep_space = !t.empty() && (t.front() == ' ' || t.back() == ' ' || t.find('\n') != std::string_view::npos ||
                                       t.front() == '\t' || t.back() == '\t');
      out.append(keep_space ? "<t xml:space=\"preserve\">" : "<t>");
      AppendEscaped(out, t);
      out.append("</t>");
    }
    out.append("</si>");
  }
  out.append("</sst>");
}

}  // namespace

void WriteXlsx(const Book& book, const std::string& path, std::string_view extension) {
  CheckSaveTarget(path);
  Stylesheet& styles = *book.styles;
  if (!styles.templ) styles.templ = std::make_shared<ZipTemplate>();
  ZipTemplate& templ = *styles.templ;

  // The parts written for this workbook.
  std::vector<int32_t> sst_map(book.strings.Size(), -1);
  std::vector<uint32_t> sst_order;
  bool has_formulas = false;
  std::vector<std::string> sheet_parts;
  // Sheet parts already deflated (by index into sheet_parts), and the one being deflated.
  std::unordered_map<size_t, std::unique_ptr<Deflated>> pre;
  std::unique_ptr<StreamDeflater> streaming;
  size_t streaming_part = 0;
  std::vector<uint32_t> written;  // sheet indices written (chartsheets are not)
  uint32_t style_limit = styles.xf_codes.empty() ? 1 : static_cast<uint32_t>(styles.xf_codes.size());
  size_t refs = 0;
  uint32_t active = 0;
  for (uint32_t i = 0; i < book.sheets.size(); ++i) {
    const Sheet& sh = *book.sheets[i];
    if (sh.is_chart) continue;
    if (i == book.active_sheet) active = static_cast<uint32_t>(written.size());
    written.push_back(i);
    sheet_parts.emplace_back();
    std::string& out = sheet_parts.back();
    size_t cells = 0;
    for (const Row& r : sh.rows) cells += r.cells.size();
    // Room for every plain cell, so that the part is never moved while it
    // grows; pages not written to cost nothing.
    out.reserve(std::min<size_t>(4096 + sh.rows.size() * 128 + cells * kCellRoom, size_t{1} << 30));
    SheetWriter w{book, sh, i == book.active_sheet, sst_map, sst_order, has_formulas, style_limit, refs};
    // A big part is deflated on a second thread while it is written; one
    // such part at a time.
    if (cells * 16 >= kStreamDeflate && cells < (size_t{1} << 24)) {
      if (streaming) pre[streaming_part] = streaming->Finish();
      streaming.reset();
      try {
        streaming = std::make_unique<StreamDeflater>();
        streaming_part = sheet_parts.size() - 1;
        w.stream = streaming.get();
      } catch (const std::system_error&) {
        // No second thread to be had: the part is deflated when it is added.
      }
    }
    w.Write(out);
  }
  if (written.empty()) {
    // A workbook needs one worksheet: write an empty one.
    sheet_parts.emplace_back();
    static const Sheet empty_sheet;
    SheetWriter w{book, empty_sheet, true, sst_map, sst_order, has_formulas, style_limit, refs};
    w.Write(sheet_parts.back());
  }
  bool has_theme = !styles.theme_xml.empty();
  size_t nsheets = sheet_parts.size();
  // The other sheet parts are deflated by a second thread while this one
  // makes the rest of the package; should it fail, they are deflated when added.
  std::vector<std::unique_ptr<Deflated>> ahead(nsheets);
  struct Joiner {
    std::thread t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } ahead_worker;
  {
    std::vector<size_t> todo;
    for (size_t i = 0; i < nsheets; ++i)
      if (!pre.count(i) && !(streaming && i == streaming_part) && sheet_parts[i].size() >= kOwnDeflate &&
          sheet_parts[i].size() < (1u << 30))
        todo.push_back(i);
    if (!todo.empty()) {
      try {
        ahead_worker.t = std::thread([&ahead, &sheet_parts, todo = std::move(todo)] {
          for (size_t i : todo) {
            try {
              ahead[i] = DeflateWhole(sheet_parts[i]);
            } catch (...) {
              ahead[i].reset();
            }
          }
        });
      } catch (const std::system_error&) {
        // No second thread to be had: the parts are deflated when added.
      }
    }
  }
  // Notes: sheet i's are xl/comments<notes_no[i]>.xml, 0 for none.
  std::vector<int> notes_no(written.size(), 0);
  int nnotes = 0;
  for (size_t i = 0; i < written.size(); ++i)
    if (HasComments(*book.sheets[written[i]])) notes_no[i] = ++nnotes;

  // Constant or nearly constant parts.
  std::string ct;
  ct.append(kXmlDecl);
  ct.append(
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>");
  if (nnotes)
    ct.append("<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>");
  ct.append("<Override PartName=\"/xl/workbook.xml\" ContentType=\"");
  ct.append(MainContentType(extension)).append("\"/>");
  for (int n = 1; n <= nnotes; ++n) {
    ct.append("<Override PartName=\"/xl/comments");
    AppendInt(ct, n);
    ct.append(".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>");
  }
  for (size_t i = 0; i < nsheets; ++i) {
    ct.append("<Override PartName=\"/xl/worksheets/sheet");
    AppendInt(ct, static_cast<int64_t>(i + 1));
    ct.append(
        ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
  }
  if (has_theme)
    ct.append(
        "<Override PartName=\"/xl/theme/theme1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>");
  ct.append(
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "</Types>");

  std::string root_rels;
  root_rels.append(kXmlDecl);
  root_rels.append("<Relationships xmlns=\"").append(kPkgRelNs).append(
      "\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>");

  std::string wb;
  wb.append(kXmlDecl);
  wb.append("<workbook xmlns=\"").append(kMainNs).append("\" xmlns:r=\"").append(kRelNs).append("\">");
  wb.append(styles.date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>");
  wb.append("<bookViews><workbookView activeTab=\"");
  AppendInt(wb, active);
  wb.append("\"/></bookViews><sheets>");
  for (size_t i = 0; i < nsheets; ++i) {
    const Sheet* sh = i < written.size() ? book.sheets[written[i]].get() : nullptr;
    wb.append("<sheet name=\"");
    AppendXmlEscaped(wb, sh ? sh->name : std::string("Sheet1"));
    wb.append("\" sheetId=\"");
    AppendInt(wb, static_cast<int64_t>(i + 1));
    wb.append("\"");
    if (sh && sh->hidden && i != active) wb.append(" state=\"hidden\"");
    wb.append(" r:id=\"rId");
    AppendInt(wb, static_cast<int64_t>(i + 1));
    wb.append("\"/>");
  }
  wb.append("</sheets>");
  if (has_formulas) wb.append("<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>");
  wb.append("</workbook>");

  std::string wb_rels;
  wb_rels.append(kXmlDecl);
  wb_rels.append("<Relationships xmlns=\"").append(kPkgRelNs).append("\">");
  for (size_t i = 0; i < nsheets; ++i) {
    wb_rels.append("<Relationship Id=\"rId");
    AppendInt(wb_rels, static_cast<int64_t>(i + 1));
    wb_rels.append(
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet");
    AppendInt(wb_rels, static_cast<int64_t>(i + 1));
    wb_rels.append(".xml\"/>");
  }
  std::string next = std::to_string(nsheets + 1);
  wb_rels.append("<Relationship Id=\"rId" + next +
                 "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                 "Target=\"styles.xml\"/>");
  wb_rels.append("<Relationship Id=\"rId" + std::to_string(nsheets + 2) +
                 "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                 "Target=\"sharedStrings.xml\"/>");
  if (has_theme)
    wb_rels.append("<Relationship Id=\"rId" + std::to_string(nsheets + 3) +
                   "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme\" "
                   "Target=\"theme/theme1.xml\"/>");
  wb_rels.append("</Relationships>");

  std::string sst;
  sst.reserve(256 + sst_order.size() * 24);
  AppendSharedStrings(sst, book, sst_order, refs);

  struct TemplPart {
    const char* name;
    zip_uint64_t index;
  };
  std::vector<TemplPart> tparts;
  tparts.push_back({"[Content_Types].xml", templ.Index("ct\n" + ct, ct)});
  tparts.push_back({"_rels/.rels", templ.Index("rr\n" + root_rels, root_rels)});
  tparts.push_back({"xl/workbook.xml", templ.Index("wb\n" + wb, wb)});
  tparts.push_back({"xl/_rels/workbook.xml.rels", templ.Index("wr\n" + wb_rels, wb_rels)});
  tparts.push_back({"xl/styles.xml", templ.Index("styles", styles.styles_xml)});
  if (has_theme) tparts.push_back({"xl/theme/theme1.xml", templ.Index("theme", styles.theme_xml)});
  // The package is built in memory and written whole by WriteFileAtomically,
  // so that no partial file is ever seen under the target's name.
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* package = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!package) throw Error("Cannot save '" + path + "': out of memory");
  zip_source_keep(package);
  zip_t* za = zip_open_from_source(package, ZIP_TRUNCATE, &ze);
  if (!za) {
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    zip_source_free(package);
    zip_source_free(package);
    throw Error("Cannot save '" + path + "': " + msg);
  }
  auto fail = [&](const std::string& why) {
    zip_discard(za);
    zip_source_free(package);
    throw Error("Cannot save '" + path + "': " + why);
  };
  auto add_templ = [&](const TemplPart& p) {
    zip_source_t* s = zip_source_zip(za, templ.archive(), p.index, 0, 0, 0);
    if (!s) fail(ZipMessage(za));
    if (zip_file_add(za, p.name, s, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(s);
      fail(ZipMessage(za));
    }
  };
  auto add_buffer = [&](const std::string& name, const std::string& data, std::unique_ptr<Deflated> d = nullptr) {
    if (!d && data.size() >= kOwnDeflate && data.size() < (1u << 30)) d = DeflateWhole(data);
    if (!d && data.size() >= kTwoThreadDeflate && data.size() < (1u << 30)) d = DeflateInHalves(data);
    if (d) {
      zip_source_t* s = zip_source_function(za, DeflatedSource, d.get());
      if (!s) fail(ZipMessage(za));
      d.release();  // the source owns it now
      if (zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(s);
        fail(ZipMessage(za));
      }
      return;
    }
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!s) fail(ZipMessage(za));
    zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      fail(ZipMessage(za));
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kPieceLevel);
  };
  for (const TemplPart& p : tparts) add_templ(p);
  add_buffer("xl/sharedStrings.xml", sst);
  // Relationships of sheets with links outside the package or with notes,
  // and the parts of the notes.
  std::vector<std::pair<std::string, std::string>> sheet_rels;
  uint32_t shape_block = 1;
  for (size_t i = 0; i < written.size(); ++i) {
    const Sheet& sh = *book.sheets[written[i]];
    if (!sh.extras && !notes_no[i]) continue;
    std::vector<std::string> targets = SheetLinkTargets(sh.extras.get());
    std::string notes_rels;
    if (notes_no[i]) {
      std::string n = std::to_string(notes_no[i]);
      sheet_rels.emplace_back("xl/comments" + n + ".xml", CommentsXml(*sh.comments));
      sheet_rels.emplace_back("xl/drawings/vmlDrawing" + n + ".vml", CommentsVml(*sh.comments, shape_block, shape_block));
      notes_rels = CommentsRelationships(targets.size(), notes_no[i]);
    }
    if (!targets.empty() || !notes_rels.empty())
      sheet_rels.emplace_back("xl/worksheets/_rels/sheet" + std::to_string(i + 1) + ".xml.rels",
                              SheetRelsXml(targets, notes_rels));
  }
  if (streaming) pre[streaming_part] = streaming->Finish();
  if (ahead_worker.t.joinable()) ahead_worker.t.join();
  for (size_t i = 0; i < nsheets; ++i)
    if (ahead[i]) pre[i] = std::move(ahead[i]);
  for (size_t i = 0; i < nsheets; ++i) {
    auto it = pre.find(i);
    add_buffer("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheet_parts[i],
               it == pre.end() ? nullptr : std::move(it->second));
  }
  for (const auto& [name, xml] : sheet_rels) add_buffer(name, xml);
  if (zip_close(za) != 0) {
    std::string why = ZipMessage(za);
    fail(why);
  }
  WriteFileAtomically(path, ReadWholeSource(package, path));
}

}  // namespace cleavora::engine::detail
