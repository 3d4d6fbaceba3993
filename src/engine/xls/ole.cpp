// Reading the workbook stream out of a compound file with libgsf.
#include "engine/xls/ole.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>
#include <strings.h>
#include <sys/stat.h>

#include <mutex>

#include "engine/automation.h"

namespace cleavora::engine::xls {

namespace {

// GLib objects released at scope end.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) g_object_unref(p);
  }
};

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // A damaged container is reported by us, once, as an error: libgsf's
    // own warnings would only repeat it on the terminal.
    for (const char* domain : {static_cast<const char*>(nullptr), "libgsf:msole", "libgsf", "GLib-GObject"})
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), Quiet,
                        nullptr);
  });
}

}  // namespace

WorkbookStream ReadWorkbookStream(const std::string& path) {
  InitOnce();
  auto damaged = [&]() -> Error {
    return Error("'" + path + "' is damaged: its compound-file structure cannot be read");
  };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw damaged();
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  GError* err = nullptr;
  Ref<GsfInput> input{gsf_input_stdio_new(path.c_str(), &err)};
  if (err) g_error_free(err);
  if (!input.p) throw Error("Cannot open '" + path + "'");
  err = nullptr;
  Ref<GsfInfile> ole{gsf_infile_msole_new(input.p, &err)};
  if (err) g_error_free(err);
  if (!ole.p) throw damaged();

  WorkbookStream out;
  int n = gsf_infile_num_children(ole.p);
  int workbook = -1, book = -1;
  for (int i = 0; i < n && i < 100000; ++i) {
    const char* name = gsf_infile_name_by_index(ole.p, i);
    if (!name) continue;
    if (strcasecmp(name, "Workbook") == 0 && workbook < 0) workbook = i;
    else if (strcasecmp(name, "Book") == 0 && book < 0) book = i;
    else if (strcmp(name, "EncryptedPackage") == 0) out.encrypted_package = true;
  }
  int pick = workbook >= 0 ? workbook : book;
  if (pick < 0) return out;
  Ref<GsfInput> stream{gsf_infile_child_by_index(ole.p, pick)};
  if (!stream.p) throw damaged();
  gsf_off_t size = gsf_input_size(stream.p);
  // A stream's sectors are distinct sectors of the file: one that claims
  // more bytes than the file holds is damaged, and nothing is sized from it.
  if (size < 0 || static_cast<uint64_t>(size) > file_size) throw damaged();
  out.bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out.bytes.size()) {
    size_t step = std::min<size_t>(out.bytes.size() - done, 1u << 20);
    if (!gsf_input_read(stream.p, step, reinterpret_cast<guint8*>(out.bytes.data() + done))) throw damaged();
    done += step;
  }
  out.found = true;
  return out;
}

}  // namespace cleavora::engine::xls
