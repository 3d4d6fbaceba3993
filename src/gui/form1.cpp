/*
 * Implements the main window: the constructor fills in any missing test hooks and builds every
 * control from twip coordinates, and Form_Load then applies the optional skin and hand pointer,
 * seeds the sample list, names the list column, fills the option box and restores the destination
 * field before checking for the spreadsheet application. Button clicks go through RunHandler,
 * which counts them in handlers_in_progress_ so that closeEvent knows a handler is still running.
 * "Start Splitting" walks the list entries and dispatches each file by the option box index to a
 * SplitProcedures member, calling DoEvents between steps. During a run, run_ describes the run to
 * the procedures and running_ blocks a second start; mouse_pointer_ decides whether the event
 * filter may change the pointer.
 */
#include "gui/form1.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QCloseEvent>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtDebug>

#include "core/options_catalogue.h"
#include "core/paths.h"
#include "core/title.h"
#include "core/trap.h"
#include "engine/automation.h"
#include "gui/add_all.h"
#include "gui/add_files.h"
#include "gui/cursor_file.h"
#include "gui/desktop.h"
#include "gui/file_list_view.h"
#include "gui/folder_picker.h"
#include "gui/qt_prompts.h"
#include "gui/sample_list.h"
#include "gui/settings.h"
#include "split/split.h"

namespace cleavora {

namespace {

// The design is laid out in twips; 15 twips make one pixel at 96 dpi.
constexpr int Px(int twips) { return (twips + 7) / 15; }

constexpr int kClientWidth = 8040;
constexpr int kClientHeight = 6570;
// Px adds 7 before dividing by 15, so results round to the nearest pixel rather than down: 7000
// twips give (7000 + 7) / 15 = 467, where plain division would give 466.
constexpr int kColumnWidth = 7000;

constexpr const char* kFormLoadLocation = "in Tessorin2021/08/31.Form1.Form_Load ";
constexpr const char* kStartSplittingLocation = "in Tessorin2021/08/31.Form1.PushButton2_Click ";

constexpr const char* kListTooltip =
    "Drag and drop files here. Double-click item to remove it. "
    "Move | line to right and out of window to reveal full names.";
constexpr const char* kColumnHeader = "Excel File(s) To Be Split";
constexpr const char* kProgressAtRest = "Progress Bar";

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

QFont ArialBold(double points) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(points);
  font.setBold(true);
  return font;
}

// Start-up default for Form1Setup::spreadsheet_check: creates an engine application, records
// whether it is valid and quits it again; any exception counts as no spreadsheet application,
// which keeps the hook's must-not-throw rule.
bool DefaultSpreadsheetCheck() {
  try {
    engine::Application app = engine::Application::Create();
    const bool obtained = app.IsValid();
    app.Quit();
    return obtained;
  } catch (...) {
    return false;
  }
}

}  // namespace

QString SpreadsheetMissingMessage() {
  return QStringLiteral(
      "Error 842001. A normal instance of Excel could not be created.\r\n\r\n"
      "1. Please make sure Excel is installed on this computer.\r\n\r\n"
      "2. Please open Excel normally and make sure a blank spreadsheet opens immediately "
      "without any interrupting window (such as an Excel file recovery window).\r\n\r\n"
      "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens "
      "normally without any interrupting messages.\r\n\r\n"
      "4. All versions of Excel are supported by this software except for the rare Excel "
      "Starter and Student editions.");
}

// Range 0 to 100 matches the percentage the run driver computes; the visible text comes from the
// text() override, so it shows text_ exactly as set.
TextProgressBar::TextProgressBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100);
  setValue(0);
  setTextVisible(true);
  setAlignment(Qt::AlignCenter);
}

// The bar does not learn of a change to text_ by itself, so update() asks for a repaint; without
// it the old text would stay until something else redrew the bar.
void TextProgressBar::SetText(const QString& text) {
  text_ = text;
  update();
}

