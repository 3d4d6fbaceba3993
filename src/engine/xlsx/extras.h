// The extras of a sheet part (engine/sheet_extras.h) in a package: read by
// the sheet reader from what lies outside <sheetData> (extras_reader.cpp) and
// written into the sheet part and its relationships (extras_writer.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>

#include "engine/sheet_extras.h"
#include "engine/xlsx/sheet_package.h"

namespace cleavora::engine::detail {

// Streams the top-level elements of a sheet part other than <sheetData> (the
// sheet reader hands them over) and keeps the ones above.
class SheetExtrasReader {
 public:
  // Every element outside <sheetData> and cells, <sheetData> itself excluded.
  void Start(const XML_Char* name, std::string_view local, const XML_Char** atts);
  void End(std::string_view local);
  void Chars(const char* s, int len);
  bool capturing() const { return kind_ != kNone; }

  // Whether anything was kept; the relationships of links are still to resolve.
  bool Any() const { return extras_ && !extras_->Empty(); }
  std::shared_ptr<SheetExtras> Take() { return std::move(extras_); }
  // The sheet's elements a whole-sheet copy carries (xlsx/sheet_package.h), or nothing.
  std::shared_ptr<SheetPackage> TakeCarried() { return carried_.Take(); }

 private:
  enum Kind : uint8_t { kNone, kSkip, kCondFormat, kValidations, kLinks, kPage, kCarried };
  SheetExtras& X();
  void Append(std::string_view s);
  // "<local" and the attributes but `drop`, without prefixes.
  void AppendElementStart(std::string_view local, const XML_Char** atts, std::string_view drop = {});

  std::shared_ptr<SheetExtras> extras_;
  SheetPackageCapture carried_;
  std::string root_prefix_;
  int depth_ = 0;          // 1 for <worksheet>
  Kind kind_ = kNone;
  int skip_depth_ = 0;     // inside an element left out, from this depth
  bool in_formula_ = false;
  std::string* page_target_ = nullptr;
  SheetExtras::Body* body_ = nullptr;
  size_t bytes_ = 0;       // kept so far: bounded
};

// Resolves the relationship ids of links (`lookup(id, target)` answers the
// external target of a hyperlink relationship); links left with neither a
// target nor a location are dropped.
void ResolveLinks(SheetExtras& extras, const std::function<bool(const std::string&, std::string&)>& lookup);
bool NeedsRelationships(const SheetExtras& extras);

// The part of a sheet from <conditionalFormatting> to <headerFooter>
// (default margins when the sheet has none); hyperlink targets get the ids
// rId1, rId2, ... in the order SheetLinkTargets answers them.
void AppendSheetExtras(std::string& out, const SheetExtras* extras);
std::vector<std::string> SheetLinkTargets(const SheetExtras* extras);
// The relationships part of a sheet with those targets, then the
// <Relationship> elements of `more`.
std::string SheetRelsXml(const std::vector<std::string>& targets, std::string_view more = {});

}  // namespace cleavora::engine::detail
