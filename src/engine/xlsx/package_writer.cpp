// Writes a workbook as an OOXML package. The parts that are the same for
// every piece of a source (content types, relationships, workbook part,
// styles, theme) are deflated once into an in-memory template archive and
// copied into each piece without inflating them again. Other parts of some
// size are deflated by us (whole by libdeflate, or a sheet of many cells on
// a second thread while it is being written) and handed to libzip already
// deflated.
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/beside.h"
#include "engine/comments.h"
#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/save_file.h"
#include "engine/sheet_extras.h"
#include "engine/xlsx/comments.h"
#include "engine/xlsx/deflate.h"
#include "engine/xlsx/extras.h"
#include "engine/xlsx/package_parts.h"
#include "engine/xlsx/sheet_package.h"
#include "engine/xlsx/sheet_writer.h"
#include "engine/xlsx/zip_bytes.h"

namespace cleavora::engine::detail {

namespace {

constexpr zip_uint32_t kTemplateLevel = 6;

// A part deflated ahead of time, handed to libzip with the sizes and CRC
// its stat needs, so that libzip copies it without deflating it again. Its
// deflated bytes lie in memory or in a scratch file (ReadAt).
struct DeflatedEntry {
  uint64_t size = 0, comp_size = 0;
  uint32_t crc = 0;
  time_t mtime = time(nullptr);
  uint64_t pos = 0;
  zip_error_t error;

  DeflatedEntry(uint64_t s, uint64_t c, uint32_t k) : size(s), comp_size(c), crc(k) { zip_error_init(&error); }
  virtual ~DeflatedEntry() { zip_error_fini(&error); }
  DeflatedEntry(const DeflatedEntry&) = delete;
  DeflatedEntry& operator=(const DeflatedEntry&) = delete;
  // Up to `n` deflated bytes from `pos` into `data`; -1 with `error` set.
  virtual zip_int64_t ReadAt(void* data, zip_uint64_t n) = 0;
};

struct MemoryEntry : DeflatedEntry {
  std::string bytes;
  explicit MemoryEntry(Deflated&& p) : DeflatedEntry(p.size, p.bytes.size(), p.crc), bytes(std::move(p.bytes)) {}
  zip_int64_t ReadAt(void* data, zip_uint64_t n) override {
    std::memcpy(data, bytes.data() + pos, n);
    return static_cast<zip_int64_t>(n);
  }
};

// A part deflated into a scratch file (FileDeflater); the file goes with it.
struct FileEntry : DeflatedEntry {
  int fd;
  FileEntry(int f, const FileDeflater::Result& p) : DeflatedEntry(p.size, p.written, p.crc), fd(f) {}
  ~FileEntry() override { close(fd); }
  zip_int64_t ReadAt(void* data, zip_uint64_t n) override {
    ssize_t got = 0;
    do got = pread(fd, data, n, static_cast<off_t>(pos));
    while (got < 0 && errno == EINTR);
    if (got < 0 || (got == 0 && n > 0)) {
      zip_error_set(&error, ZIP_ER_READ, got < 0 ? errno : EIO);
      return -1;
    }
    return got;
  }
};

zip_int64_t DeflatedSource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* d = static_cast<DeflatedEntry*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      d->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_int64_t got = d->ReadAt(data, std::min<zip_uint64_t>(len, d->comp_size - d->pos));
      if (got > 0) d->pos += static_cast<uint64_t>(got);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
      st->size = d->size;
      st->comp_size = d->comp_size;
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

// Hands `entry` to `za` as `name`; false (libzip's error in `za`) when it
// cannot be added. The entry goes either way.
bool AddDeflatedEntry(zip_t* za, const std::string& name, std::unique_ptr<DeflatedEntry> entry) {
  zip_source_t* s = zip_source_function(za, DeflatedSource, entry.get());
  if (!s) return false;
  entry.release();  // the source owns it now
  if (zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(s);
    return false;
  }
  return true;
}

}  // namespace

class ZipTemplate {
 public:
  ~ZipTemplate() {
    if (za_) zip_discard(za_);
  }

  // The index of an entry holding `bytes` (keyed by `key`), adding it (and
  // rebuilding the archive) when new. Indices never change once given.
  // Nothing once the template is full: parts that differ from piece to piece
  // (a whole-sheet copy's workbook part names its sheet) would otherwise
  // rebuild it for every piece.
  std::optional<zip_uint64_t> Index(const std::string& key, std::string_view bytes) {
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    if (entries_.size() >= kMaxEntries) return std::nullopt;
    entries_.emplace_back(key, std::string(bytes));
    Rebuild();
    return index_.at(key);
  }
  zip_t* archive() const { return za_; }

