// Reading delimited text: the encoding, the delimiter, then the fields.
//
// The bytes are read a block at a time, so a text of any length is read in
// the same memory. A first pass settles what only the whole text decides:
// whether it is text at all, UTF-8 or Windows-1252, and its line ends. The
// second decodes it and splits it into fields, the delimiter judged from its
// first mebibyte. Every state that may straddle two blocks (a character's
// bytes, a UTF-16 unit or surrogate pair, a quoted field, a CR LF) is carried
// from one block to the next, so where the blocks end never shows.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/csv/csv.h"
#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/xml_text.h"

namespace cleavora::engine::detail {

namespace {

// The bytes of a text from its start, a block at a time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`; fewer only at the end.
  virtual size_t Read(char* buf, size_t n) = 0;
  virtual void Rewind() = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  size_t Read(char* buf, size_t n) override {
    const size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void Rewind() override { pos_ = 0; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw Error("Cannot open '" + path + "': " + std::strerror(errno));
  }
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  size_t Read(char* buf, size_t n) override {
    size_t got = 0;
    while (got < n) {
      const ssize_t k = ::read(fd_, buf + got, n - got);
      if (k == 0) break;
      if (k < 0) {
        if (errno == EINTR) continue;
        Fail();
      }
      got += static_cast<size_t>(k);
    }
    return got;
  }
  void Rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) Fail();
  }

 private:
  [[noreturn]] void Fail() const { throw Error("Cannot read '" + path_ + "': " + std::strerror(errno)); }
  std::string path_;
  int fd_;
};

// What the first bytes say: a byte order mark and the encoding it names.
struct Start {
  bool bom = false;
  TextEncoding encoding = TextEncoding::Utf8;
  size_t skip = 0;  // bytes of the mark
};

Start ReadStart(ByteSource& src) {
  src.Rewind();
  unsigned char b[3] = {0, 0, 0};
  const size_t n = src.Read(reinterpret_cast<char*>(b), 3);
  Start s;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    s = {true, TextEncoding::Utf16LE, 2};
  } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    s = {true, TextEncoding::Utf16BE, 2};
  } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    s = {true, TextEncoding::Utf8, 3};
  }
  return s;
}

// The source rewound to just past its byte order mark.
void RewindPast(ByteSource& src, const Start& start) {
  src.Rewind();
  char mark[3];
  src.Read(mark, start.skip);
}

bool IsUtf16(TextEncoding e) { return e == TextEncoding::Utf16LE || e == TextEncoding::Utf16BE; }

// The line end of a text is that of its first line: CR LF, or a lone CR or
// LF; a text without one counts as CR LF.
class FirstLineEnd {
 public:
  void See(uint32_t ch) {
    if (state_ == kKnown) return;
    if (state_ == kSawCr) {
      crlf_ = ch == '\n';
      state_ = kKnown;
    } else if (ch == '\r') {
      state_ = kSawCr;
    } else if (ch == '\n') {
      crlf_ = false;
      state_ = kKnown;
    }
  }
  bool Crlf() const { return state_ == kSawCr ? false : crlf_; }

 private:
  enum { kNone, kSawCr, kKnown } state_ = kNone;
  bool crlf_ = true;
};

// UTF-8 validity of a byte stream, one byte at a time: overlong forms,
// surrogates and code points past U+10FFFF are not UTF-8.
class Utf8Check {
 public:
  void See(unsigned char c) {
    if (!valid_) return;
    if (need_ > 0) {
      if (c < lo_ || c > hi_) {
        valid_ = false;
        return;
      }
      --need_;
      lo_ = 0x80;
      hi_ = 0xBF;
      return;
    }
    if (c < 0x80) return;
    if (c >= 0xC2 && c <= 0xDF) {
      need_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need_ = 2;
      if (c == 0xE0) lo_ = 0xA0;
      if (c == 0xED) hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need_ = 3;
      if (c == 0xF0) lo_ = 0x90;
      if (c == 0xF4) hi_ = 0x8F;
    } else {
      valid_ = false;
    }
  }
  bool Valid() const { return valid_ && need_ == 0; }

 private:
  bool valid_ = true;
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

// UTF-16 code units from bytes that may end inside a unit.
class Utf16Units {
 public:
  explicit Utf16Units(bool big_endian) : big_endian_(big_endian) {}
  template <class Fn>
  void Put(const char* p, size_t n, Fn&& unit) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char b = static_cast<unsigned char>(p[i]);
      if (odd_ < 0) {
        odd_ = b;
        continue;
      }
      const uint32_t a = static_cast<uint32_t>(odd_);
      odd_ = -1;
      unit(big_endian_ ? (a << 8 | b) : (b << 8 | a));
    }
  }

 private:
  bool big_endian_;
  int odd_ = -1;  // the first byte of a unit not yet complete; a last odd byte is no character
};

// The first pass: whether the bytes are text, which encoding, which line end.
struct TextFacts {
  bool text = true;
  Start start;
  bool crlf = true;
};

