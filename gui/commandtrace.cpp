/*
 * Writes every fixed trace line through trace(), putting numbers and names into constant text with
 * formatString. Two helpers do more than format. traceListNotification builds a NotifyHeader on
 * its own stack and prints that record's address. traceEditField attaches a FocusReporter to an
 * edit field: as the field's child and event filter, it reports focus changes and text edits
 * through the caller's callback. endEditFieldTraces finds those reporters by their shared object
 * name and deletes them, which ends both kinds of report.
 */
#include "gui/commandtrace.h"

#include <QByteArray>
#include <QEvent>
#include <QLineEdit>

#include <utility>

#include "gui/trace.h"
#include "support/diagnostics.h"

namespace {

// Shape of the notification record whose address the list trace shows.
struct NotifyHeader {
    // The fields hold the list, TraceId::kFileList and the notification number, but only the
    // record's address reaches the trace line.
    const void* from;
    int id;
    long code;
};

// Every FocusReporter carries this object name, and endEditFieldTraces finds reporters by it
// alone, so both ends depend on this one string.
const char* const kReporterName = "editFieldTrace";

// Reports an edit field's gaining and losing the focus.
class FocusReporter : public QObject {
public:
    // With edit as its parent, Qt deletes the reporter together with the field, so a reporter
    // never outlives the field it watches.
    FocusReporter(QLineEdit* edit, int control, std::function<void(int, Notify)> report)
        : QObject(edit), control_(control), report_(std::move(report)) {
        setObjectName(QString::fromLatin1(kReporterName));
    }

protected:
    // The base filter returns false, so the event is never consumed and the field still receives
    // every focus event it is sent.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            report_(control_, event->type() == QEvent::FocusIn ? Notify::SetFocus : Notify::KillFocus);
        return QObject::eventFilter(watched, event);
    }

private:
    // Passed back unchanged as the control number of each report.
    int control_;
    std::function<void(int, Notify)> report_;
};

}  // namespace

void traceWindowOpened() { trace("In INIT_DIALOG"); }

void traceModeShown(int modeNumber) { trace(formatString("Setting combine mode: %d", modeNumber)); }

void traceStart() { trace("Start\n"); }

void traceStartRefusedWhileRunning() { trace("Cannot start while processing is already happening...\n"); }

void traceStop() { trace("Stop\n"); }

void traceClosing() { trace("Closing dialog...\n"); }

void traceFilesDropped(int count) { trace(formatString("%d files dropped...\n", count)); }

void traceWindowDoubleClick() { trace("Double click"); }

void traceListNotification(const QObject* list, ListNotify code) {
    const long number = static_cast<long>(code);
    // The record lives only for this call, so the printed pnmhdr value is a stack address that may
    // differ from call to call.
    NotifyHeader header{list, TraceId::kFileList, number};
    trace(formatString("WM_notify: idCtrl=%d   pnmhdr: %p  code:%ld\n", TraceId::kFileList,
                       static_cast<void*>(&header), number));
}

void traceOtherCommand(int control, Notify code) {
    // The code comes first and the control second, the reverse of traceOptionsCommand: for
    // example, Changed (0x300) on kDivisorField gives "768 | 110".
    trace(formatString("WM_COMMAND received: HIWORD | LOWORD = %d | %d\n", static_cast<int>(code), control));
}

// The control comes first here: for example, SetFocus on kGammaEdit prints "207 | 256, lParam =
// 0".
void traceOptionsCommand(int control, Notify code) {
    // No window handle exists for a control here, so the second parameter is 0.
    trace(formatString("WM_COMMAND received: wParam (LO|HI) = %d | %d, lParam = %d\n", control,
                       static_cast<int>(code), 0));
}

void traceDialogOpened() { trace("In INIT_DIALOG"); }

void traceSliderReleased() { trace("WM_notify\n"); }

void traceListSorted(const std::vector<QByteArray>& names) {
    trace(formatString("GUI input file count: %d\n", static_cast<int>(names.size())));
    for (const QByteArray& name : names) trace(formatString("Getting file from GUI: %s\n", name.constData()));
}

void traceRunInputs(const std::vector<std::string>& names) {
    trace(formatString("%d items in list\n", static_cast<int>(names.size())));
    for (const std::string& name : names) trace(formatString("Getting: %s\n", name.c_str()));
}

void traceOpenDialogResult(const QByteArray& first, const QByteArray& title) {
    trace(formatString("FileBuffer: %s\n", first.constData()));
    trace(formatString("FileTitleBuffer: %s\n", title.constData()));
}

void traceLaunching(const QByteArray& path) { trace(formatString("Launching **%s**\n", path.constData())); }

void traceSuggesting() { trace("Suggesting name...\n"); }

void traceSuggestionNames(const char* first, const char* last) {
    trace(formatString("Names: %s %s\n", first, last));
}

void traceThreadStarted() { trace("Thread started...\n\n"); }

void traceThreadFailed() { trace("Error: CreateThread Failed!\n"); }

void traceViewerLaunched() { trace("Launching image in default viewer...\n"); }

void traceEditField(QLineEdit* edit, int control, std::function<void(int, Notify)> report) {
    // The lambda below is connected with reporter as its context object, so deleting the reporter
    // also cuts the textChanged report, not only the focus filter.
    auto* reporter = new FocusReporter(edit, control, report);
    edit->installEventFilter(reporter);
    QObject::connect(edit, &QLineEdit::textChanged, reporter,
                     [control, report] { report(control, Notify::Changed); });
}

void endEditFieldTraces(QObject* root) {
    // The search covers every descendant of root. Deleting a reporter removes it as an event
    // filter and disconnects its lambda.
    qDeleteAll(root->findChildren<QObject*>(QString::fromLatin1(kReporterName), Qt::FindChildrenRecursively));
}
