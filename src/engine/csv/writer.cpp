// Writing delimited text: the fields of the active sheet, quoted where they
// must be, in the encoding and with the line ends of the source, a block of
// lines at a time into a temporary file renamed over the target; deferred
// rows are taken batch by batch.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/csv/csv.h"
#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/save_file.h"

namespace cleavora::engine::detail {

namespace {

void AppendField(std::string& out, std::string_view text, char delim) {
  bool quote = text.find_first_of("\"\r\n") != std::string_view::npos || text.find(delim) != std::string_view::npos;
  if (!quote) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char ch : text) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

// The next code point of UTF-8 text at `i`, moving `i` past it.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t u = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(len);
  return u;
}

// The Windows-1252 byte of a code point; false when it has none.
bool ToCp1252(uint32_t u, char& byte) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
    byte = static_cast<char>(u);
    return true;
  }
  for (int k = 0; k < 32; ++k) {
    if (kCp1252[k] == u) {
      byte = static_cast<char>(0x80 + k);
      return true;
    }
  }
  return false;
}

void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// Text is written in blocks of whole lines of about this size.
constexpr size_t kBlock = 1u << 20;

// The piece's file: UTF-8 text of whole lines in, the source's encoding
// with its byte order mark out, into a temporary file renamed over the
// target when finished. Text that Windows-1252 cannot hold (typed in by
// Value, say) makes the whole file UTF-8 with a byte order mark instead, so
// that nothing is lost and a spreadsheet still reads it right: what was
// written so far is turned into UTF-8 then.
class DelimitedFile {
 public:
  DelimitedFile(const std::string& path, const CsvDialect& dialect)
      : path_(path), encoding_(dialect.encoding), file_(std::make_unique<AtomicFile>(path)) {
    if (encoding_ == TextEncoding::Utf8 && dialect.bom) file_->Write("\xEF\xBB\xBF");
    if (encoding_ == TextEncoding::Utf16LE || encoding_ == TextEncoding::Utf16BE) {
      Unit(0xFEFF);
      file_->Write(encoded_);
      encoded_.clear();
    }
  }

  // Writes `text` (whole lines) and empties it.
  void Put(std::string& text) {
    switch (encoding_) {
      case TextEncoding::Utf8:
        file_->Write(text);
        break;
      case TextEncoding::Windows1252: {
        encoded_.clear();
        size_t i = 0;
        while (i < text.size()) {
          char byte = 0;
          if (!ToCp1252(NextCodePoint(text, i), byte)) {
            BecomeUtf8();
            file_->Write(text);
            text.clear();
            return;
          }
          encoded_.push_back(byte);
        }
        file_->Write(encoded_);
        break;
      }
      case TextEncoding::Utf16LE:
      case TextEncoding::Utf16BE: {
        encoded_.clear();
        size_t i = 0;
        while (i < text.size()) {
          uint32_t u = NextCodePoint(text, i);
          if (u >= 0x10000) {
            Unit(0xD800 + ((u - 0x10000) >> 10));
            Unit(0xDC00 + ((u - 0x10000) & 0x3FF));
          } else {
            Unit(u);
          }
        }
        file_->Write(encoded_);
        break;
      }
    }
    text.clear();
  }

  void Commit() { file_->Commit(); }

 private:
  void Unit(uint32_t v) {
    char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
    const bool big = encoding_ == TextEncoding::Utf16BE;
    encoded_.push_back(big ? hi : lo);
    encoded_.push_back(big ? lo : hi);
  }

  // Starts the file again as UTF-8 with a byte order mark, holding what was
  // written so far in Windows-1252 (every byte of which stands for one code
  // point) turned back into UTF-8.
  void BecomeUtf8() {
    auto next = std::make_unique<AtomicFile>(path_);
    next->Write("\xEF\xBB\xBF");
    std::string block(kBlock, '\0'), utf8;
    for (off_t at = 0;;) {
      ssize_t n = pread(file_->fd(), block.data(), block.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) next->Fail(errno);
      if (n == 0) break;
      at += n;
      utf8.clear();
      for (ssize_t k = 0; k < n; ++k) {
        auto b = static_cast<unsigned char>(block[static_cast<size_t>(k)]);
        AppendUtf8(utf8, (b >= 0x80 && b < 0xA0) ? kCp1252[b - 0x80] : b);
      }
      next->Write(utf8);
    }
    file_ = std::move(next);  // the Windows-1252 file goes
    encoding_ = TextEncoding::Utf8;
  }

  std::string path_;
  TextEncoding encoding_;
  std::unique_ptr<AtomicFile> file_;
  std::string encoded_;
};