TextFacts ScanText(ByteSource& src, size_t block) {
  TextFacts f;
  f.start = ReadStart(src);
  RewindPast(src, f.start);
  std::vector<char> buf(block);
  FirstLineEnd line_end;
  if (IsUtf16(f.start.encoding)) {
    Utf16Units units(f.start.encoding == TextEncoding::Utf16BE);
    bool zero = false;
    for (size_t n; !zero && (n = src.Read(buf.data(), block)) > 0;) {
      units.Put(buf.data(), n, [&](uint32_t u) {
        if (u == 0) zero = true;
        line_end.See(u);
      });
    }
    f.text = !zero;
    f.crlf = line_end.Crlf();
    return f;
  }
  Utf8Check utf8;
  for (size_t n; (n = src.Read(buf.data(), block)) > 0;) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(buf[i]);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A) {
        f.text = false;
        return f;
      }
      utf8.See(c);
      line_end.See(c);
    }
  }
  // Not UTF-8: a Windows-1252 / Latin-1 text, where every byte is a character.
  if (!utf8.Valid()) f.start.encoding = TextEncoding::Windows1252;
  f.crlf = line_end.Crlf();
  return f;
}

// The second pass's bytes as UTF-8. A lone or unpaired surrogate becomes
// U+FFFD.
class Decoder {
 public:
  explicit Decoder(TextEncoding e) : encoding_(e), units_(e == TextEncoding::Utf16BE) {}

  void Put(const char* p, size_t n, std::string& out) {
    switch (encoding_) {
      case TextEncoding::Utf8:
        out.append(p, n);
        break;
      case TextEncoding::Windows1252:
        for (size_t i = 0; i < n; ++i) {
          const unsigned char b = static_cast<unsigned char>(p[i]);
          AppendUtf8(out, (b >= 0x80 && b < 0xA0) ? kCp1252[b - 0x80] : b);
        }
        break;
      case TextEncoding::Utf16LE:
      case TextEncoding::Utf16BE:
        units_.Put(p, n, [&](uint32_t u) { Unit(u, out); });
        break;
    }
  }
  void Finish(std::string& out) {
    if (high_) AppendUtf8(out, 0xFFFD);
    high_ = 0;
  }

