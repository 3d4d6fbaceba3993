// One run over a list of files, as "Start Splitting" and the command line
// start it. It knows what no procedure can know from its own file alone:
//
//  - which files on disk are the run's sources, so that no piece replaces
//    one of them, whatever path names it (another spelling, a hard link or
//    a symbolic link: files are matched by device and inode);
//  - which piece names earlier sources of the run took, so that a second
//    source named like an earlier one gets " (2)" after its base name, a
//    third " (3)", as file managers name copies, and its pieces do not
//    replace theirs. Names compare ordinally, case-sensitively;
//  - the format pieces are written in, when the run names one: the pieces
//    then carry its extension whatever their source's;
//  - which named pieces ("Sales-East.xlsx", "Sales-Summary.xlsx") the run
//    has written, so that two values or sheets that come to one name, in
//    one source or two, get "-2", "-3", ... after the later ones.
//
// The drivers make one at Start from the whole list, call BeginSource as
// they reach each file, and hand it to the procedures through
// SplitHost::Run. Pieces of an earlier run are not its business: they are
// replaced as before.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cleavora {

class SplitRun {
 public:
  // `sources`: the list as it stands at Start. Entries that name no file
  // are not remembered.
  explicit SplitRun(const std::vector<std::string>& sources = {});

  // The run reaches source `path`. Answers what its pieces carry after the
  // base name: "" when no earlier source took that name, else " (2)",
  // " (3)", ... (the first number no earlier source took). From here on the
  // file counts as a source of the run, listed at Start or not.
  std::string BeginSource(const std::string& path);

  // What the pieces of `path` carry after the base name: BeginSource's
  // answer while `path` is the source under way, "" for any other path.
  std::string NameSuffix(const std::string& path) const;

  // True when `path` names a file that is a source of the run.
  bool IsSource(const std::string& path) const;

  // The extension every piece of the run carries ("csv", "ods", ...), or ""
  // for each source's own.
  void SetPieceFormat(std::string extension) { piece_format_ = std::move(extension); }
  const std::string& PieceFormat() const { return piece_format_; }
  // The extension the pieces of `path` carry.
  std::string PieceExtension(const std::string& path) const;

  // Takes the piece name "<stem>.<extension>" for this run: `stem` when no
  // earlier named piece took it, else "<stem>-2", "<stem>-3", ... (the first
  // one free). Returns the stem taken.
  std::string ClaimPieceName(const std::string& stem, const std::string& extension);

 private:
  std::set<std::pair<dev_t, ino_t>> sources_;
  // The piece names taken, as "<base><suffix>" NUL "<extension>".
  std::set<std::string> piece_names_;
  std::string current_path_;
  std::string current_suffix_;
  std::string piece_format_;
  // Named pieces taken, as "<stem>" NUL "<extension>".
  std::set<std::string> named_pieces_;
};

}  // namespace cleavora
