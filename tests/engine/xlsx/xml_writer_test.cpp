// The one XML writer of the package parts, and the one copy of an element's
// start tag without prefixes that the readers keep notes, rich text and
// sheet extras with: what they write must read back as what was meant.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/xlsx/xml_writer.h"
#include "engine/xml_text.h"

using cleavora::engine::detail::AppendUnprefixedStart;
using cleavora::engine::detail::XmlWriter;

namespace {

// One case per check: a label for the failure message, the writes made on a fresh writer, and the
// exact markup that must follow the prefix.
struct WriterCase {
  const char* what;
  std::function<void(XmlWriter&)> write;
  const char* expected;
};

TEST(XmlWriter, WritesExactlyTheMarkupAskedFor) {
  const WriterCase cases[] = {
      {"text attribute escaped", [](XmlWriter& x) { x.Start("a").Attr("v", "x&<>\"y").End(); },
       "<a v=\"x&amp;&lt;&gt;&quot;y\"/>"},
      {"integers of every width", [](XmlWriter& x) {
         // The 64-bit value lies past 2^53, where a double can no longer hold every integer, so
         // the expected text shows it is written exactly; Close then EndTag gives an open and a
         // close tag rather than the self-closed form End gives.
         x.Start("a").Attr("i", int32_t{-7}).Attr("u", uint32_t{4294967295u}).Attr("l", int64_t{-9007199254740993})
             .Close().EndTag("a");
       },
       "<a i=\"-7\" u=\"4294967295\" l=\"-9007199254740993\"></a>"},
      {"doubles shortest", [](XmlWriter& x) { x.Start("col").DoubleAttr("w", 0.1).DoubleAttr("h", 1e100).End(); },
       "<col w=\"0.1\" h=\"1e+100\"/>"},
      {"numbered ids and part names",
       [](XmlWriter& x) { x.Start("r").NumberedAttr("Id", "rId", 12).NumberedAttr("T", "sheet", 3, ".xml").End(); },
       "<r Id=\"rId12\" T=\"sheet3.xml\"/>"},
      {"flags only when on", [](XmlWriter& x) { x.Start("row").Flag("hidden", false).Flag("collapsed", true).End(); },
       "<row collapsed=\"1\"/>"},
      {"cell text keeps carriage returns and literal escapes",
       [](XmlWriter& x) { x.Raw("<t>").Text("a\r\nb_x0041_<").EndTag("t"); },
       "<t>a_x000D_\nb_x005F_x0041_&lt;</t>"},
      {"plain text only escapes markup", [](XmlWriter& x) { x.PlainText("a\rb_x0041_&"); }, "a\rb_x0041_&amp;"},
  };
  for (const auto& c : cases) {
    // Starting from "<?>" shows the writer appends to what the string already holds and leaves it
    // untouched.
    std::string out = "<?>";
    XmlWriter x(out);
    c.write(x);
    EXPECT_EQ(out, std::string("<?>") + c.expected) << c.what;
  }
}

struct StartCase {
  const char* what;
  std::vector<const char*> atts;
  // Names dropped even where they would otherwise be kept, as the default namespace is in the
  // second case but not the third.
  std::initializer_list<std::string_view> drop;
  const char* expected;
};

TEST(UnprefixedStart, KeepsOwnAttributesAndXmlSpaceOnly) {
  const StartCase cases[] = {
      {"prefixed attributes and namespaces go, xml:space stays",
       {"x:u", "1", "xmlns:x", "urn:x", "xml:space", "preserve", "b", "1"}, {}, "<r xml:space=\"preserve\" b=\"1\""},
      {"a default namespace stays unless asked", {"xmlns", "urn:main", "b", "1"}, {}, "<r xmlns=\"urn:main\" b=\"1\""},
      {"named ones dropped", {"xmlns", "urn:main", "priority", "3", "type", "expression"}, {"xmlns", "priority"},
       "<r type=\"expression\""},
      {"values escaped", {"val", "a<b&\"c\""}, {}, "<r val=\"a&lt;b&amp;&quot;c&quot;\""},
  };
  for (const auto& c : cases) {
    std::vector<const char*> atts = c.atts;
    // The name and value pairs must end with a null pointer, the shape of expat's attribute
    // arrays.
    atts.push_back(nullptr);
    std::string out;
    // The expected strings end without '>', so the call writes only the open start tag and its
    // attributes, leaving the caller to close it.
    AppendUnprefixedStart(out, "r", atts.data(), c.drop);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

}  // namespace
