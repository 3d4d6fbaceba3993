// Format detection: the first bytes of a file say which reader takes it.
#include "engine/open.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "engine/calc/calc.h"
#include "engine/csv/csv.h"
#include "engine/model.h"
#include "engine/row_stream.h"
#include "engine/ods/ods.h"
#include "engine/xls/read_xls.h"

namespace cleavora::engine::detail {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads up to 8 bytes, so `head` is shorter for a tiny file, and takes the size from stat. It
// answers false when the open or the stat fails, leaving errno set for the caller's message.
bool ReadHead(const std::string& path, std::string& head, uint64_t& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  head.resize(8);
  in.read(head.data(), 8);
  head.resize(static_cast<size_t>(in.gcount()));
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Searches for the ASCII text as UTF-16LE, with a zero byte after each character: "Ab" becomes
// "A\0b\0".
bool ContainsUtf16(const std::string& data, const char* ascii) {
  std::string pat;
  for (const char* p = ascii; *p; ++p) {
    pat.push_back(*p);
    pat.push_back('\0');
  }
  return data.find(pat) != std::string::npos;
}

}  // namespace

// rfind takes the last dot, so "a.b.XLSX" gives "xlsx" and a name with no dot gives "".
std::string ExtensionOf(const std::string& path) {
  std::string name = FileNameOf(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  return Lower(name.substr(dot + 1));
}

// A prefix match, so "xls", "xlsx", "xlsm", "xltx" and "xlam" all count; `ext` must already be
// lower case, as ExtensionOf makes it.
bool IsWorkbookExtension(const std::string& ext) {
  for (std::string_view prefix : {"xls", "xlt", "xla"})
    if (ext.compare(0, prefix.size(), prefix) == 0) return true;
  return ext == "ods" || ext == "ots" || ext == "fods";
}

// The checks run in order: stat and file type, the first bytes, zip, compound file, bare BIFF,
// flat ODS in the first 16 KiB, the name, and last delimited text.
std::unique_ptr<Book> ReadWorkbookFile(const std::string& path, const OpenOptions& options) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw Error("Cannot open '" + path + "': file not found");
    throw Error("Cannot open '" + path + "': " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw Error("Cannot open '" + path + "': it is a folder, not a file");
  if (!S_ISREG(st.st_mode)) throw Error("Cannot open '" + path + "': not a regular file");
  std::string head;
  uint64_t size = 0;
  if (!ReadHead(path, head, size)) throw Error("Cannot open '" + path + "': " + std::strerror(errno));
  auto book = std::make_unique<Book>();
  book->path = path;
  book->name = FileNameOf(path);
  auto starts = [&](std::string_view sig) { return head.size() >= sig.size() && head.compare(0, sig.size(), sig) == 0; };
  // A zip file starts with a local file header, an end-of-central-directory record (an empty
  // archive) or a spanning marker.
  if (starts("PK\x03\x04") || starts("PK\x05\x06") || starts("PK\x07\x08")) {
    if (IsOdsPackage(path)) {
      ReadOds(path, *book);
    } else {
      // (A tall sheet's rows are read again from the file as it stands now.)
      book->read_from = FileStamp{path, static_cast<uint64_t>(st.st_size),
                                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
      ReadXlsx(path, *book);
    }
    NoteNeedsCalc(*book);
    // Values to compute may come from anywhere in the workbook.
    if (book->needs_calc)
      for (auto& sheet : book->sheets) HoldWholeSheet(*book, *sheet);
    return book;
  }
  if (starts(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
    // An OLE2 compound file: a legacy workbook, or an encrypted OOXML package.
    std::ifstream in(path, std::ios::binary);
    // At most 1 MiB (1u << 20) of the compound file is searched, so a stream name stored past that
    // is not found.
    std::string data(static_cast<size_t>(std::min<uint64_t>(size, 1u << 20)), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (ContainsUtf16(data, "EncryptedPackage"))
      throw Error("'" + path + "' is password-protected (encrypted), which this version cannot read");
    xls::ReadXls(path, *book);
    NoteNeedsCalc(*book);
    return book;
  }
  // BIFF2 to BIFF4 workbooks are bare record streams starting with a BOF record.
  if (head.size() >= 4 && head[0] == 0x09 && (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04) &&
      head[3] == 0x00 && head[2] >= 4 && head[2] <= 16)
    throw Error("'" + path + "' is a legacy Excel workbook (.xls), which this version cannot read");
  {
    std::ifstream in(path, std::ios::binary);
    std::string start(16384, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    // Trimmed to the bytes actually read, so a short file is not padded with zeros.
    start.resize(static_cast<size_t>(in.gcount()));
    if (IsFlatOds(start)) {
      ReadFlatOds(path, *book);
      NoteNeedsCalc(*book);
      return book;
    }
  }
  // Delimited text only under a text name or one that names no workbook.
  const std::string ext = ExtensionOf(path);
  // Content no reader recognized under a workbook name is refused, never read as text.
  if (IsWorkbookExtension(ext)) {
    if (size == 0) throw Error("'" + path + "' is empty, not a workbook");
    throw Error("'" + path + "' is not a workbook");
  }
  // An empty file is taken only under a text name: it opens as an empty sheet.
  if (size == 0 && ext != "csv" && ext != "txt" && ext != "tsv" && ext != "prn")
    throw Error("'" + path + "' is empty, not a workbook");
  CsvReading how;
  how.long_text = options.long_text;
  how.hook = options.hook;
  // A caller's hook, or a text under the streaming floor, is read whole in one pass.
  if (options.hook || size < CurrentStreamFloors().text_bytes) {
    ReadCsvFile(path, *book, how);
    return book;
  }
  // A tall text is measured, then its rows are read again in a window as
  // copies ask for them (row_stream.h).
  MeasureHook measure(book->strings.Size());
  how.hook = &measure;
  ReadCsvFile(path, *book, how);
  // The stamp comes from the first stat, taken before any reading, so a change made during the
  // measuring pass also fails the later check.
  const FileStamp stamp{path, static_cast<uint64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  const bool long_text = options.long_text;
  StartRowWindow(*book, *book->sheets.front(), std::move(measure), 0,
                 [stamp, long_text](Book& b, Sheet& scratch, RowHook* hook) {
                   if (!StillStands(stamp))
                     throw Error("'" + stamp.path + "' has changed since it was opened: open it again to split it");
                   CsvReading again;
                   again.hook = hook;
                   again.long_text = long_text;
                   again.into = &scratch;
                   ReadCsvFile(stamp.path, b, again);
                 });
  return book;
}

}  // namespace cleavora::engine::detail
