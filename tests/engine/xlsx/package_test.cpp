// A handler stops expat in one of two ways, and callers must tell them apart:
// Stop when the part is wrong (an Error with the reason), GiveUp when the
// reader has no use for the rest (ReadGivenUp, never an Error). Parts are
// handed over both whole from the package (Parse) and as bytes (Feed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/limits.h"
#include "engine/xlsx/package.h"
#include "../engine_test_util.h"

namespace {

using namespace enginetest;
namespace detail = cleavora::engine::detail;

// Notes the elements it meets; <stop/> and <giveup/> stop the parser.
struct Recorder : detail::XmlBase {
  std::vector<std::string> seen;
  static void XMLCALL Start(void* u, const XML_Char* name, const XML_Char**) {
    auto* self = static_cast<Recorder*>(u);
    self->seen.emplace_back(name);
    if (self->seen.back() == "stop") self->Stop("the reader found the part wrong");
    if (self->seen.back() == "giveup") self->GiveUp();
  }
};

enum class Outcome { kRead, kGivenUp, kError };

struct Case {
  const char* name;
  std::string xml;
  Outcome outcome;
  const char* message;  // part of the Error's message
  std::vector<std::string> seen;
};

TEST(PackageParse, GivingUpIsToldApartFromAnError) {
  const std::vector<Case> cases = {
      {"whole", "<a><b/></a>", Outcome::kRead, "", {"a", "b"}},
      {"given up", "<a><giveup/><b/></a>", Outcome::kGivenUp, "", {"a", "giveup"}},
      {"given up at the end", "<a><b/><giveup/></a>", Outcome::kGivenUp, "", {"a", "b", "giveup"}},
      {"stopped", "<a><stop/><b/></a>", Outcome::kError, "the reader found the part wrong", {"a", "stop"}},
      {"a DTD", "<!DOCTYPE a><a><giveup/></a>", Outcome::kError, "declares a DTD, which is refused", {}},
      {"not XML", "<a><b></a>", Outcome::kError, "is not well-formed XML", {"a", "b"}},
  };
  TempDir dir;
  const std::string path = dir / "parts.zip";
  std::vector<std::pair<std::string, std::string>> parts;
  for (size_t i = 0; i < cases.size(); ++i) parts.emplace_back("part" + std::to_string(i) + ".xml", cases[i].xml);
  MakeZip(path, parts);

  detail::ZipIn zip(path);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const uint64_t index = *zip.Find(parts[i].first);
    for (bool whole : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (whole ? ", whole part" : ", fed as bytes"));
      Recorder r;
      detail::ParserHolder ph(&r);
      XML_SetStartElementHandler(ph.p, Recorder::Start);
      Outcome got = Outcome::kRead;
      std::string message;
      try {
        if (whole) {
          zip.Parse(index, ph.p);
        } else {
          const std::string bytes = zip.Read(index);
          zip.Feed(ph.p, parts[i].first, bytes.data(), bytes.size(), true);
        }
      } catch (const detail::ReadGivenUp&) {
        got = Outcome::kGivenUp;
      } catch (const cleavora::engine::Error& e) {
        got = Outcome::kError;
        message = e.what();
      }
      EXPECT_EQ(got, c.outcome);
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(r.seen, c.seen);
    }
  }
}

}  // namespace