// Each lambda hands its path straight on to the split function of the same purpose, moving it
// instead of copying it.
SplitProcedures SplitProcedures::Real() {
  SplitProcedures p;
  p.by_column = [](SplitHost& h, std::string path, int32_t n) {
    SplitFileByColumn(h, std::move(path), n);
  };
  p.by_row = [](SplitHost& h, std::string path, int32_t n) {
    SplitFileByRow(h, std::move(path), n);
  };
  p.each_cell = [](SplitHost& h, std::string path) { SplitFileByEachCell(h, std::move(path)); };
  p.by_block = [](SplitHost& h, std::string path, int32_t rows, int32_t columns) {
    SplitFileByEveryXRowYCol(h, std::move(path), rows, columns);
  };
  p.by_row_with_header = [](SplitHost& h, std::string path) { SplitFileByRowWithHeader(h, std::move(path)); };
  p.by_value = [](SplitHost& h, std::string path) { SplitFileByValue(h, std::move(path)); };
  p.by_sheet = [](SplitHost& h, std::string path) { SplitFileBySheet(h, std::move(path)); };
  p.abort_if_excel_open = [](SplitHost& h) { return AbortIfExcelOpen(h); };
  return p;
}

Form1::Form1(Form1Setup setup) : setup_(std::move(setup)) {
  program_folder_ = setup_.program_folder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                    : setup_.program_folder;
  if (setup_.prompts) {
    prompts_ = setup_.prompts;
  } else {
    own_prompts_ = std::make_unique<QtPrompts>(this);
    prompts_ = own_prompts_.get();
  }
  const SplitProcedures real = SplitProcedures::Real();
  // Members are merged one by one, so a test can replace a single procedure and keep the real ones
  // for the rest.
  procedures_ = setup_.procedures;
  if (!procedures_.by_column) procedures_.by_column = real.by_column;
  if (!procedures_.by_row) procedures_.by_row = real.by_row;
  if (!procedures_.each_cell) procedures_.each_cell = real.each_cell;
  if (!procedures_.by_block) procedures_.by_block = real.by_block;
  if (!procedures_.by_row_with_header) procedures_.by_row_with_header = real.by_row_with_header;
  if (!procedures_.by_value) procedures_.by_value = real.by_value;
  if (!procedures_.by_sheet) procedures_.by_sheet = real.by_sheet;
  if (!procedures_.abort_if_excel_open) procedures_.abort_if_excel_open = real.abort_if_excel_open;
  if (!setup_.spreadsheet_check) setup_.spreadsheet_check = DefaultSpreadsheetCheck;
  // The default end flushes C streams and then ends the process with _Exit, which runs no
  // destructors and no exit handlers.
  if (!setup_.end_now) setup_.end_now = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  BuildControls();
}

Form1::~Form1() = default;