 private:
  static constexpr size_t kMaxEntries = 64;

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

std::string ReadWholeSource(zip_source_t* src, const std::string& path) {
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

bool AddDeflatedPart(zip_t* za, const std::string& name, Deflated&& part) {
  return AddDeflatedEntry(za, name, std::make_unique<MemoryEntry>(std::move(part)));
}

MemoryZip::MemoryZip(const std::string& path) : ZipParts(path) {
  zip_error_t ze;
  zip_error_init(&ze);
  source_ = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!source_) throw Error("Cannot save '" + path + "': out of memory");
  zip_source_keep(source_);
  za_ = zip_open_from_source(source_, ZIP_TRUNCATE, &ze);
  if (!za_) {
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    zip_source_free(source_);
    zip_source_free(source_);
    throw Error("Cannot save '" + path + "': " + msg);
  }
}

MemoryZip::~MemoryZip() {
  if (za_) zip_discard(za_);
  if (source_) zip_source_free(source_);
}

void ZipParts::AddCopy(const std::string& name, zip_t* archive, zip_uint64_t index) {
  zip_source_t* s = zip_source_zip(za_, archive, index, 0, 0, 0);
  if (!s) Fail();
  if (zip_file_add(za_, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(s);
    Fail();
  }
}

void ZipParts::Add(const std::string& name, const std::string& data, bool stored) {
  zip_source_t* s = zip_source_buffer(za_, data.data(), data.size(), 0);
  if (!s) Fail();
  zip_int64_t idx = zip_file_add(za_, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(s);
    Fail();
  }
  zip_set_file_compression(za_, static_cast<zip_uint64_t>(idx), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                           stored ? 0 : kPieceLevel);
}

void ZipParts::AddDeflated(const std::string& name, Deflated&& part) {
  if (!AddDeflatedPart(za_, name, std::move(part))) Fail();
}

void ZipParts::Fail() { throw Error("Cannot save '" + path_ + "': " + zip_strerror(za_)); }

std::string MemoryZip::Finish() {
  if (zip_close(za_) != 0) Fail();
  za_ = nullptr;
  return ReadWholeSource(std::exchange(source_, nullptr), path_);
}

// libzip writes the package through this source straight into the save's
// temporary file; there is no archive to read before (it is made new).
struct FileZip::Target {
  int fd;
  zip_error_t error;

  explicit Target(int f) : fd(f) { zip_error_init(&error); }
  ~Target() { zip_error_fini(&error); }

  zip_int64_t Fail(int err) {
    zip_error_set(&error, ZIP_ER_WRITE, err);
    return -1;
  }

  static zip_int64_t Call(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* t = static_cast<Target*>(user);
    switch (cmd) {
      case ZIP_SOURCE_STAT:
        // No archive yet: libzip starts a new one.
        zip_error_set(&t->error, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_READ:
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_COMMIT_WRITE:    // AtomicFile::Commit puts it in place
      case ZIP_SOURCE_ROLLBACK_WRITE:  // AtomicFile removes it
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
        if (ftruncate(t->fd, 0) != 0 || lseek(t->fd, 0, SEEK_SET) != 0) return t->Fail(errno);
        return 0;
      case ZIP_SOURCE_WRITE: {
        const char* p = static_cast<const char*>(data);
        size_t done = 0;
        while (done < len) {
          ssize_t w = write(t->fd, p + done, len - done);
          if (w < 0) {
            if (errno == EINTR) continue;
            return t->Fail(errno);
          }
          done += static_cast<size_t>(w);
        }
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &t->error);
        if (!args) return -1;
        if (lseek(t->fd, static_cast<off_t>(args->offset), args->whence) < 0) return t->Fail(errno);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE: {
        off_t at = lseek(t->fd, 0, SEEK_CUR);
        if (at < 0) return t->Fail(errno);
        return at;
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&t->error, data, len);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
            ZIP_SOURCE_REMOVE, -1);
      default:
        zip_error_set(&t->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

FileZip::FileZip(const std::string& path) : ZipParts(path), file_(path), target_(std::make_unique<Target>(file_.fd())) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_function_create(&Target::Call, target_.get(), &ze);
  if (src) za_ = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &ze);
  if (!za_) {
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    if (src) zip_source_free(src);
    throw Error("Cannot save '" + path + "': " + msg);
  }
  zip_error_fini(&ze);
}

FileZip::~FileZip() {
  if (za_) zip_discard(za_);
}

void FileZip::AddDeflatedFile(const std::string& name, int fd, const FileDeflater::Result& part) {
  // (The entry closes the descriptor, added or not.)
  if (!AddDeflatedEntry(za_, name, std::make_unique<FileEntry>(fd, part))) Fail();
}

void FileZip::Finish() {
  if (zip_close(za_) != 0) Fail();
  za_ = nullptr;
  file_.Commit();
}


namespace {

// A part deflated into a scratch file beside the target, until the package takes it.
struct ScratchPart {
  int fd = -1;
  FileDeflater::Result result;

  ScratchPart() = default;
  ScratchPart(ScratchPart&& o) noexcept : fd(std::exchange(o.fd, -1)), result(o.result) {}
  ScratchPart& operator=(ScratchPart&&) = delete;
  ~ScratchPart() {
    if (fd >= 0) close(fd);
  }
};

// Writes a part by `write(FileDeflater&)` into a scratch file beside `path`.
template <class Write>
ScratchPart WriteScratchPart(const std::string& path, Write&& write) {
  ScratchPart part;
  part.fd = ScratchFileBeside(path);
  if (part.fd < 0) throw Error("Cannot save '" + path + "': " + std::strerror(errno));
  {
    FileDeflater deflater(part.fd);
    write(deflater);
    part.result = deflater.Finish();
  }
  if (part.result.error) throw Error("Cannot save '" + path + "': " + std::strerror(part.result.error));
  return part;
}

// A numbered piece's package: large parts deflated here, faster than libzip
// would. Built in memory and saved whole, or, when some part is too big to
// hold, built in the save's temporary file.
class Package {
 public:
  Package(const std::string& path, bool on_disk) : path_(path) {
    if (on_disk) disk_.emplace(path);
    else memory_.emplace(path);
  }

  void AddCopy(const char* name, zip_t* archive, zip_uint64_t index) { Parts().AddCopy(name, archive, index); }

  // `data`, or `d` when it was deflated ahead. Parts of some size are
  // deflated here; the rest libzip deflates when finishing, so `data` must
  // live until then.
  void Add(const std::string& name, const std::string& data, std::unique_ptr<Deflated> d = nullptr) {
    if (!d && data.size() >= kOwnDeflate && data.size() < kMaxOwnDeflate) d = DeflateWhole(data);
    if (!d && data.size() >= kTwoThreadDeflate && data.size() < kMaxOwnDeflate) d = DeflateInHalves(data);
    if (d) return Parts().AddDeflated(name, std::move(*d));
    Parts().Add(name, data);
  }

  // A part deflated into a scratch file (packages on disk only).
  void Add(const std::string& name, ScratchPart&& part) {
    disk_->AddDeflatedFile(name, std::exchange(part.fd, -1), part.result);
  }

  // Writes the package and puts it in place of the target.
  void Save() {
    if (disk_) disk_->Finish();
    else WriteFileAtomically(path_, memory_->Finish());
  }

 private:
  ZipParts& Parts() { return disk_ ? static_cast<ZipParts&>(*disk_) : *memory_; }
  std::string path_;
  std::optional<MemoryZip> memory_;
  std::optional<FileZip> disk_;
};

// The sheet parts of a package, some of them deflated while written.
struct SheetParts {
  std::vector<std::string> xml;
  std::vector<uint32_t> written;  // the book's sheets with a part (chartsheets have none)
  uint32_t active = 0;            // the part of the active sheet
  std::unordered_map<size_t, std::unique_ptr<Deflated>> deflated;  // by part
  // The part being deflated by a second thread while written; one at a time.
  std::unique_ptr<StreamDeflater> streaming;
  size_t streaming_part = 0;
  // Parts too big to hold, deflated into scratch files while written.
  std::unordered_map<size_t, ScratchPart> on_disk;

  void FinishStreaming() {
    if (streaming) deflated[streaming_part] = streaming->Finish();
    streaming.reset();
  }
};

// Whether the sheet's part is written a block at a time into a file.
bool Streamed(const Sheet& sheet) {
  return !sheet.is_chart && (sheet.deferred || StoredCells(sheet) >= StreamedPartCells());
}

void WriteSheetParts(const Book& book, const std::string& path, SheetPartsShared& shared, SheetParts& parts) {
  for (uint32_t i = 0; i < book.sheets.size(); ++i) {
    const Sheet& sh = *book.sheets[i];
    if (sh.is_chart) continue;
    if (i == book.active_sheet) parts.active = static_cast<uint32_t>(parts.written.size());
    parts.written.push_back(i);
    parts.xml.emplace_back();
    if (Streamed(sh)) {
      parts.on_disk.emplace(parts.xml.size() - 1, WriteScratchPart(path, [&](FileDeflater& to) {
                              WriteSheetPartTo(book, sh, i == book.active_sheet, shared, to);
                            }));
      continue;
    }
    const size_t cells = StoredCells(sh);
    StreamDeflater* stream = nullptr;
    if (cells * 16 >= kStreamDeflate && cells < (size_t{1} << 24)) {
      parts.FinishStreaming();
      // Without a second thread the part is deflated when it is added.
      parts.streaming = StreamDeflater::Start();
      parts.streaming_part = parts.xml.size() - 1;
      stream = parts.streaming.get();
    }
    WriteSheetPart(book, sh, i == book.active_sheet, shared, stream, parts.xml.back());
  }
  if (parts.written.empty()) {
    // A workbook needs one worksheet: write an empty one.
    static const Sheet empty_sheet;
    parts.xml.emplace_back();
    WriteSheetPart(book, empty_sheet, true, shared, nullptr, parts.xml.back());
  }
}

// Deflates the sheet parts not deflated yet on a second thread while the
// rest of the package is made; without one they are deflated when added.
class DeflateAhead {
 public:
  explicit DeflateAhead(const SheetParts& parts) : ahead_(parts.xml.size()) {
    std::vector<size_t> todo;
    for (size_t i = 0; i < parts.xml.size(); ++i)
      if (!parts.deflated.count(i) && !(parts.streaming && i == parts.streaming_part) &&
          parts.xml[i].size() >= kOwnDeflate && parts.xml[i].size() < kMaxOwnDeflate)
        todo.push_back(i);
    if (todo.empty()) return;
    worker_.Start([this, &xml = parts.xml, todo = std::move(todo)] {
      for (size_t i : todo) {
        try {
          ahead_[i] = DeflateWhole(xml[i]);
        } catch (...) {
          ahead_[i].reset();
        }
      }
    });
  }
  // Waits for the thread and hands what it deflated over to `parts`.
  void Collect(SheetParts& parts) {
    worker_.Join();
    for (size_t i = 0; i < ahead_.size(); ++i)
      if (ahead_[i]) parts.deflated[i] = std::move(ahead_[i]);
  }

 private:
  std::vector<std::unique_ptr<Deflated>> ahead_;
  Beside worker_;  // last: joined before ahead_ goes
};

// The parts of the sheets' notes and the sheets' relationships (links
// outside the package, notes), by name in the package's order. Sheet i's
// notes are xl/comments<notes_no[i]>.xml, 0 for none.
std::vector<std::pair<std::string, std::string>> SheetRelatedParts(const Book& book, const SheetParts& parts,
                                                                   const std::vector<int>& notes_no,
                                                                   const CarriedParts& carried) {
  std::vector<std::pair<std::string, std::string>> out;
  uint32_t shape_block = 1;
  for (size_t i = 0; i < parts.written.size(); ++i) {
    const Sheet& sh = *book.sheets[parts.written[i]];
    if (!sh.extras && !notes_no[i] && !sh.package) continue;
    std::vector<std::string> targets = SheetLinkTargets(sh.extras.get());
    std::string notes_rels;
    if (notes_no[i]) {
      std::string n = std::to_string(notes_no[i]);
      out.emplace_back("xl/comments" + n + ".xml", CommentsXml(*sh.comments));
      out.emplace_back("xl/drawings/vmlDrawing" + n + ".vml", CommentsVml(*sh.comments, shape_block, shape_block));
      notes_rels = CommentsRelationships(targets.size(), notes_no[i]);
    }
    notes_rels += carried.SheetRelationships(i);  // their ids follow the links' and the notes'
    if (!targets.empty() || !notes_rels.empty())
      out.emplace_back("xl/worksheets/_rels/sheet" + std::to_string(i + 1) + ".xml.rels",
                       SheetRelsXml(targets, notes_rels));
  }
  return out;
}

}  // namespace

void WriteXlsx(const Book& book, const std::string& path, std::string_view extension) {
  CheckSaveTarget(path);
  Stylesheet& styles = *book.styles;
  if (!styles.templ) styles.templ = std::make_shared<ZipTemplate>();
  ZipTemplate& templ = *styles.templ;

  CheckWorkbookRows(book, path);
  const bool on_disk =
      std::any_of(book.sheets.begin(), book.sheets.end(), [](const auto& sh) { return Streamed(*sh); });
  SheetPartsShared shared(book);
  SheetParts sheets;
  WriteSheetParts(book, path, shared, sheets);
  DeflateAhead ahead(sheets);
  const size_t nsheets = sheets.xml.size();
  const bool has_theme = !styles.theme_xml.empty();
  std::vector<int> notes_no(sheets.written.size(), 0);
  int nnotes = 0;
  for (size_t i = 0; i < sheets.written.size(); ++i)
    if (HasComments(*book.sheets[sheets.written[i]])) notes_no[i] = ++nnotes;

  // What whole-sheet copies carry, under names the package's own parts leave free.
  std::vector<const Sheet*> written;
  std::vector<std::string> taken = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                    "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/theme/theme1.xml",
                                    "xl/sharedStrings.xml"};
  for (size_t i = 0; i < sheets.written.size(); ++i) written.push_back(book.sheets[sheets.written[i]].get());
  for (size_t i = 0; i < nsheets; ++i) {
    taken.push_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
    taken.push_back("xl/worksheets/_rels/sheet" + std::to_string(i + 1) + ".xml.rels");
  }
  for (int n = 1; n <= nnotes; ++n) {
    taken.push_back("xl/comments" + std::to_string(n) + ".xml");
    taken.push_back("xl/drawings/vmlDrawing" + std::to_string(n) + ".vml");
  }
  const CarriedParts carried_parts(written, taken);

  // The parts that are the same for many pieces come from the template.
  std::string ct = ContentTypesXml(nsheets, nnotes, has_theme, extension, carried_parts.ContentTypes());
  std::string root_rels = RootRelsXml();
  std::string wb =
      WorkbookXml(book, sheets.written, nsheets, sheets.active, shared.has_formulas, carried_parts.DefinedNames());
  std::string wb_rels = WorkbookRelsXml(nsheets, has_theme);
  struct Constant {
    const char* name;
    std::string key;
    const std::string& bytes;  // lives until the package is finished
  };
  std::vector<Constant> constants = {{"[Content_Types].xml", "ct\n" + ct, ct},
                                     {"_rels/.rels", "rr\n" + root_rels, root_rels},
                                     {"xl/workbook.xml", "wb\n" + wb, wb},
                                     {"xl/_rels/workbook.xml.rels", "wr\n" + wb_rels, wb_rels},
                                     {"xl/styles.xml", "styles", styles.styles_xml}};
  if (has_theme) constants.push_back({"xl/theme/theme1.xml", "theme", styles.theme_xml});

  // Every entry first: adding one rebuilds the template's archive.
  std::vector<std::optional<zip_uint64_t>> index;
  for (const Constant& c : constants) index.push_back(templ.Index(c.key, c.bytes));

  Package package(path, on_disk);
  for (size_t i = 0; i < constants.size(); ++i) {
    if (index[i]) package.AddCopy(constants[i].name, templ.archive(), *index[i]);
    else package.Add(constants[i].name, constants[i].bytes);
  }
  // libzip reads `sst` when the package is saved; a package on disk takes
  // its shared strings the way it takes its big sheets.
  const std::string sst = on_disk ? std::string() : SharedStringsXml(book, shared);
  if (on_disk)
    package.Add("xl/sharedStrings.xml",
                WriteScratchPart(path, [&](FileDeflater& to) { WriteSharedStringsTo(book, shared, to); }));
  else
    package.Add("xl/sharedStrings.xml", sst);
  std::vector<std::pair<std::string, std::string>> related = SheetRelatedParts(book, sheets, notes_no, carried_parts);
  if (carried_parts.Any()) {
    std::vector<std::pair<std::string, std::string>> more = carried_parts.Parts();
    related.insert(related.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  sheets.FinishStreaming();
  ahead.Collect(sheets);
  for (size_t i = 0; i < nsheets; ++i) {
    const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    if (auto d = sheets.on_disk.find(i); d != sheets.on_disk.end()) {
      package.Add(name, std::move(d->second));
      continue;
    }
    auto it = sheets.deflated.find(i);
    package.Add(name, sheets.xml[i], it == sheets.deflated.end() ? nullptr : std::move(it->second));
  }
  for (const auto& [name, xml] : related) package.Add(name, xml);
  package.Save();
}

}  // namespace cleavora::engine::detail