// A file of scratch bytes beside the target, written and read in blocks.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& path) : path_(path), fd_(ScratchFileBeside(path)) {
    if (fd_ < 0) Fail(errno);
  }
  ~ScratchFile() { close(fd_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void Append(std::string_view bytes) {
    buf_.append(bytes);
    if (buf_.size() >= kBlock) Flush();
  }
  void Flush() {
    for (size_t done = 0; done < buf_.size();) {
      ssize_t w = pwrite(fd_, buf_.data() + done, buf_.size() - done, static_cast<off_t>(size_ + done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) Fail(errno);
      done += static_cast<size_t>(w);
    }
    size_ += buf_.size();
    buf_.clear();
  }
  // The next `n` bytes from where the last read ended (after Flush).
  std::string_view Read(size_t n) {
    if (read_at_ + n > read_end_) {
      std::memmove(read_.data(), read_.data() + (read_at_ - read_start_), read_end_ - read_at_);
      read_start_ = read_at_;
      size_t want = std::max(n, kBlock);
      read_.resize(want);
      size_t have = read_end_ - read_at_;
      while (have < want && read_start_ + have < size_) {
        ssize_t got = pread(fd_, read_.data() + have, want - have, static_cast<off_t>(read_start_ + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) Fail(got < 0 ? errno : EIO);
        have += static_cast<size_t>(got);
      }
      read_end_ = read_start_ + have;
      if (have < n) Fail(EIO);
    }
    std::string_view out(read_.data() + (read_at_ - read_start_), n);
    read_at_ += n;
    return out;
  }

 private:
  [[noreturn]] void Fail(int err) { throw Error("Cannot save '" + path_ + "': " + std::strerror(err)); }
  std::string path_;
  int fd_;
  std::string buf_, read_;
  uint64_t size_ = 0, read_start_ = 0, read_at_ = 0, read_end_ = 0;
};

// The rows of a sheet in order, held or deferred.
template <class Each>
void ForEachRow(const Sheet& sheet, Each&& each) {
  for (const Row& r : sheet.rows) each(r);
  if (!sheet.deferred) return;
  std::vector<Row> rows;
  std::unordered_map<uint64_t, Formula> formulas;
  while (sheet.deferred->Next(rows, formulas))
    for (const Row& r : rows) each(r);
}

// The last column of a row with something to show; 0 for none.
int32_t LastValueColumn(const Row& row) {
  for (size_t i = row.cells.size(); i-- > 0;)
    if (row.cells[i].type != CellType::Blank) return row.cells[i].col;
  return 0;
}

// The fields of `row` from column 1 to `fields`, without a line end.
void AppendLine(std::string& out, const Book& book, const Row* row, int32_t fields, char delimiter) {
  size_t ci = 0;
  for (int32_t c = 1; c <= fields; ++c) {
    if (c > 1) out.push_back(delimiter);
    if (!row) continue;
    while (ci < row->cells.size() && row->cells[ci].col < c) ++ci;
    if (ci < row->cells.size() && row->cells[ci].col == c) AppendField(out, CellText(book, row->cells[ci]), delimiter);
  }
}

}  // namespace

void WriteDelimited(const Book& book, const std::string& path, char delimiter) {
  CheckSaveTarget(path);
  const Sheet& sheet = *book.sheets.at(book.active_sheet);
  // Every line of a piece of delimited text has as many fields as the
  // source's line had (more when text was entered past them); other pieces
  // are padded to the widest row, as a spreadsheet's export does. Lines
  // past the last with something to show are left out; rows missing before
  // it are empty lines.
  const bool own_shape = book.dialect.from_csv;
  const std::string eol = book.dialect.crlf ? "\r\n" : "\n";
  DelimitedFile file(path, book.dialect);
  std::string out;
  out.reserve(kBlock + (64u << 10));
  int32_t next_line = 1;  // the row of the next line to write
  // Writes the lines before row `r` and the line of `row` itself.
  auto line = [&](const Row& row, int32_t fields) {
    for (; next_line < row.r; ++next_line) {
      AppendLine(out, book, nullptr, own_shape ? 0 : fields, delimiter);
      out.append(eol);
      if (out.size() >= kBlock) file.Put(out);
    }
    AppendLine(out, book, &row, fields, delimiter);
    out.append(eol);
    next_line = row.r + 1;
    if (out.size() >= kBlock) file.Put(out);
  };

  if (own_shape) {
    ForEachRow(sheet, [&](const Row& r) {
      int32_t fields = std::max(r.csv_fields, LastValueColumn(r));
      if (fields > 0) line(r, fields);
    });
  } else if (!sheet.deferred) {
    int32_t width = 0;
    for (const Row& r : sheet.rows) width = std::max(width, LastValueColumn(r));
    for (const Row& r : sheet.rows)
      if (LastValueColumn(r) > 0) line(r, width);
  } else {
    // The widest row is known only once every deferred row has been seen:
    // the lines go to a scratch file as far as their own last field, each
    // noted (row, fields, bytes), and are padded to the widest on the way
    // out.
    struct Noted {
      int32_t r = 0, fields = 0;
      uint64_t bytes = 0;
    };
    ScratchFile lines(path), notes(path);
    int32_t width = 0;
    uint64_t noted = 0;
    std::string text;
    ForEachRow(sheet, [&](const Row& r) {
      Noted n{r.r, LastValueColumn(r), 0};
      if (n.fields == 0) return;
      width = std::max(width, n.fields);
      text.clear();
      AppendLine(text, book, &r, n.fields, delimiter);
      n.bytes = text.size();
      lines.Append(text);
      notes.Append(std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
      ++noted;
    });
    lines.Flush();
    notes.Flush();
    for (uint64_t k = 0; k < noted; ++k) {
      Noted n;
      std::memcpy(&n, notes.Read(sizeof n).data(), sizeof n);
      for (; next_line < n.r; ++next_line) {
        AppendLine(out, book, nullptr, width, delimiter);
        out.append(eol);
        if (out.size() >= kBlock) file.Put(out);
      }
      out.append(lines.Read(static_cast<size_t>(n.bytes)));
      out.append(static_cast<size_t>(width - n.fields), delimiter);
      out.append(eol);
      next_line = n.r + 1;
      if (out.size() >= kBlock) file.Put(out);
    }
  }
  file.Put(out);
  file.Commit();
}
}  // namespace cleavora::engine::detail