// Runs once, from the constructor; the list column itself is only added later, in Form_Load.
void Form1::BuildControls() {
  setObjectName(QStringLiteral("Form1"));
  setFont(ArialBold(9));
  setFixedSize(Px(kClientWidth), Px(kClientHeight));

  list_view_ = new FileListView(*this, this);
  list_view_->setObjectName(QStringLiteral("ListView1"));
  list_view_->setFont(ArialBold(9));
  list_view_->setGeometry(Px(120), Px(120), Px(7800), Px(2565));
  list_view_->setToolTip(QString::fromLatin1(kListTooltip));

  const QFont button_font = ArialBold(11.25);
  auto make_button = [&](int number, QWidget* parent, const char* caption, int left, int top,
                         int width, int height) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QStringLiteral("PushButton%1").arg(number));
    button->setFont(button_font);
    button->setGeometry(Px(left), Px(top), Px(width), Px(height));
    button->setAutoDefault(false);
    // Buttons are stored by design number, not by creation order, so buttons_[n - 1] is always
    // PushButton n.
    buttons_[number - 1] = button;
  };
  make_button(1, this, "Add Excel File(s)", 120, 2760, 3840, 405);
  make_button(4, this, "Add All Excel File(s) In Folder", 4080, 2760, 3840, 405);
  make_button(5, this, "Clear List", 120, 3270, 3840, 405);
  make_button(3, this, "Load Sample/Example Files", 4080, 3270, 3840, 405);

  frame1_ = new QGroupBox(QStringLiteral("Split By Options"), this);
  frame1_->setObjectName(QStringLiteral("Frame1"));
  frame1_->setGeometry(Px(120), Px(3720), Px(7800), Px(800));
  combo_ = new QComboBox(frame1_);
  combo_->setObjectName(QStringLiteral("Combo1"));
  combo_->setEditable(false);
  combo_->setMaxVisibleItems(kOptionCount);
  combo_->setGeometry(Px(240), Px(300), Px(7305), Px(345));

  frame2_ = new QGroupBox(QStringLiteral("Save Results To This Folder"), this);
  frame2_->setObjectName(QStringLiteral("Frame2"));
  frame2_->setGeometry(Px(120), Px(4590), Px(7800), Px(810));
  text1_ = new QLineEdit(frame2_);
  text1_->setObjectName(QStringLiteral("Text1"));
  text1_->setGeometry(Px(240), Px(300), Px(6630), Px(345));
  make_button(6, frame2_, "...", 6960, 300, 600, 345);

  make_button(2, this, "Start Splitting", 120, 5520, 7800, 405);

  progress_ = new TextProgressBar(this);
  progress_->setObjectName(QStringLiteral("ProgressBar1"));
  progress_->setGeometry(Px(120), Px(6045), Px(7800), Px(405));
  progress_->SetText(QString::fromLatin1(kProgressAtRest));

  // Tab order follows the layout, top to bottom.
  QWidget* order[] = {list_view_, buttons_[0], buttons_[3], buttons_[4], buttons_[2],
                      combo_,     text1_,      buttons_[5], buttons_[1]};
  // Links each control to the next one in the array, giving the chain list, buttons 1, 4, 5, 3,
  // combo, Text1, button 6, button 2.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // Pointer feedback: the window background and the frames show the arrow,
  // the push buttons the hand, unless the hourglass shows. The hand is set on
  // the window, so every control without a pointer of its own shows it until
  // something sets the arrow back.
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(frame1_),
                     static_cast<QWidget*>(frame2_)}) {
    // Mouse tracking makes the surfaces and buttons send MouseMove with no button held, which the
    // event filter needs to switch the pointer.
    w->setMouseTracking(true);
    w->installEventFilter(this);
  }
  for (QPushButton* button : buttons_) {
    button->setMouseTracking(true);
    button->installEventFilter(this);
  }
  // The pointer can pass straight from a button onto a control lying on a
  // frame or next to a button without crossing any bare surface; entering
  // such a control takes the hand away too. The list resets it on its own.
  for (QWidget* w : {static_cast<QWidget*>(combo_), static_cast<QWidget*>(text1_),
                     static_cast<QWidget*>(progress_)})
    w->installEventFilter(this);

  // textChanged fires for typing and for setText alike, so the destination button's choice is
  // stored under "Text1" as well.
  connect(text1_, &QLineEdit::textChanged, this, [this] {
    // The change handler has no trap of its own: a store that cannot be
    // written is noted on the console rather than interrupting typing.
    try {
      Text1_Change();
    } catch (const std::exception& e) {
      qWarning("Cleavora: the destination folder could not be stored: %s", e.what());
    }
  });

  const std::pair<int, void (Form1::*)()> handlers[] = {
      {1, &Form1::PushButton1_Click}, {2, &Form1::PushButton2_Click},
      {3, &Form1::PushButton3_Click}, {4, &Form1::PushButton4_Click},
      {5, &Form1::PushButton5_Click}, {6, &Form1::PushButton6_Click}};
  for (const auto& [number, handler] : handlers) {
    // Wrapping every click in RunHandler keeps handlers_in_progress_ above zero while a handler
    // runs, including while it waits in DoEvents.
    connect(buttons_[number - 1], &QPushButton::clicked, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
  }
}

QPushButton* Form1::PushButton(int number) const {
  // Any number outside 1 to 6 gives null.
  return number >= 1 && number <= 6 ? buttons_[number - 1] : nullptr;
}

int Form1::ProgressValue() const { return progress_->value(); }
QString Form1::ProgressText() const { return progress_->text(); }

void Form1::ApplySkin(const QString& skin_path) {
  QFile file(skin_path);
  // The thrown error leaves ApplySkin, so it reaches the caller's step 102.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    throw std::runtime_error("Permission denied: " + S(skin_path));
  const QString sheet = QString::fromUtf8(file.readAll());
  // The system's button-face colour on the window and its frames, then the skin.
  const QColor face = palette().color(QPalette::Button);
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(frame1_),
                     static_cast<QWidget*>(frame2_)}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, face);
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  setStyleSheet(sheet);
}

