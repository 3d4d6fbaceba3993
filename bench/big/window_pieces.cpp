// The pieces of a tall source split by rows with its rows read in a window
// against those of the same split with the whole sheet held: every part of
// every piece must be the same bytes. Prints what each way took.
//   window_pieces SOURCE ROWS OUTDIR
#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "engine/row_stream.h"
#include "split/split.h"

namespace fs = std::filesystem;
namespace detail = cleavora::engine::detail;

namespace {

class QuietHost : public cleavora::SplitHost {
 public:
  explicit QuietHost(std::string out) : out_(std::move(out)) {}
  std::string DestinationText() override { return out_; }
  void SetProgressText(const std::string&) override {}
  void Yield() override {}
  void Pause(int) override {}
  std::string InputBox(const std::string&, const std::string&, const std::string&) override { return ""; }
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  std::string ApplicationTitle() override { return "Cleavora"; }
  void ShowReport(const std::string& text) override { std::fprintf(stderr, "report: %s\n", text.c_str()); }

 private:
  std::string out_;
};

// Part name -> bytes; a text file is one part named "".
std::map<std::string, std::string> Parts(const fs::path& path) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) {
    std::ifstream in(path, std::ios::binary);
    out[""] = std::string(std::istreambuf_iterator<char>(in), {});
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(f, bytes.data(), st.size);
      zip_fclose(f);
    }
    out[st.name] = std::move(bytes);
  }
  zip_discard(za);
  return out;
}

double Split(const std::string& source, int32_t rows, const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  QuietHost host(out.string());
  const auto t0 = std::chrono::steady_clock::now();
  cleavora::SplitFileByRowCount(host, source, rows);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: window_pieces SOURCE ROWS OUTDIR\n");
    return 2;
  }
  const std::string source = argv[1];
  const int32_t rows = std::atoi(argv[2]);
  const fs::path out = argv[3];
  // The window first: the peak so far is its own.
  const double t_window = Split(source, rows, out / "window");
  const long kb_window = PeakKb();
  detail::SetStreamFloors({UINT64_MAX, UINT64_MAX, INT32_MAX, 4096});
  const double t_whole = Split(source, rows, out / "whole");
  const long kb_whole = PeakKb();
  size_t pieces = 0, parts = 0, differ = 0;
  for (const auto& entry : fs::directory_iterator(out / "whole")) {
    const auto a = Parts(entry.path());
    const auto b = Parts(out / "window" / entry.path().filename());
    ++pieces;
    for (const auto& [name, bytes] : a) {
      ++parts;
      auto it = b.find(name);
      if (it == b.end() || it->second != bytes) {
        ++differ;
        std::fprintf(stderr, "differs: %s %s\n", entry.path().filename().c_str(), name.c_str());
      }
    }
    if (b.size() != a.size()) ++differ;
  }
  size_t window_pieces = 0;
  for (const auto& e : fs::directory_iterator(out / "window")) (void)e, ++window_pieces;
  if (window_pieces != pieces) ++differ;
  std::printf("window: %.2f s, peak %ld MiB; whole sheet: %.2f s, peak %ld MiB; %zu pieces, %zu parts, %zu differ\n",
              t_window, kb_window / 1024, t_whole, kb_whole / 1024, pieces, parts, differ);
  fs::remove_all(out);
  return differ ? 1 : 0;
}
