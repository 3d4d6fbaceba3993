// The main window driven the way a person uses it: start-up, layout, the run
// driver, pointer feedback, the error box and the destination setting.
#include <QBuffer>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QImageWriter>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/options_catalogue.h"
#include "engine/automation.h"
#include "gui/desktop.h"
#include "gui/file_list_view.h"
#include "gui/form1.h"
#include "gui/qt_prompts.h"
#include "gui/settings.h"
#include "support/scripted_prompts.h"

using cleavora::Form1;
using cleavora::Form1Setup;
using cleavora::Prompts;
using cleavora::SplitHost;
using cleavora::testing::ScriptedPrompts;
using cleavora::testing::Shown;

namespace {

constexpr const char* kRunLocation = "in Tessorin2021/08/31.Form1.PushButton2_Click ";
constexpr const char* kLoadLocation = "in Tessorin2021/08/31.Form1.Form_Load ";

// One call of a split procedure, with what the window showed at that moment.
struct Call {
  QString procedure;
  QString path;
  int first = 0;
  int second = 0;
  int progress = -1;
  QString progress_text;
  int pointer = -1;
};

QString ReportText(const QString& description, const QString& location, int step) {
  return description + "\r\n" + location + "at line " + QString::number(step) +
         "\r\rPlease email screenshot of this message to " + cleavora::kSupportAddress;
}

// A cursor file (type 2) with the hot spot at (3, 5), made from Qt's icon writer.
QByteArray CursorFileBytes() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image)) return {};
  }
  bytes[2] = 2;
  bytes[10] = 3;
  bytes[11] = 0;
  bytes[12] = 5;
  bytes[13] = 0;
  return bytes;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> temp_;
  QString program_folder_;
  QString destination_;
  ScriptedPrompts prompts_;
  std::vector<Call> calls_;
  // Runs inside every recorded split call.
  std::function<void(Form1&)> during_call_;
  std::unique_ptr<Form1> form_;

  // A window with the recording split procedures, started up.
  Form1& Start(Form1Setup setup = {}, bool load = true) {
    setup.program_folder = program_folder_;
    setup.prompts = &prompts_;
    if (!setup.spreadsheet_check) setup.spreadsheet_check = [] { return true; };
    setup.pause_override_ms = 0;
    auto record = [this](SplitHost& host, const QString& proc, const std::string& path, int a,
                         int b) {
      auto& form = dynamic_cast<Form1&>(host);
      calls_.push_back({proc, QString::fromStdString(path), a, b, form.ProgressValue(),
                        form.ProgressText(), form.MousePointer()});
      if (during_call_) during_call_(form);
    };
    if (!setup.procedures.by_column)
      setup.procedures.by_column = [record](SplitHost& h, std::string p, int32_t n) {
        record(h, "column", p, n, 0);
      };
    if (!setup.procedures.by_row)
      setup.procedures.by_row = [record](SplitHost& h, std::string p, int32_t n) {
        record(h, "row", p, n, 0);
      };
    if (!setup.procedures.each_cell)
      setup.procedures.each_cell = [record](SplitHost& h, std::string p) {
        record(h, "cell", p, 0, 0);
      };
    if (!setup.procedures.by_block)
      setup.procedures.by_block = [record](SplitHost& h, std::string p, int32_t r, int32_t c) {
        record(h, "block", p, r, c);
      };
    if (!setup.procedures.by_row_with_header)
      setup.procedures.by_row_with_header = [record](SplitHost& h, std::string p) {
        record(h, "row with header", p, 0, 0);
      };
    if (!setup.procedures.by_value)
      setup.procedures.by_value = [record](SplitHost& h, std::string p) { record(h, "value", p, 0, 0); };
    if (!setup.procedures.by_sheet)
      setup.procedures.by_sheet = [record](SplitHost& h, std::string p) { record(h, "sheet", p, 0, 0); };
    if (!setup.procedures.abort_if_excel_open)
      setup.procedures.abort_if_excel_open = [](SplitHost&) { return false; };
    form_ = std::make_unique<Form1>(std::move(setup));
    if (load) form_->Form_Load();
    return *form_;
  }

  void AddFiles(Form1& form, const QStringList& names) {
    for (const QString& name : names) form.ListView1()->Append(program_folder_ + "/in/" + name);
  }

  QStringList Reports() const {
    QStringList out;
    for (const Shown& s : prompts_.shown)
      if (s.kind == "message" && s.title == "Application Error") out << s.text;
    return out;
  }

 private slots:
  void init() {
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
    program_folder_ = temp_->filePath("program");
    destination_ = temp_->filePath("out") + "/";
    QDir().mkpath(program_folder_);
    QDir().mkpath(destination_);
    cleavora::SetSettingsFileForTesting(temp_->filePath("settings.ini").toStdString());
    prompts_ = ScriptedPrompts();
    calls_.clear();
    during_call_ = nullptr;
  }

  void cleanup() {
    form_.reset();
    cleavora::SetSettingsFileForTesting("");
  }

  void freshStartShowsTheDesignTexts() {
    Form1& form = Start();
    QVERIFY(prompts_.shown.empty());
    QCOMPARE(form.windowTitle(), QString("Cleavora"));
    QCOMPARE(form.size(), QSize(536, 438));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.Combo1()->count(), cleavora::kOptionCount);
    for (const auto& option : cleavora::OptionsCatalogue())
      QCOMPARE(form.Combo1()->itemText(option.position),
               QString::fromLatin1(option.label.data(), option.label.size()));
    QCOMPARE(form.Combo1()->currentText(), QString(" Split file by every 3 columns"));
    const QString desktop = QString::fromStdString(cleavora::GetDesktopFolder());
    QVERIFY(desktop.endsWith('/'));
    QCOMPARE(form.Text1()->text(), desktop);
    QCOMPARE(QString::fromStdString(cleavora::ReadSetting("Text1", "unset")), desktop);
    QCOMPARE(form.ProgressText(), QString("Progress Bar"));
    QCOMPARE(form.ProgressValue(), 0);
    QCOMPARE(form.ListView1()->Count(), 0);
    QCOMPARE(form.ListView1()->columnCount(), 1);
    QCOMPARE(form.ListView1()->headerItem()->text(0), QString("Excel File(s) To Be Split"));
    QCOMPARE(form.ListView1()->columnWidth(0), 467);
    QCOMPARE(form.ListView1()->toolTip(),
             QString("Drag and drop files here. Double-click item to remove it. Move | line to "
                     "right and out of window to reveal full names."));
    QCOMPARE(form.MousePointer(), cleavora::kPointerDefault);
    QVERIFY(!form.HasCustomHandPointer());
    QVERIFY(form.styleSheet().isEmpty());
  }

  void controlsSitWhereTheDesignPutsThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<double>("points");
    QTest::newRow("ListView1") << "ListView1" << QRect(8, 8, 520, 171) << "" << 9.0;
    QTest::newRow("PushButton1") << "PushButton1" << QRect(8, 184, 256, 27) << "Add Excel File(s)"
                                 << 11.25;
    QTest::newRow("PushButton4") << "PushButton4" << QRect(272, 184, 256, 27)
                                 << "Add All Excel File(s) In Folder" << 11.25;
    QTest::newRow("PushButton5") << "PushButton5" << QRect(8, 218, 256, 27) << "Clear List"
                                 << 11.25;
    QTest::newRow("PushButton3") << "PushButton3" << QRect(272, 218, 256, 27)
                                 << "Load Sample/Example Files" << 11.25;
    QTest::newRow("Frame1") << "Frame1" << QRect(8, 248, 520, 53) << "Split By Options" << 9.0;
    QTest::newRow("Combo1") << "Combo1" << QRect(16, 20, 487, 23) << "" << 9.0;
    QTest::newRow("Frame2") << "Frame2" << QRect(8, 306, 520, 54)
                            << "Save Results To This Folder" << 9.0;
    QTest::newRow("Text1") << "Text1" << QRect(16, 20, 442, 23) << "" << 9.0;
    QTest::newRow("PushButton6") << "PushButton6" << QRect(464, 20, 40, 23) << "..." << 11.25;
    QTest::newRow("PushButton2") << "PushButton2" << QRect(8, 368, 520, 27) << "Start Splitting"
                                 << 11.25;
    QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(8, 403, 520, 27) << "" << 9.0;
  }

  void controlsSitWhereTheDesignPutsThem() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(double, points);
    Form1& form = Start();
    auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->font().family(), QString("Arial"));
    // fontconfig stands Liberation Sans in for Arial.
    QCOMPARE(QFontInfo(control->font()).family(), QString("Liberation Sans"));
    QVERIFY(control->font().bold());
    QCOMPARE(control->font().pointSizeF(), points);
    if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), caption);
    if (auto* frame = qobject_cast<QGroupBox*>(control)) QCOMPARE(frame->title(), caption);
  }

  void failedSpreadsheetCheckEndsBeforeTheWindowShows() {
    Form1Setup setup;
    setup.spreadsheet_check = [] { return false; };
    Form1& form = Start(setup, false);
    QVERIFY(!form.Form_Load());
    QVERIFY(!form.isVisible());
    QCOMPARE(prompts_.shown.size(), size_t(1));
    const Shown& box = prompts_.shown.front();
    QCOMPARE(box.kind, QString("message"));
    QCOMPARE(box.title, QString("Cleavora"));
    QCOMPARE(box.icon, Prompts::Icon::None);
    QCOMPARE(box.text,
             QString("Error 842001. A normal instance of Excel could not be created.\r\n\r\n"
                     "1. Please make sure Excel is installed on this computer.\r\n\r\n"
                     "2. Please open Excel normally and make sure a blank spreadsheet opens "
                     "immediately without any interrupting window (such as an Excel file "
                     "recovery window).\r\n\r\n"
                     "3. Please make sure that when you double-click on a XLS or XLSX file that "
                     "Excel opens normally without any interrupting messages.\r\n\r\n"
                     "4. All versions of Excel are supported by this software except for the "
                     "rare Excel Starter and Student editions."));
  }

  void secondStartUsesStoredDestinationAndOptionalFiles() {
    cleavora::StoreSetting("Text1", "/no/such/folder");
    const QByteArray cursor = CursorFileBytes();
    QVERIFY(!cursor.isEmpty());
    WriteFile(program_folder_ + "/HAND-M.CUR", cursor);
    WriteFile(program_folder_ + "/x/o.cjs", "QPushButton { color: #204080; }");
    Form1& form = Start();
    QVERIFY(Reports().isEmpty());
    QCOMPARE(form.Text1()->text(), QString("/no/such/folder"));
    QCOMPARE(form.styleSheet(), QString("QPushButton { color: #204080; }"));
    QVERIFY(form.HasCustomHandPointer());
    form.SetMousePointer(cleavora::kPointerCustom);
    QCOMPARE(form.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(form.cursor().hotSpot(), QPoint(3, 5));
  }

  void failingStartUpStepIsReportedAndStartUpGoesOn() {
    WriteFile(program_folder_ + "/HAND-M.CUR", "not a cursor");
    Form1& form = Start();
    const QStringList reports = Reports();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].endsWith(QString("\r\n") + kLoadLocation +
                                 "at line 106\r\rPlease email screenshot of this message to " +
                                 cleavora::kSupportAddress),
             qPrintable(reports[0]));
    QVERIFY(!form.HasCustomHandPointer());
    QCOMPARE(form.Combo1()->currentIndex(), 2);
    form.SetMousePointer(cleavora::kPointerCustom);
    QCOMPARE(form.cursor().shape(), Qt::PointingHandCursor);
  }

  void runChecksComeInOrder_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("declines");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("empty list and missing folder")
        << 0 << "/no/such/folder/" << false << QStringList{"No files added."};
    QTest::newRow("missing folder") << 2 << "/no/such/folder/" << false
                                    << QStringList{"Folder does not exist. Please select another folder."};
    QTest::newRow("empty destination") << 2 << "" << false
                                       << QStringList{"Folder does not exist. Please select another folder."};
    QTest::newRow("a file, not a folder") << 1 << "FILE" << false
                                          << QStringList{"Folder does not exist. Please select another folder."};
    QTest::newRow("declined while a spreadsheet runs") << 2 << "OUT" << true << QStringList{};
  }

  void runChecksComeInOrder() {
    QFETCH(int, files);
    QFETCH(QString, destination);
    QFETCH(bool, declines);
    QFETCH(QStringList, messages);
    Form1Setup setup;
    bool asked = false;
    setup.procedures.abort_if_excel_open = [&](SplitHost&) {
      asked = true;
      return declines;
    };
    Form1& form = Start(setup);
    if (destination == "OUT") destination = destination_;
    if (destination == "FILE") {
      destination = temp_->filePath("settings.ini");
      QVERIFY(QFileInfo::exists(destination));
    }
    form.Text1()->setText(destination);
    AddFiles(form, QStringList{"a.xlsx", "b.xlsx"}.mid(0, files));
    prompts_.shown.clear();
    QTest::mouseClick(form.PushButton(2), Qt::LeftButton);
    QCOMPARE(prompts_.Texts("message"), messages);
    for (const Shown& s : prompts_.shown) QCOMPARE(s.title, QString("Cleavora"));
    QCOMPARE(asked, declines);
    QVERIFY(calls_.empty());
    QCOMPARE(form.MousePointer(), cleavora::kPointerDefault);
    QCOMPARE(form.ProgressText(), QString("Progress Bar"));
  }

  void threeFileRunShowsProgressThenDone() {
    Form1& form = Start();
    form.Text1()->setText(destination_);
    form.Combo1()->setCurrentIndex(4);
    AddFiles(form, {"a.xlsx", "b.xlsx", "c.xlsx"});
    QTest::mouseClick(form.PushButton(2), Qt::LeftButton);
    QCOMPARE(calls_.size(), size_t(3));
    const int expected[] = {33, 66, 100};
    const char* names[] = {"a.xlsx", "b.xlsx", "c.xlsx"};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(calls_[i].procedure, QString("row"));
      QCOMPARE(calls_[i].first, 1);
      QCOMPARE(calls_[i].path, program_folder_ + "/in/" + names[i]);
      QCOMPARE(calls_[i].progress, expected[i]);
      QCOMPARE(calls_[i].progress_text, QString("Processing: ") + names[i]);
      QCOMPARE(calls_[i].pointer, cleavora::kPointerHourglass);
    }
    QCOMPARE(form.ProgressValue(), 0);
    QCOMPARE(form.ProgressText(), QString("Progress Bar"));
    QCOMPARE(form.MousePointer(), cleavora::kPointerDefault);
    QCOMPARE(prompts_.Texts("message"), QStringList{"Done."});
    QCOMPARE(prompts_.shown.back().title, QString("Cleavora"));
  }

  void optionPicksProcedureAndCounts_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    const char* column = "column";
    const char* row = "row";
    const char* block = "block";
    QTest::newRow("every 1 column") << 0 << column << 1 << 0;
    QTest::newRow("every 2 columns") << 1 << column << 2 << 0;
    QTest::newRow("every 3 columns") << 2 << column << 3 << 0;
    QTest::newRow("every x columns") << 3 << column << 4 << 0;
    QTest::newRow("every 1 row") << 4 << row << 1 << 0;
    QTest::newRow("every 2 rows") << 5 << row << 2 << 0;
    QTest::newRow("every 3 rows") << 6 << row << 3 << 0;
    QTest::newRow("every x rows") << 7 << row << 4 << 0;
    QTest::newRow("each cell") << 8 << "cell" << 0 << 0;
    QTest::newRow("1 row, 2 columns") << 9 << block << 1 << 2;
    QTest::newRow("2 rows, 1 column") << 10 << block << 2 << 1;
    QTest::newRow("2 rows, 2 columns") << 11 << block << 2 << 2;
    QTest::newRow("x rows under a header") << 13 << "row with header" << 0 << 0;
    QTest::newRow("values of a column") << 14 << "value" << 0 << 0;
    QTest::newRow("one file per worksheet") << 15 << "sheet" << 0 << 0;
    QTest::newRow("no entry selected") << -1 << "" << 0 << 0;
  }

  void optionPicksProcedureAndCounts() {
    QFETCH(int, option);
    QFETCH(QString, procedure);
    QFETCH(int, first);
    QFETCH(int, second);
    Form1& form = Start();
    form.Text1()->setText(destination_);
    form.Combo1()->setCurrentIndex(option);
    AddFiles(form, {"a.xlsx"});
    form.PushButton2_Click();
    if (procedure.isEmpty()) {
      QVERIFY(calls_.empty());
    } else {
      QCOMPARE(calls_.size(), size_t(1));
      QCOMPARE(calls_[0].procedure, procedure);
      QCOMPARE(calls_[0].first, first);
      QCOMPARE(calls_[0].second, second);
      QCOMPARE(calls_[0].progress, 100);
    }
    QVERIFY(prompts_.Texts("input").isEmpty());
    QCOMPARE(prompts_.Texts("message"), QStringList{"Done."});
  }

  // Entries 13 to 15 with the real procedures: their prompts ask again on a
  // bad answer or Cancel, as the count prompts do, and their runs end with
  // "Done." like the others. regions.xlsx: Data has 2 heading rows over 10
  // rows (regions in column C), Other 1 heading row over 2.
  void entriesBesideTheThirteenAskAndSplit_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<QStringList>("pieces");
    // Every 4 rows under 2 heading rows: Data 10 rows -> 3 pieces, Other -> 1.
    QTest::newRow("x rows under a header")
        << 13 << QStringList{"abc", "", "4", "0", "", "2"}
        << QStringList{"Split at every x number of rows:", "Split at every x number of rows:",
                       "Split at every x number of rows:", "Number of header rows to repeat:",
                       "Number of header rows to repeat:", "Number of header rows to repeat:"}
        << QStringList{"regions-0001.xlsx", "regions-0002.xlsx", "regions-0003.xlsx", "regions-0004.xlsx"};
    // One heading row: Data's title row heads its pieces and its row of
    // column names is a value of its own.
    QTest::newRow("values of a column by letter")
        << 14 << QStringList{"", "  ", "c"}
        << QStringList{"Split by the values of column (letter or header text):",
                       "Split by the values of column (letter or header text):",
                       "Split by the values of column (letter or header text):"}
        << QStringList{"regions-(blank).xlsx", "regions-East-2.xlsx", "regions-East.xlsx", "regions-Region.xlsx",
                       "regions-South.xlsx", "regions-West.xlsx", "regions-_hidden.xlsx",
                       "regions-North_South.xlsx"};
    QTest::newRow("one file per worksheet")
        << 15 << QStringList{} << QStringList{} << QStringList{"regions-Data.xlsx", "regions-Other.xlsx"};
  }

  void entriesBesideTheThirteenAskAndSplit() {
    QFETCH(int, option);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, prompts);
    QFETCH(QStringList, pieces);
    Form1Setup setup;
    const cleavora::SplitProcedures real = cleavora::SplitProcedures::Real();
    setup.procedures.by_row_with_header = real.by_row_with_header;
    setup.procedures.by_value = real.by_value;
    setup.procedures.by_sheet = real.by_sheet;
    Form1& form = Start(std::move(setup));
    QVERIFY(QFile::copy(CLEAVORA_SPLIT_FIXTURES "/regions.xlsx", program_folder_ + "/regions.xlsx"));
    form.ListView1()->Append(program_folder_ + "/regions.xlsx");
    form.Text1()->setText(destination_);
    form.Combo1()->setCurrentIndex(option);
    for (const QString& answer : answers) prompts_.inputs << answer;
    form.PushButton2_Click();
    QCOMPARE(prompts_.Texts("input"), prompts);
    for (const Shown& box : prompts_.OfKind("input")) QCOMPARE(box.title, QString("Cleavora"));
    QCOMPARE(prompts_.Texts("message").last(), QString("Done."));
    QStringList written = QDir(destination_).entryList(QDir::Files, QDir::Name);
    pieces.sort();
    QCOMPARE(written, pieces);
    QCOMPARE(form.ProgressText(), QString("Progress Bar"));
  }

  // A failure in the procedure of entry 13, 14 or 15 is reported with the
  // run driver's step that called it; the run goes on and ends with "Done.".
  void failingEntryBesideTheThirteenIsReportedAtItsStep_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("step");
    QTest::newRow("x rows under a header") << 13 << 178;
    QTest::newRow("values of a column") << 14 << 182;
    QTest::newRow("one file per worksheet") << 15 << 186;
  }

  void failingEntryBesideTheThirteenIsReportedAtItsStep() {
    QFETCH(int, option);
    QFETCH(int, step);
    Form1Setup setup;
    auto fail = [](SplitHost&, std::string) { throw std::runtime_error("Subscript out of range"); };
    setup.procedures.by_row_with_header = fail;
    setup.procedures.by_value = fail;
    setup.procedures.by_sheet = fail;
    Form1& form = Start(std::move(setup));
    form.Text1()->setText(destination_);
    form.Combo1()->setCurrentIndex(option);
    AddFiles(form, {"a.xlsx", "b.xlsx"});
    form.PushButton2_Click();
    const QString report = ReportText("Subscript out of range", kRunLocation, step);
    QCOMPARE(Reports(), (QStringList{report, report}));
    QCOMPARE(prompts_.Texts("message").last(), QString("Done."));
  }

  // A column no worksheet has: each worksheet's failure is reported by the
  // value split with its own location text, and no piece is written.
  void valuesOfAMissingColumnAreReportedPerWorksheet() {
    Form1Setup setup;
    setup.procedures.by_value = cleavora::SplitProcedures::Real().by_value;
    Form1& form = Start(std::move(setup));
    QVERIFY(QFile::copy(CLEAVORA_SPLIT_FIXTURES "/regions.xlsx", program_folder_ + "/regions.xlsx"));
    form.ListView1()->Append(program_folder_ + "/regions.xlsx");
    form.Text1()->setText(destination_);
    form.Combo1()->setCurrentIndex(14);
    prompts_.inputs << "Nowhere";
    form.PushButton2_Click();
    const QString location = "in Tessorin2021/08/31.Excel1.SplitFileByValue ";
    const QString tail = "': give a column letter or the text of a header cell";
    QCOMPARE(Reports(), (QStringList{
                            ReportText("No column is named 'Nowhere' on worksheet 'Data" + tail, location, 124),
                            ReportText("No column is named 'Nowhere' on worksheet 'Other" + tail, location, 124)}));
    QCOMPARE(prompts_.Texts("message").last(), QString("Done."));
    QVERIFY(QDir(destination_).entryList(QDir::Files).isEmpty());
  }

  void blockOptionAsksRowsThenColumnsForEveryFile() {
    Form1& form = Start();
    form.Text1()->setText(destination_);
    form.Combo1()->setCurrentIndex(12);
    AddFiles(form, {"a.xlsx", "b.xlsx"});
    // File 1: rows refused until 2.5 (-> 2), columns "7 days" (-> 7).
    // File 2: rows 0.4 refused (rounds to 0), 3.5 (-> 4); columns 1.
    prompts_.inputs << "0" << "-3" << "" << "abc" << "2.5" << "7 days" << "0.4" << "3.5" << "1";
    form.PushButton2_Click();
    QCOMPARE(calls_.size(), size_t(2));
    QCOMPARE(calls_[0].procedure, QString("block"));
    QCOMPARE(calls_[0].first, 2);
    QCOMPARE(calls_[0].second, 7);
    QCOMPARE(calls_[1].first, 4);
    QCOMPARE(calls_[1].second, 1);
    const auto boxes = prompts_.OfKind("input");
    const QStringList expected_titles = {
        "Input No Of Rows",    "Input No Of Rows", "Input No Of Rows", "Input No Of Rows",
        "Input No Of Rows",    "Input No Of Columns", "Input No Of Rows", "Input No Of Rows",
        "Input No Of Columns"};
    QCOMPARE(int(boxes.size()), expected_titles.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      QCOMPARE(boxes[i].title, expected_titles[int(i)]);
      QCOMPARE(boxes[i].text, boxes[i].title == "Input No Of Rows" ? QString("Enter no of rows:")
                                                                  : QString("Enter no of columns:"));
      QCOMPARE(boxes[i].default_answer, QString("1"));
    }
    QVERIFY(prompts_.inputs.isEmpty());
  }

  void failingStepShowsTheErrorBoxAndTheRunGoesOn() {
    Form1Setup setup;
    setup.procedures.by_row = [this](SplitHost&, std::string path, int32_t) {
      Call call;
      call.procedure = "row";
      call.path = QString::fromStdString(path);
      calls_.push_back(call);
      if (calls_.size() == 2) throw std::runtime_error("Subscript out of range");
    };
    Form1& form = Start(setup);
    form.Text1()->setText(destination_);
    form.Combo1()->setCurrentIndex(5);
    AddFiles(form, {"a.xlsx", "b.xlsx", "c.xlsx"});
    form.PushButton2_Click();
    QCOMPARE(calls_.size(), size_t(3));
    const auto messages = prompts_.OfKind("message");
    QCOMPARE(messages.size(), size_t(2));
    QCOMPARE(messages[0].title, QString("Application Error"));
    QCOMPARE(messages[0].icon, Prompts::Icon::Warning);
    QCOMPARE(messages[0].text, ReportText("Subscript out of range", kRunLocation, 126));
    QCOMPARE(messages[1].text, QString("Done."));
  }

  void listCannotBeEmptiedUnderTheHourglass() {
    Form1& form = Start();
    form.Text1()->setText(destination_);
    AddFiles(form, {"a.xlsx", "b.xlsx"});
    int count_in_call = -1;
    during_call_ = [&](Form1& f) {
      if (calls_.size() != 1) return;
      auto* list = f.ListView1();
      list->setCurrentItem(list->topLevelItem(0));
      QTest::keyClick(list, Qt::Key_Delete);
      list->OnDoubleClick();
      QTest::mouseClick(f.PushButton(5), Qt::LeftButton);
      count_in_call = list->Count();
    };
    form.PushButton2_Click();
    QCOMPARE(count_in_call, 2);
    QCOMPARE(calls_.size(), size_t(2));
    // Idle again: "Clear List" works.
    QTest::mouseClick(form.PushButton(5), Qt::LeftButton);
    QCOMPARE(form.ListView1()->Count(), 0);
  }

  void entriesRemovedDuringARunAreSkipped() {
    Form1& form = Start();
    form.Text1()->setText(destination_);
    AddFiles(form, {"a.xlsx", "b.xlsx", "c.xlsx"});
    during_call_ = [](Form1& f) {
      // The list stays editable: drop the last two entries behind the run's back.
      f.ListView1()->RemoveAt(3);
      f.ListView1()->RemoveAt(2);
    };
    form.PushButton2_Click();
    QCOMPARE(calls_.size(), size_t(1));
    QVERIFY(Reports().isEmpty());
    QCOMPARE(prompts_.Texts("message"), QStringList{"Done."});
    QCOMPARE(form.MousePointer(), cleavora::kPointerDefault);
  }

  void secondPressDuringARunStartsNothing() {
    Form1& form = Start();
    form.Text1()->setText(destination_);
    AddFiles(form, {"a.xlsx", "b.xlsx"});
    during_call_ = [](Form1& f) { QTest::mouseClick(f.PushButton(2), Qt::LeftButton); };
    form.PushButton2_Click();
    QCOMPARE(calls_.size(), size_t(2));
    QCOMPARE(prompts_.Texts("message"), QStringList{"Done."});
  }

  void pointerFollowsTheMouseUnlessHourglass() {
    Form1& form = Start();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto centre = [](QWidget* w) { return w->rect().center(); };
    QTest::mouseMove(form.PushButton(1), centre(form.PushButton(1)));
    QCOMPARE(form.MousePointer(), cleavora::kPointerCustom);
    QCOMPARE(form.cursor().shape(), Qt::PointingHandCursor);
    // The frame's own surface, left of its box.
    QTest::mouseMove(form.Frame1(), QPoint(4, 30));
    QCOMPARE(form.MousePointer(), cleavora::kPointerDefault);
    QTest::mouseMove(form.PushButton(6), centre(form.PushButton(6)));
    QCOMPARE(form.MousePointer(), cleavora::kPointerCustom);
    // The window's background, between the buttons and the first frame.
    QTest::mouseMove(&form, QPoint(268, 200));
    QCOMPARE(form.MousePointer(), cleavora::kPointerDefault);

    form.SetMousePointer(cleavora::kPointerHourglass);
    QCOMPARE(form.cursor().shape(), Qt::WaitCursor);
    QTest::mouseMove(form.PushButton(2), centre(form.PushButton(2)));
    QTest::mouseMove(&form, QPoint(268, 200));
    QTest::mouseMove(form.Frame2(), QPoint(4, 30));
    QCOMPARE(form.MousePointer(), cleavora::kPointerHourglass);
  }

  // Straight from a button onto a neighbouring control, crossing no bare
  // surface: the hand stays with the buttons, an hourglass stays put.
  void handStaysWithTheButtons_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("control");
    QTest::addColumn<Qt::CursorShape>("shape");
    QTest::newRow("options box") << 5 << "Combo1" << Qt::ArrowCursor;
    QTest::newRow("destination field") << 6 << "Text1" << Qt::IBeamCursor;
    QTest::newRow("progress bar") << 2 << "ProgressBar1" << Qt::ArrowCursor;
  }

  void handStaysWithTheButtons() {
    QFETCH(int, button);
    QFETCH(QString, control);
    QFETCH(Qt::CursorShape, shape);
    Form1& form = Start();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* target = form.findChild<QWidget*>(control);
    QVERIFY(target);
    QPushButton* from = form.PushButton(button);
    QTest::mouseMove(from, from->rect().center());
    QCOMPARE(form.MousePointer(), cleavora::kPointerCustom);
    QCOMPARE(from->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(target, target->rect().center());
    QCOMPARE(form.MousePointer(), cleavora::kPointerDefault);
    QCOMPARE(target->cursor().shape(), shape);

    form.SetMousePointer(cleavora::kPointerHourglass);
    QTest::mouseMove(from, from->rect().center());
    QTest::mouseMove(target, target->rect().center());
    QCOMPARE(form.MousePointer(), cleavora::kPointerHourglass);
    if (shape == Qt::ArrowCursor) QCOMPARE(target->cursor().shape(), Qt::WaitCursor);
  }

  void everyKeystrokeIsStored() {
    Form1& form = Start();
    form.Text1()->clear();
    QCOMPARE(QString::fromStdString(cleavora::ReadSetting("Text1", "unset")), QString());
    const QString typed = "/tmp/ab";
    for (int i = 0; i < typed.size(); ++i) {
      QTest::keyClick(form.Text1(), typed[i].toLatin1());
      QCOMPARE(QString::fromStdString(cleavora::ReadSetting("Text1", "unset")), typed.left(i + 1));
    }
    QTest::keyClick(form.Text1(), Qt::Key_Backspace);
    QCOMPARE(QString::fromStdString(cleavora::ReadSetting("Text1", "unset")), QString("/tmp/a"));
  }

  void closingDuringARunEndsTheProgram() {
    Form1Setup setup;
    int ended = 0;
    setup.end_now = [&] { ++ended; };
    Form1& form = Start(setup);
    form.Text1()->setText(destination_);
    AddFiles(form, {"a.xlsx"});
    during_call_ = [](Form1& f) { f.close(); };
    QTest::mouseClick(form.PushButton(2), Qt::LeftButton);
    QCOMPARE(ended, 1);
    form.show();
    form.close();
    QCOMPARE(ended, 1);
  }

  // The real dialogs: the error box is a modal warning with OK only, texts
  // with carriage returns shown as line breaks; the input box is prefilled
  // and answers "" on Cancel.
  void realDialogsLookAsDescribed() {
    Form1Setup setup;
    setup.program_folder = program_folder_;
    setup.spreadsheet_check = [] { return true; };
    Form1 form(setup);
    form.Form_Load();
    QString seen;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      seen = box->windowTitle() + "|" + box->text();
      QCOMPARE(box->icon(), QMessageBox::Warning);
      QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
      box->button(QMessageBox::Ok)->click();
    });
    form.ShowReport("Boom\r\nin X at line 7\r\rPlease email");
    QCOMPARE(seen, QString("Application Error|Boom\nin X at line 7\n\nPlease email"));

    const QStringList answers = {"5", ""};
    for (const QString& answer : answers) {
      QTimer::singleShot(0, [&] {
        auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        QVERIFY(input);
        QCOMPARE(input->windowTitle(), QString("Input No Of Rows"));
        QCOMPARE(input->labelText(), QString("Enter no of rows:"));
        QCOMPARE(input->textValue(), QString("1"));
        input->setTextValue("5");
        if (answer.isEmpty()) input->reject(); else input->accept();
      });
      QCOMPARE(QString::fromStdString(form.InputBox("Enter no of rows:", "1", "Input No Of Rows")),
               answer);
    }
  }

  // A window manager's frame puts the box's title between the window icon
  // and three buttons, each about a title bar high; the small boxes leave
  // room for all of it, so no title is cut.
  void boxesAreWideEnoughForTheirTitles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::newRow("Done.") << "message" << "Done." << "Cleavora";
    QTest::newRow("No files added.") << "message" << "No files added." << "Cleavora";
    QTest::newRow("error box") << "warning" << "Boom\r\nin X at line 7" << "Application Error";
    QTest::newRow("Yes/No") << "yesno" << "Go on?" << "Cleavora";
    QTest::newRow("rows") << "input" << "Enter no of rows:" << "Input No Of Rows";
    QTest::newRow("columns") << "input" << "Enter no of columns:" << "Input No Of Columns";
  }

  void boxesAreWideEnoughForTheirTitles() {
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, title);
    cleavora::QtPrompts prompts;
    QString seen_title;
    int width = 0;
    int needed = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!box) return;
      seen_title = box->windowTitle();
      width = std::min(box->width(), box->minimumWidth());
      QFont font = QApplication::font("QMdiSubWindowTitleBar");
      font.setBold(true);
      needed = QFontMetrics(font).horizontalAdvance(title) +
               4 * box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
      box->done(0);
    });
    if (kind == "message") prompts.Message(text, title);
    if (kind == "warning") prompts.Message(text, title, Prompts::Icon::Warning);
    if (kind == "yesno") prompts.YesNo(text, title);
    if (kind == "input") prompts.Input(text, title, "1");
    QCOMPARE(seen_title, title);
    QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
  }

  // The real procedures over a list that names one of its own pieces and two
  // files of one name: no listed file is replaced, the two keep their pieces
  // apart, and only the refused save is reported.
  void sourcesAreNeverReplacedAndNamesKeepApart() {
    const QString in = temp_->filePath("in");
    QDir().mkpath(in + "/sub");
    cleavora::engine::Application app = cleavora::engine::Application::Create();
    for (const auto& [name, text] : {std::pair{"/x.xlsx", "x"}, {"/x-0001.xlsx", "listed"}, {"/sub/x.xlsx", "other"}}) {
      cleavora::engine::Workbook book = app.Workbooks().Add();
      book.Sheets(1).Range("A1:A2").Value(text);  // two rows: one piece of every 3 rows
      book.SaveAs((in + name).toStdString());
      book.Close();
    }
    Form1Setup setup;
    setup.procedures = cleavora::SplitProcedures::Real();
    setup.procedures.abort_if_excel_open = [](SplitHost&) { return false; };
    Form1& form = Start(setup);
    form.Text1()->setText(in);
    form.Combo1()->setCurrentIndex(6);
    for (const char* name : {"/x.xlsx", "/x-0001.xlsx", "/sub/x.xlsx"}) form.ListView1()->Append(in + name);
    form.PushButton2_Click();

    const QStringList reports = Reports();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].startsWith("Cannot save '" + in + "/x-0001.xlsx': it is one of the files being split"),
             qPrintable(reports[0]));
    QVERIFY(reports[0].contains("SplitFileByRow at line 160"));
    QCOMPARE(prompts_.Texts("message"), (QStringList{reports[0], "Done."}));
    QCOMPARE(QDir(in).entryList(QDir::Files).size(), 4);
    const std::pair<const char*, const char*> expected[] = {
        {"/x-0001.xlsx", "listed"}, {"/x-0001-0001.xlsx", "listed"}, {"/x (2)-0001.xlsx", "other"}};
    for (const auto& [name, text] : expected) {
      QVERIFY2(QFileInfo::exists(in + name), name);
      cleavora::engine::Workbook piece = app.Workbooks().Open((in + name).toStdString());
      QCOMPARE(piece.Sheets(1).Cells(1, 1).Text(), std::string(text));
      piece.Close();
    }
    app.Quit();
  }

  void samplesSplitThroughTheWindow_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<QStringList>("answers");
    QTest::newRow("every 1 column") << 0 << QStringList{};
    QTest::newRow("every x columns") << 3 << QStringList{"2", "2", "2", "2", "2", "2"};
    QTest::newRow("every 3 rows") << 6 << QStringList{};
    QTest::newRow("each cell") << 8 << QStringList{};
    QTest::newRow("2 rows, 2 columns block") << 11 << QStringList{};
    QTest::newRow("x rows, y columns block")
        << 12 << QStringList{"3", "2", "3", "2", "3", "2", "3", "2", "3", "2", "3", "2"};
  }

  void samplesSplitThroughTheWindow() {
    QFETCH(int, option);
    QFETCH(QStringList, answers);
    const QString bin = QStringLiteral(CLEAVORA_BIN_DIR);
    QDir samples(bin + "/Samples");
    const QStringList names = samples.entryList(QDir::Files, QDir::Name);
    if (names.isEmpty()) QSKIP("no sample workbooks beside the program");
    program_folder_ = bin;
    // The real procedures; whether a spreadsheet program happens to run on
    // this machine is not what is tested here.
    Form1Setup setup;
    setup.procedures = cleavora::SplitProcedures::Real();
    setup.procedures.abort_if_excel_open = [](SplitHost&) { return false; };
    Form1& form = Start(setup);
    QTest::mouseClick(form.PushButton(3), Qt::LeftButton);
    QCOMPARE(form.ListView1()->Count(), int(names.size()));
    form.Text1()->setText(destination_);
    form.Combo1()->setCurrentIndex(option);
    for (const QString& a : answers) prompts_.inputs << a;
    prompts_.shown.clear();
    QTest::mouseClick(form.PushButton(2), Qt::LeftButton);
    QVERIFY2(Reports().isEmpty(), qPrintable(Reports().join("\n---\n")));
    QCOMPARE(prompts_.Texts("message"), QStringList{"Done."});
    const QStringList pieces = QDir(destination_).entryList(QDir::Files);
    QVERIFY(pieces.size() > names.size());
    cleavora::engine::Application app = cleavora::engine::Application::Create();
    for (const QString& name : names) {
      const QFileInfo source(name);
      const QString first = source.completeBaseName() + "-0001." + source.suffix();
      QVERIFY2(QFileInfo::exists(destination_ + first), qPrintable(first));
      // Each piece opens again as a workbook.
      cleavora::engine::Workbook piece = app.Workbooks().Open((destination_ + first).toStdString());
      QVERIFY(!piece.Worksheets().empty());
    }
    app.Quit();
  }
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