bool Form1::Form_Load() {
  // Counted like a button handler, so closing the window while the sample list is being stored
  // (that step calls DoEvents) ends the process.
  ++handlers_in_progress_;
  Trap trap(*this, kFormLoadLocation);

  trap(102, [&] {
    const QString skin = program_folder_ + QStringLiteral("/x/o.cjs");
    // The skin is optional: a missing file skips the step silently.
    if (IsExistingFile(S(skin))) ApplySkin(skin);
  });

  const QString hand = program_folder_ + QStringLiteral("/HAND-M.CUR");
  if (trap.Test(104, [&] { return PathExists(S(hand)); })) {
    trap(106, [&] { hand_cursor_ = LoadCursorFile(hand); });
  }

  // The sample list is stored only while the snapshot setting is empty; once it holds a value this
  // step is skipped on later starts.
  if (trap.Test(108, [&] { return ReadSetting(kSnapshotSetting, std::string()).empty(); })) {
    trap(108, [&] { StoreSampleList(program_folder_, [this] { DoEvents(); }); });
  }

  trap(126, [&] {
    setWindowTitle(QString::fromLatin1(kProductName));
    const QIcon icon(QStringLiteral(":/cleavora/cleavora.png"));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);  // the boxes carry it too
    application_title_ = ApplicationTitleFor(kProductName);
  });

  trap(128, [&] { list_view_->AddColumn(QString::fromLatin1(kColumnHeader), Px(kColumnWidth)); });
  trap(130, [&] { list_view_->setColumnWidth(0, Px(kColumnWidth)); });

  for (const SplitOption& option : OptionsCatalogue()) {
    // The thirteen at 132 to 156; the entries after them continue the
    // handler's numbering after its last step (164 to 168).
    const int step = option.position < kPositionalOptionCount
                         ? 132 + 2 * option.position
                         : 164 + 2 * (option.position - kPositionalOptionCount);
    trap(step, [&] {
      combo_->addItem(QString::fromLatin1(option.label.data(),
                                          static_cast<qsizetype>(option.label.size())));
    });
  }
  // The default entry is selected only after all labels have been added, so the index exists.
  trap(158, [&] { combo_->setCurrentIndex(kDefaultOptionPosition); });

  trap(160, [&] {
    // Without a stored "Text1" the field starts at the desktop folder.
    const QString text = Q(ReadSetting("Text1", GetDesktopFolder()));
    // Setting the text runs the change handler, inside this step.
    const bool changed = text != text1_->text();
    {
      // The signal is blocked so that the connected lambda, which only warns on failure, does not
      // store the value; Text1_Change is then called directly inside step 160, and only when the
      // text really changed.
      const QSignalBlocker block(text1_);
      text1_->setText(text);
    }
    if (changed) Text1_Change();
  });

  // Starts true, so only a check that returns false makes Form_Load return false, after the
  // message has been shown.
  bool obtained = true;
  trap(162, [&] {
    obtained = setup_.spreadsheet_check();
    if (!obtained) prompts().Message(SpreadsheetMissingMessage(), Q(ApplicationTitle()));
  });
  --handlers_in_progress_;
  return obtained;
}

void Form1::Text1_Change() { StoreSetting("Text1", S(text1_->text())); }

// Exceptions are caught inside the try, so the counter is decremented even when a handler throws.
void Form1::RunHandler(const std::function<void()>& handler) {
  ++handlers_in_progress_;
  try {
    handler();
  } catch (const std::exception& e) {
    // Every handler traps its own steps; this only catches what slipped past.
    qWarning("Cleavora: %s", e.what());
  } catch (...) {
  }
  --handlers_in_progress_;
}

void Form1::PushButton1_Click() { AddExcelFiles(*this, *list_view_); }

