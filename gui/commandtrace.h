// The desktop program's trace on standard output: the one place that words
// and numbers every trace line a command, a dialog or a list leaves behind.
// Scripts and tests read these lines, so their text is fixed (ARCHITECTURE.md
// lists them); the run's own lines and the options dump are written where
// they arise (the run's observer, printOptions).
//
// Controls are named in the trace by the numbers below; a notification code
// says what happened to them (a click, the focus gained or lost, an edit).
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QObject;

namespace TraceId {
// Keys that reach a window or dialog without a button taking them.
constexpr int kEnterKey = 1;
constexpr int kEscapeKey = 2;
// Main window.
constexpr int kFileList = 101;
constexpr int kFirstModeButton = 105;  // plus the mode's number: 105 Stack ... 108 Brighten
constexpr int kDivisorField = 110;
constexpr int kOutputField = 113;
// Options dialog.
constexpr int kGammaEdit = 207;
constexpr int kLowPassEdit = 209;
constexpr int kHighPassEdit = 210;
constexpr int kLaunchCheck = 217;
constexpr int kAutosuggestCheck = 219;
constexpr int kSrgbRadio = 221;
constexpr int kHighContrastRadio = 222;
constexpr int kCustomRadio = 223;
// Noise Reduction dialog.
constexpr int kDarkFrameEdit = 401;
constexpr int kNoiseReductionCheck = 415;
}  // namespace TraceId

// What happened to a control.
enum class Notify : int { Clicked = 0, SetFocus = 0x100, KillFocus = 0x200, Changed = 0x300 };
// What happened in the input list.
enum class ListNotify : long { DoubleClick = -3, RightClick = -5 };

// --- Commands of the main window ---
void traceWindowOpened();                       // "In INIT_DIALOG"
void traceModeShown(int modeNumber);             // "Setting combine mode: %d"
void traceStart();                               // "Start\n"
void traceStartRefusedWhileRunning();            // "Cannot start while processing is already happening...\n"
void traceStop();                                // "Stop\n"
void traceClosing();                             // "Closing dialog...\n"
void traceFilesDropped(int count);               // "%d files dropped...\n"
void traceWindowDoubleClick();                   // "Double click"
// "WM_notify: idCtrl=101   pnmhdr: %p  code:%ld\n": the address is that of a
// notification record naming list.
void traceListNotification(const QObject* list, ListNotify code);
// A command no menu entry or button carries out (mode buttons, edit fields,
// Enter, Escape): "WM_COMMAND received: HIWORD | LOWORD = %d | %d\n". The
// Noise Reduction dialog writes the same form.
void traceOtherCommand(int control, Notify code);
// The Options dialog's form: "WM_COMMAND received: wParam (LO|HI) = %d | %d, lParam = 0\n".
void traceOptionsCommand(int control, Notify code);
void traceDialogOpened();                        // "In INIT_DIALOG" (no line end)
void traceSliderReleased();                      // "WM_notify\n"

// --- The input list ---
void traceListSorted(const std::vector<QByteArray>& names);        // count, then each name
void traceRunInputs(const std::vector<std::string>& names);        // "%d items in list\n", "Getting: %s\n"
void traceOpenDialogResult(const QByteArray& first, const QByteArray& title);  // FileBuffer, FileTitleBuffer
void traceLaunching(const QByteArray& path);                        // "Launching **%s**\n"

// --- Output naming and runs ---
void traceSuggesting();                          // "Suggesting name...\n"
void traceSuggestionNames(const char* first, const char* last);  // "Names: %s %s\n"
void traceThreadStarted();                       // "Thread started...\n\n"
void traceThreadFailed();                        // "Error: CreateThread Failed!\n"
void traceViewerLaunched();                      // "Launching image in default viewer...\n"

// Makes edit report its changes (Notify::Changed) and its gaining and losing
// the focus (SetFocus, KillFocus) as commands of control through report.
void traceEditField(QLineEdit* edit, int control, std::function<void(int control, Notify code)> report);
// Ends the reports of every field inside root: a window being destroyed
// moves the focus, which is no command.
void endEditFieldTraces(QObject* root);
