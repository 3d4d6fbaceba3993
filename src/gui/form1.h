// The main window `Form1`: every control of the program, the start-up
// sequence, the run driver behind "Start Splitting", the pointer feedback and
// the error box. It is the list window of the file-list commands and the host
// of the split procedures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCursor>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include "gui/list_window.h"
#include "gui/prompts.h"
#include "split/host.h"
#include "split/run.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace cleavora {

class FileListView;

// The progress bar `ProgressBar1`: a value from 0 to 100 and a free text shown
// on the bar exactly as set (no "%p" placeholders).
class TextProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TextProgressBar(QWidget* parent = nullptr);
  QString text() const override { return text_; }
  void SetText(const QString& text);

 private:
  QString text_;
};

// The split procedures the run driver dispatches to, and the running-spreadsheet
// question it asks first. The defaults are the real procedures.
struct SplitProcedures {
  std::function<void(SplitHost&, std::string, int32_t)> by_column;
  std::function<void(SplitHost&, std::string, int32_t)> by_row;
  std::function<void(SplitHost&, std::string)> each_cell;
  std::function<void(SplitHost&, std::string, int32_t, int32_t)> by_block;
  // Entries 13 to 15: each asks what it needs itself.
  std::function<void(SplitHost&, std::string)> by_row_with_header;
  std::function<void(SplitHost&, std::string)> by_value;
  std::function<void(SplitHost&, std::string)> by_sheet;
  std::function<bool(SplitHost&)> abort_if_excel_open;
  static SplitProcedures Real();
};

// What differs between the program and a test of the window.
struct Form1Setup {
  // The folder the optional files and "Samples" are looked for in;
  // empty means the folder of the running program.
  QString program_folder;
  // Where message boxes and dialogs go; null means real Qt dialogs.
  Prompts* prompts = nullptr;
  // The start-up spreadsheet check; empty means creating (and quitting) an
  // engine application. Must not throw.
  std::function<bool()> spreadsheet_check;
  // Empty members fall back to the real procedures.
  SplitProcedures procedures;
  // The pause between two yields of every piece, in milliseconds; negative
  // means as long as the procedure asks.
  int pause_override_ms = -1;
  // Called when the window is closed while a handler is still running (a run
  // or a folder scan in the middle of a yield); by default the process ends
  // at once.
  std::function<void()> end_now;
};

// The text shown when no spreadsheet application instance can be created.
QString SpreadsheetMissingMessage();

class Form1 : public QWidget, public ListWindow, public SplitHost {
  Q_OBJECT
 public:
  explicit Form1(Form1Setup setup = {});
  ~Form1() override;

  // Start-up. Returns false when the program must end without showing the
  // window (the spreadsheet check failed and the user was told).
  bool Form_Load();

  // Button handlers.
  void PushButton1_Click();
  void PushButton2_Click();
  void PushButton3_Click();
  void PushButton4_Click();
  void PushButton5_Click();
  void PushButton6_Click();
  // Every change of the destination field is stored under "Text1".
  void Text1_Change();

  // Controls, under their design names.
  FileListView* ListView1() const { return list_view_; }
  QComboBox* Combo1() const { return combo_; }
  QLineEdit* Text1() const { return text1_; }
  TextProgressBar* ProgressBar1() const { return progress_; }
  QGroupBox* Frame1() const { return frame1_; }
  QGroupBox* Frame2() const { return frame2_; }
  QPushButton* PushButton(int number) const;  // 1..6

  int ProgressValue() const;
  QString ProgressText() const;
  // Whether "HAND-M.CUR" was loaded as pointer 99.
  bool HasCustomHandPointer() const { return hand_cursor_.has_value(); }

  // ListWindow
  int MousePointer() const override { return mouse_pointer_; }
  void SetMousePointer(int value) override;
  QString ProgramFolder() const override { return program_folder_; }
  Prompts& prompts() override { return *prompts_; }
  ErrorReporter& Reporter() override { return *this; }
  void DoEvents() override;

  // SplitHost
  std::string DestinationText() override;
  void SetProgressText(const std::string& text) override;
  void Yield() override;
  void Pause(int milliseconds) override;
  std::string InputBox(const std::string& prompt, const std::string& default_answer,
                       const std::string& title) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  std::string ApplicationTitle() override;
  void ShowReport(const std::string& text) override;
  // The run under way: made from the list as it stands at Start.
  SplitRun* Run() override { return run_ ? &*run_ : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ApplySkin(const QString& skin_path);
  // Runs a button handler, counting it as in progress.
  void RunHandler(const std::function<void()>& handler);

  Form1Setup setup_;
  QString program_folder_;
  std::unique_ptr<Prompts> own_prompts_;
  Prompts* prompts_ = nullptr;
  SplitProcedures procedures_;

  FileListView* list_view_ = nullptr;
  QComboBox* combo_ = nullptr;
  QLineEdit* text1_ = nullptr;
  TextProgressBar* progress_ = nullptr;
  QGroupBox* frame1_ = nullptr;
  QGroupBox* frame2_ = nullptr;
  QPushButton* buttons_[6] = {};

  int mouse_pointer_ = kPointerDefault;
  std::optional<QCursor> hand_cursor_;
  std::string application_title_;
  QString last_folder_;
  bool running_ = false;
  std::optional<SplitRun> run_;
  int handlers_in_progress_ = 0;
};

}  // namespace cleavora