void Form1::PushButton2_Click() {
  // A second press while a run is in progress does not start a second run.
  if (running_) return;
  running_ = true;
  Trap trap(*this, kStartSplittingLocation);
  const QString title = Q(ApplicationTitle());

  if (trap.Test(100, [&] { return list_view_->Count() == 0; })) {
    trap(174, [&] { prompts().Message(QStringLiteral("No files added."), title); });
    running_ = false;
    return;
  }
  if (trap.Test(102, [&] { return !IsDirectory(S(text1_->text())); })) {
    trap(172, [&] {
      prompts().Message(QStringLiteral("Folder does not exist. Please select another folder."),
                        title);
    });
    running_ = false;
    return;
  }
  if (trap.Test(104, [&] { return procedures_.abort_if_excel_open(*this); })) {
    running_ = false;
    return;
  }

  // n is fixed at Start; the run object gets every path present at that moment.
  const int32_t n = trap.Value(106, [&] {
    const int32_t count = list_view_->Count();
    // Every entry as it stands now, done or still waiting, is a source of
    // this run that no piece may replace.
    std::vector<std::string> sources;
    for (int32_t i = 1; i <= count; ++i) sources.push_back(S(list_view_->ItemText(i)));
    run_.emplace(sources);
    return count;
  });
  for (int32_t i = 1; i <= n; ++i) {
    trap(108, [&] { DoEvents(); });
    trap(110, [&] { SetMousePointer(kPointerHourglass); });
    // Entries removed while the run yielded: their positions are skipped.
    if (i > list_view_->Count()) continue;
    trap(112, [&] {
      // The current count is used, so the percentage follows removals; example: i = 2 of 4 entries
      // gives floor(2 / 4 * 100) = 50. The division never sees zero, since i is at most the count
      // here.
      const double c = list_view_->Count();
      progress_->setValue(static_cast<int>(std::floor(static_cast<double>(i) / c * 100.0)));
    });
    std::string path;
    trap(114, [&] {
      path = S(list_view_->ItemText(i));
      if (run_) run_->BeginSource(path);
    });
    trap(116, [&] { progress_->SetText(QStringLiteral("Processing: ") + Q(GetFileName(path))); });
    trap(118, [&] { DoEvents(); });

    // Read again for every file, so changing the option box while the run yields changes how the
    // later files are split; an index of -1 matches no branch and the file is skipped.
    const int k = combo_->currentIndex();
    if (trap.Test(120, [&] { return k >= 0 && k <= 3; })) {
      // Indices 0 to 3 give counts 1 to 4: k = 2 passes 3.
      trap(122, [&] { procedures_.by_column(*this, path, k + 1); });
    } else if (trap.Test(124, [&] { return k >= 4 && k <= 7; })) {
      // Indices 4 to 7 give counts 1 to 4: k = 6 passes 3.
      trap(126, [&] { procedures_.by_row(*this, path, k - 3); });
    } else if (trap.Test(128, [&] { return k == 8; })) {
      trap(130, [&] { procedures_.each_cell(*this, path); });
    } else if (trap.Test(132, [&] { return k >= 9 && k <= 12; })) {
      if (trap.Test(134, [&] { return k == 9; })) {
        // Blocks are passed as rows then columns: 1 by 2 here, 2 by 1 and 2 by 2 below.
        trap(136, [&] { procedures_.by_block(*this, path, 1, 2); });
      } else if (trap.Test(138, [&] { return k == 10; })) {
        trap(140, [&] { procedures_.by_block(*this, path, 2, 1); });
      } else if (trap.Test(142, [&] { return k == 11; })) {
        trap(144, [&] { procedures_.by_block(*this, path, 2, 2); });
      } else if (trap.Test(146, [&] { return k == 12; })) {
        int32_t rows = 0;
        int32_t columns = 0;
        trap(148, [&] {
          // The prompts sit inside the loop, so with entry 12 the user is asked for rows and
          // columns again for each file.
          rows = AskForCount(*this, "Enter no of rows:", "1", "Input No Of Rows");
        });
        trap(154, [&] {
          columns = AskForCount(*this, "Enter no of columns:", "1", "Input No Of Columns");
        });
        trap(160, [&] { procedures_.by_block(*this, path, rows, columns); });
      }
    } else if (trap.Test(176, [&] { return k == 13; })) {
      trap(178, [&] { procedures_.by_row_with_header(*this, path); });
    } else if (trap.Test(180, [&] { return k == 14; })) {
      trap(182, [&] { procedures_.by_value(*this, path); });
    } else if (trap.Test(184, [&] { return k == 15; })) {
      trap(186, [&] { procedures_.by_sheet(*this, path); });
    }
  }

  // The hourglass set at step 110 of each pass is cleared only here, after the last file.
  trap(164, [&] { SetMousePointer(kPointerDefault); });
  trap(166, [&] { progress_->setValue(0); });
  trap(168, [&] { progress_->SetText(QString::fromLatin1(kProgressAtRest)); });
  // The run is discarded before the "Done." box, so Run() already returns null while that box is
  // open.
  run_.reset();
  trap(170, [&] { prompts().Message(QStringLiteral("Done."), title); });
  running_ = false;
}

