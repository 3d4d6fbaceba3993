/*
 * Checks ErrorReportText and Trap. Trap runs each numbered step as a callable, catches whatever it
 * throws and carries on. For each failure it sends the reporter an ErrorReportText built from the
 * message, its context and the step number, counts the failure and remembers the step. Test and
 * Value wrap a check and a computation the same way.
 */
#include "core/trap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/recording_reporter.h"

namespace cleavora {
namespace {

using testing::RecordingReporter;

TEST(ErrorReportText, HasTheFixedLayout) {
  // The context's own trailing blank separates it from "at line". Two bare carriage returns, not
  // CRLF, come before the support line.
  EXPECT_EQ(ErrorReportText("File not found", "in Tessorin2021/08/31.Form1.PushButton2_Click ", 126),
            "File not found\r\nin Tessorin2021/08/31.Form1.PushButton2_Click at line 126\r\r"
            "Please email screenshot of this message to " +
                std::string(kSupportAddress));
}

TEST(ErrorReportText, KeepsAnEmptyDescription) {
  // An empty description still gets its CRLF, so the report starts with the line break.
  EXPECT_EQ(ErrorReportText("", "in X ", 100).substr(0, 2), "\r\n");
}

TEST(Trap, ReportsEachFailingStepAndCarriesOn) {
  RecordingReporter reporter;
  Trap trap(reporter, "in Tessorin2021/08/31.Excel1.SplitFileByRow ");
  std::vector<int> ran;
  trap(110, [&] { throw std::runtime_error("cannot open"); });
  trap(112, [&] { ran.push_back(112); });
  trap(114, [&] { throw std::runtime_error("no workbook"); });
  trap(116, [&] { ran.push_back(116); });
  EXPECT_EQ(ran, (std::vector<int>{112, 116}));
  ASSERT_EQ(reporter.reports.size(), 2u);
  EXPECT_EQ(reporter.reports[0].substr(0, 68),
            "cannot open\r\nin Tessorin2021/08/31.Excel1.SplitFileByRow at line 110");
  EXPECT_NE(reporter.reports[1].find("no workbook\r\n"), std::string::npos);
  EXPECT_NE(reporter.reports[1].find("at line 114\r\r"), std::string::npos);
  EXPECT_EQ(trap.Failures(), 2);
  EXPECT_EQ(trap.LastFailedStep(), 114);
}

TEST(Trap, StepAnswersWhetherItCompleted) {
  RecordingReporter reporter;
  Trap trap(reporter, "in X ");
  EXPECT_TRUE(trap(100, [] {}));
  // A thrown value that is not an exception still fails the step and is reported as "Unknown
  // error".
  EXPECT_FALSE(trap(102, [] { throw 42; }));
  EXPECT_NE(reporter.reports.at(0).find("Unknown error"), std::string::npos);
}

TEST(Trap, FailingTestEntersTheGuardedBranch) {
  RecordingReporter reporter;
  Trap trap(reporter, "in X ");
  // Test answers the check's result, but a throwing check answers true so the caller enters the
  // guarded branch; only that throw is reported, not a false result.
  EXPECT_FALSE(trap.Test(126, [] { return false; }));
  EXPECT_TRUE(trap.Test(126, [] { return true; }));
  EXPECT_TRUE(trap.Test(172, []() -> bool { throw std::runtime_error("bad cell"); }));
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_NE(reporter.reports[0].find("at line 172"), std::string::npos);
}

TEST(Trap, ValueFallsBackOnFailure) {
  RecordingReporter reporter;
  Trap trap(reporter, "in X ");
  EXPECT_EQ(trap.Value(122, [] { return 7; }), 7);
  // The third argument is the fallback Value answers when the computation throws; the failure is
  // still reported.
  EXPECT_EQ(trap.Value(124, []() -> int { throw std::runtime_error("x"); }, -1), -1);
  EXPECT_EQ(reporter.reports.size(), 1u);
}

}  // namespace
}  // namespace cleavora
