// OpenDocument spreadsheets built in the tests: a package of hand-written
// content.xml and styles.xml around the parts a test cares about.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_util.h"

namespace enginetest {

inline constexpr char kOdsNamespaces[] =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"";

// content.xml with `automatic` styles and `tables` (table:table elements).
inline std::string OdsContent(const std::string& automatic, const std::string& tables) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content") + kOdsNamespaces +
         " office:version=\"1.3\"><office:automatic-styles>" + automatic +
         "</office:automatic-styles><office:body><office:spreadsheet>" + tables +
         "</office:spreadsheet></office:body></office:document-content>";
}

// styles.xml with `common` styles.
inline std::string OdsStyles(const std::string& common) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles") + kOdsNamespaces +
         " office:version=\"1.3\"><office:styles>" + common + "</office:styles></office:document-styles>";
}

inline constexpr char kOdsManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest"
    " xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

// The parts of a package: mimetype first, manifest, content, styles.
inline std::vector<std::pair<std::string, std::string>> OdsPackage(const std::string& content,
                                                                   const std::string& styles = OdsStyles("")) {
  return {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
          {"META-INF/manifest.xml", kOdsManifest},
          {"content.xml", content},
          {"styles.xml", styles}};
}

// A table named `name` of the given rows (and columns before them).
inline std::string OdsTable(const std::string& name, const std::string& body) {
  return "<table:table table:name=\"" + name + "\">" + body + "</table:table>";
}

// True when python3-odf can be imported.
inline bool HaveOdfpy() {
  std::string py = Python();
  return !py.empty() && std::system((py + " -c 'import odf.opendocument' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace enginetest
