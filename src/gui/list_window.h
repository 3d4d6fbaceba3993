// What the file list's behaviours need of the main window.
#pragma once

#include <QString>

#include "core/error_report.h"
#include "gui/prompts.h"

namespace cleavora {

// Window pointer values.
inline constexpr int kPointerDefault = 0;
inline constexpr int kPointerHourglass = 11;
inline constexpr int kPointerCustom = 99;

class ListWindow {
 public:
  virtual ~ListWindow() = default;
  // The main window's pointer: 0, 11 (hourglass: a run or scan in progress) or 99.
  virtual int MousePointer() const = 0;
  virtual void SetMousePointer(int value) = 0;
  // The folder the program was started from, without a trailing separator.
  virtual QString ProgramFolder() const = 0;
  virtual Prompts& prompts() = 0;
  virtual ErrorReporter& Reporter() = 0;
  // Lets pending events run.
  virtual void DoEvents() = 0;
};

}  // namespace cleavora