void Form1::PushButton3_Click() { LoadSampleFilesCommand(*this, *list_view_); }

void Form1::PushButton4_Click() {
  // last_folder_ is shared with the destination button, which overwrites it with the stored
  // "LastFolder" value before opening its dialog.
  AddAllFilesInFolder(*this, last_folder_, [this](const QString& path) { list_view_->Append(path); });
}

void Form1::PushButton5_Click() { ClearListCommand(*this, *list_view_); }

void Form1::PushButton6_Click() {
  ChooseDestinationFolder(*this, last_folder_,
                          [this](const QString& text) { text1_->setText(text); });
}

// The value is recorded before the cursor changes; the event filter reads it to leave the
// hourglass alone.
void Form1::SetMousePointer(int value) {
  mouse_pointer_ = value;
  switch (value) {
    case kPointerHourglass:
      setCursor(Qt::WaitCursor);
      break;
    case kPointerCustom:
      // Without a loaded "HAND-M.CUR" the custom pointer falls back to Qt's pointing hand.
      setCursor(hand_cursor_ ? *hand_cursor_ : QCursor(Qt::PointingHandCursor));
      break;
    default:
      // Unsetting lets the window take its parent's default cursor again.
      unsetCursor();
      break;
  }
}

// Only MouseMove and Enter are examined, and every path returns false, so the watched controls
// still receive their events.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseMove && type != QEvent::Enter) return QWidget::eventFilter(watched, event);
  // While the hourglass shows, no movement may replace it.
  if (mouse_pointer_ == kPointerHourglass) return false;
  for (QPushButton* button : buttons_) {
    if (watched == button) {
      SetMousePointer(kPointerCustom);
      return false;
    }
  }
  if (watched == combo_ || watched == text1_ || watched == progress_) {
    if (type == QEvent::Enter) SetMousePointer(kPointerDefault);
    return false;
  }
  if (watched == this || watched == frame1_ || watched == frame2_) {
    auto* widget = static_cast<QWidget*>(watched);
    // The position is in the watched widget's own coordinates, which childAt expects.
    const QPointF at = type == QEvent::MouseMove ? static_cast<QMouseEvent*>(event)->position()
                                                 : static_cast<QEnterEvent*>(event)->position();
    // Only the surface itself, not a control lying on it.
    if (!widget->childAt(at.toPoint())) SetMousePointer(kPointerDefault);
  }
  return false;
}

void Form1::closeEvent(QCloseEvent* event) {
  event->accept();
  // Closing ends the program at once, even in the middle of a run.
  if (handlers_in_progress_ > 0) setup_.end_now();
}

// Pending input is handled here too, including clicks and a window close, which is how a run or
// scan can be entered twice or interrupted.
void Form1::DoEvents() { QCoreApplication::processEvents(); }

std::string Form1::DestinationText() { return S(text1_->text()); }

void Form1::SetProgressText(const std::string& text) { progress_->SetText(Q(text)); }

void Form1::Yield() { DoEvents(); }

void Form1::Pause(int milliseconds) {
  // A non-negative override replaces every requested pause: override 0 skips pauses entirely, and
  // the default -1 keeps a request of 250 as 250 ms.
  const int ms = setup_.pause_override_ms >= 0 ? setup_.pause_override_ms : milliseconds;
  if (ms <= 0) return;
  // A local event loop ended by a single-shot timer waits without blocking the window, which keeps
  // repainting and answering input.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

std::string Form1::InputBox(const std::string& prompt, const std::string& default_answer,
                            const std::string& title) {
  return S(prompts().Input(Q(prompt), Q(title), Q(default_answer)));
}

bool Form1::AskYesNo(const std::string& text, const std::string& title) {
  return prompts().YesNo(Q(text), Q(title));
}

std::string Form1::ApplicationTitle() {
  // The title computed in Form_Load step 126 is used once set; before that the global
  // ApplicationTitle is asked.
  return application_title_.empty() ? ::cleavora::ApplicationTitle() : application_title_;
}

void Form1::ShowReport(const std::string& text) {
  // Reports use the fixed error-box title and a warning icon, not the application title.
  prompts().Message(Q(text), QString::fromLatin1(kErrorBoxTitle), Prompts::Icon::Warning);
}

}  // namespace cleavora
