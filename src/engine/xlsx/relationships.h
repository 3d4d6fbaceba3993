// Relationships parts ("_rels/*.rels"): which part a relationship id names.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cleavora::engine::detail {

class ZipIn;

struct Rel {
  std::string type, target;
  bool external = false;
};

// The relationships of one part, by id and in the order the part lists them.
struct Relationships {
  std::unordered_map<std::string, Rel> rels;
  std::vector<std::string> order;
};

// The relationships of `part` ("" for the package's own); none when it has no
// relationships part. At most 100,000 are kept.
Relationships ReadRels(ZipIn& zip, const std::string& part);

// The relationship type ends in "/tail".
bool TypeIs(const std::string& type, std::string_view tail);

// A relationship of a part, its internal target resolved to a part name.
struct PartRel {
  std::string id, type, target;
  bool external = false;
};
// The relationships of `part` in the order the part lists them.
std::vector<PartRel> ReadPartRels(ZipIn& zip, const std::string& part);
// The same test as TypeIs, for readers of other packages of this kind.
inline bool RelTypeIs(const std::string& type, std::string_view tail) { return TypeIs(type, tail); }

// Resolves a relationship target against the folder of the part that holds it.
std::string ResolveTarget(const std::string& base_part, std::string target);

}  // namespace cleavora::engine::detail
