// Helpers shared by the engine tests: scratch folders, files, package parts,
// and python3-openpyxl as an independent reader.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace enginetest {

namespace fs = std::filesystem;

inline std::string Fixture(const std::string& name) { return std::string(ENGINE_FIXTURES) + "/" + name; }

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cleavora-engine-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  size_t Count() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(path)) (void)e, ++n;
    return n;
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// One part of a zip package, "" when missing.
inline std::string ZipPart(const std::string& path, const std::string& name) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return "";
  std::string out;
  zip_file_t* f = zip_fopen(za, name.c_str(), 0);
  if (f) {
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  zip_discard(za);
  return out;
}

// Writes a zip package from (name, bytes) pairs.
inline void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, data] : parts) {
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), s, 0), 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

inline constexpr char kNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The parts of a one-sheet package (sheet "S") around `sheet_xml`.
inline std::vector<std::pair<std::string, std::string>> Package(const std::string& sheet_xml) {
  return {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kNs +
                              "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                              "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet_xml},
  };
}

// `parts` with the part `name` set to `bytes` (replaced, or added at the end).
inline std::vector<std::pair<std::string, std::string>> WithPart(
    std::vector<std::pair<std::string, std::string>> parts, const std::string& name, const std::string& bytes) {
  for (auto& [n, b] : parts)
    if (n == name) {
      b = bytes;
      return parts;
    }
  parts.emplace_back(name, bytes);
  return parts;
}

inline constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A relationships part of the given <Relationship> elements.
inline std::string RelsXml(const std::string& relationships) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + relationships +
         "</Relationships>";
}

// A <Relationship> of the type `type` ("worksheet", "styles", ...).
inline std::string RelXml(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + "/" + type + "\" Target=\"" + target + "\"/>";
}

// A workbook part (default namespace, "r" for relationships) around `content`.
inline std::string WorkbookXml(const std::string& content) {
  return std::string("<workbook xmlns=\"") + kNs + "\" xmlns:r=\"" + kRelNs + "\">" + content + "</workbook>";
}

// A worksheet part holding `data` as its sheetData.
inline std::string Sheet(const std::string& data) {
  return std::string("<worksheet xmlns=\"") + kNs + "\"><sheetData>" + data + "</sheetData></worksheet>";
}

inline std::string Python() {
  for (const char* p : {"/usr/bin/python3", "/usr/local/bin/python3"})
    if (fs::exists(p)) return p;
  return "";
}

// Runs a python3 script (openpyxl imported as `openpyxl`); its standard output,
// or nullopt-like "<skip>" when python3 or openpyxl is missing.
inline bool HaveOpenpyxl() {
  std::string py = Python();
  if (py.empty()) return false;
  return std::system((py + " -c 'import openpyxl' >/dev/null 2>&1").c_str()) == 0;
}

inline std::string RunPython(const std::string& script, const TempDir& dir) {
  std::string file = dir / "oracle.py";
  WriteFile(file, script);
  std::string cmd = Python() + " -W error::UserWarning " + file + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace enginetest