 private:
  void Unit(uint32_t u, std::string& out) {
    if (high_) {
      const uint32_t hi = high_;
      high_ = 0;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((hi - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      AppendUtf8(out, 0xFFFD);  // and `u` is read on its own
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_ = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }

  TextEncoding encoding_;
  Utf16Units units_;
  uint32_t high_ = 0;  // a high surrogate waiting for its low half
};

// The delimiter most lines of the first mebibyte (at most 50 lines) agree
// on. Reads at most one character past that mebibyte.
char DetectDelimiter(std::string_view text) {
  const std::array<char, 3> cand = {',', ';', '\t'};
  std::array<std::vector<int>, 3> counts;
  std::array<int, 3> cur{};
  bool quoted = false;
  size_t lines = 0;
  for (size_t i = 0; i < text.size() && lines < 50 && i < kDelimiterSampleBytes; ++i) {
    char ch = text[i];
    if (ch == '"') {
      quoted = !quoted;
    } else if (!quoted && (ch == '\n' || ch == '\r')) {
      if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      for (int k = 0; k < 3; ++k) counts[k].push_back(cur[k]);
      cur = {};
      ++lines;
    } else if (!quoted) {
      for (int k = 0; k < 3; ++k)
        if (ch == cand[k]) ++cur[k];
    }
  }
  if (cur[0] || cur[1] || cur[2]) {
    for (int k = 0; k < 3; ++k) counts[k].push_back(cur[k]);
  }
  int best = 0;
  long best_score = -1;
  for (int k = 0; k < 3; ++k) {
    if (counts[k].empty() || counts[k][0] == 0) continue;
    long consistent = 0;
    for (int c : counts[k])
      if (c == counts[k][0]) ++consistent;
    long score = consistent * 1000 + counts[k][0];
    if (score > best_score) {
      best_score = score;
      best = k;
    }
  }
  return cand[best];
}

// RFC 4180 fields from decoded text that arrives in pieces: "" in a quoted
// field is a quote, text after a closing quote belongs to the field as it is,
// a quote opens a field only at its start, and a field left open at the end
// of the text ends there. Lines without any field give no row but count.
class FieldSplitter {
 public:
  FieldSplitter(const std::string& path, Book& book, Sheet& sheet, const CsvReading& how)
      : path_(path), book_(book), sheet_(sheet), how_(how), delim_(book.dialect.delimiter) {}

  void Feed(std::string_view text) {
    for (char ch : text) Char(ch);
  }

  void Finish() {
    if (any_) {
      FlushField();
      FlushRow();
    }
    if (how_.long_text) sheet_.row_limit = std::max(kMaxRows, any_ ? row_ : row_ - 1);
  }

 private:
  enum class State { kPlain, kQuoted, kQuoteInQuoted, kAfterQuoted };

  void Char(char ch) {
    switch (state_) {
      case State::kQuoted:
        if (ch == '"') {
          state_ = State::kQuoteInQuoted;
        } else {
          field_.push_back(ch);
        }
        return;
      case State::kQuoteInQuoted:
        if (ch == '"') {
          field_.push_back('"');
          state_ = State::kQuoted;
          return;
        }
        state_ = State::kAfterQuoted;
        [[fallthrough]];
      case State::kAfterQuoted:
        if (ch != delim_ && ch != '\n' && ch != '\r') {
          field_.push_back(ch);
          return;
        }
        state_ = State::kPlain;
        break;
      case State::kPlain:
        break;
    }
    // The LF of a CR LF: the line already ended at the CR.
    const bool after_cr = after_cr_;
    after_cr_ = false;
    if (after_cr && ch == '\n') return;
    if (ch == '"' && field_.empty()) {
      state_ = State::kQuoted;
      any_ = true;
    } else if (ch == delim_) {
      FlushField();
      ++col_;
      any_ = true;
    } else if (ch == '\n' || ch == '\r') {
      FlushField();
      FlushRow();
      if (row_ == INT32_MAX)
        throw Error("'" + path_ + "' has more than 2147483647 lines, which is more than this version can read");
      ++row_;
      col_ = 1;
      any_ = false;
      after_cr_ = ch == '\r';
    } else {
      field_.push_back(ch);
      any_ = true;
    }
  }

  void FlushField() {
    if (!field_.empty()) {
      if (col_ > kMaxColumns)
        throw Error("'" + path_ + "' has more than 16384 columns, which is more than a worksheet holds");
      Cell c;
      c.col = static_cast<uint16_t>(col_);
      c.type = CellType::Field;
      c.index = book_.strings.Add(field_);
      cells_.push_back(c);
    }
    field_.clear();
  }

  void FlushRow() {
    if (cells_.empty() && col_ <= 1) return;
    if (row_ > kMaxRows && !how_.long_text)
      throw Error("'" + path_ +
                  "' has more than 1048576 rows, which is more than a worksheet holds. Split it by rows.");
    Row r;
    r.r = row_;
    r.csv_fields = col_;
    r.cells.assign(cells_.begin(), cells_.end());
    cells_.clear();
    sheet_.rows.push_back(std::move(r));
    if (how_.hook) how_.hook->RowDone(book_, sheet_);
  }

  const std::string& path_;
  Book& book_;
  Sheet& sheet_;
  const CsvReading& how_;
  const char delim_;
  State state_ = State::kPlain;
  bool after_cr_ = false;
  bool any_ = false;  // anything on the current line
  int32_t row_ = 1, col_ = 1;
  std::string field_;
  std::vector<Cell> cells_;
};

void ReadText(const std::string& path, ByteSource& src, Book& book, const CsvReading& how) {
  const size_t block = std::max<size_t>(how.block_size, 1);
  TextFacts facts;
  if (how.into) {
    // Read again: the first read settled what the whole text decides.
    facts.start = ReadStart(src);
    facts.start.encoding = book.dialect.encoding;
  } else {
    facts = ScanText(src, block);
  }
  if (!facts.text) throw Error("'" + path + "' is not a workbook");
  if (!how.into) {
    book.dialect.from_csv = true;
    book.dialect.bom = facts.start.bom;
    book.dialect.encoding = facts.start.encoding;
    book.dialect.crlf = facts.crlf;
    book.styles = DefaultStylesheet();
    auto owned = std::make_unique<Sheet>();
    std::string base = FileNameOf(path);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    owned->name = base.substr(0, 31);
    if (owned->name.empty()) owned->name = "Sheet1";
    book.sheets.push_back(std::move(owned));
    book.active_sheet = 0;
  }
  Sheet& sheet = how.into ? *how.into : *book.sheets.back();

  RewindPast(src, facts.start);
  Decoder decoder(facts.start.encoding);
  std::vector<char> buf(block);
  // The text's start, enough of it to judge the delimiter by.
  std::string text;
  size_t n = 0;
  bool more = true;
  while (more && text.size() <= kDelimiterSampleBytes) {
    n = src.Read(buf.data(), block);
    more = n > 0;
    decoder.Put(buf.data(), n, text);
  }
  if (!more) decoder.Finish(text);
  if (!how.into) book.dialect.delimiter = DetectDelimiter(text);

  FieldSplitter fields(path, book, sheet, how);
  fields.Feed(text);
  text.clear();
  text.shrink_to_fit();
  while (more) {
    n = src.Read(buf.data(), block);
    more = n > 0;
    decoder.Put(buf.data(), n, text);
    if (!more) decoder.Finish(text);
    fields.Feed(text);
    text.clear();
  }
  fields.Finish();
}

}  // namespace

void ReadCsv(const std::string& path, std::string_view data, Book& book, const CsvReading& how) {
  MemorySource src(data);
  ReadText(path, src, book, how);
}

void ReadCsvFile(const std::string& path, Book& book, const CsvReading& how) {
  FileSource src(path);
  ReadText(path, src, book, how);
}

}  // namespace cleavora::engine::detail
