// Looking up a stylesheet's elements and attributes by local name, for the
// writers that turn the model's xlsx stylesheet into another format's
// styles. The stylesheet was already checked when it was read, so the
// prefix does not matter here.
#pragma once

#include <pugixml.hpp>

#include <string_view>

#include "engine/xml_text.h"

namespace cleavora::engine::detail {

// The first child element whose local name is `local`.
inline pugi::xml_node ChildNamed(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  return {};
}

// The first attribute whose local name is `local`.
inline pugi::xml_attribute AttrNamed(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    if (LocalName(a.name()) == local) return a;
  return {};
}

}  // namespace cleavora::engine::detail
