// lumacomb-gui: the desktop program. Qt takes its own switches (such as
// -platform); every other argument that does not begin with "-" names an
// image to add to the list (a file manager's Open With passes them), except
// in the screenshot run of scripts/screenshot.sh:
//
//   lumacomb-gui --screenshot PNG [--dark FILE] [--mode N] [--size WxH] OUTPUT INPUT...
//
// which starts from the defaults (no settings file is read or written), adds
// the inputs, runs them into OUTPUT and saves a picture of the window after
// the run as PNG, answering every question with its last button.
#include <QApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "gui/inputlist.h"
#include "gui/mainwindow.h"
#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/stackoptions.h"
#include "gui/uiservices.h"

namespace {

// No human at the screen: boxes are written to the error stream, questions
// take their last answer, nothing is opened on the desktop.
class Unattended : public UiServices {
public:
    void messageBox(QWidget*, const QString& text, const QString& caption, BoxIcon) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }
    void messageBoxAsync(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon,
                         std::function<void()> dismissed) override {
        messageBox(owner, text, caption, icon);
        if (dismissed) dismissed();
    }
    int choiceBox(QWidget*, const QString& caption, const QString& text, const QString& details, BoxIcon,
                  const QStringList& buttons, int, const QString&) override {
        std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(caption), qPrintable(text), qPrintable(details));
        return static_cast<int>(buttons.size()) - 1;
    }
    bool openDocument(const QString&) override { return false; }
};

int screenshotRun(QApplication& app, QStringList args) {
    args.removeFirst();  // the program
    args.removeFirst();  // --screenshot
    if (args.isEmpty()) return 2;
    const QString png = args.takeFirst();
    QString dark;
    int mode = findMergeMode(CombineMode::Brighten)->number;
    QSize size(1120, 680);
    while (args.size() >= 2 && args.first().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        if (option == QStringLiteral("--dark")) dark = value;
        else if (option == QStringLiteral("--mode")) mode = value.toInt();
        else if (option == QStringLiteral("--size"))
            size = QSize(value.section('x', 0, 0).toInt(), value.section('x', 1).toInt());
    }
    if (args.size() < 2) return 2;
    const QString output = args.takeFirst();

    QTemporaryDir settings;
    setSettingsDirectory(QFile::encodeName(settings.path()).constData());
    Unattended unattended;
    setUiServices(&unattended);

    std::unique_ptr<MainWindow> window = startMainWindow();
    window->resize(size);
    stackOptions.launch_after_processing = 0;
    stackOptions.combine_mode = mode;
    if (!dark.isEmpty()) {
        stackOptions.darkFrameFile = QFile::encodeName(dark).toStdString();
        stackOptions.useNoiseReduction = 1;
    }
    pushOptionsToWindow(*window, stackOptions);
    window->dropFiles(args, false);

    int status = 1;
    QObject::connect(&window->inputList(), &InputList::headersRead, window.get(), [&] {
        window->outputField()->setText(output);
        window->startProcessing();
    }, Qt::SingleShotConnection);
    QObject::connect(&window->processing(), &Processing::outputKnown, window.get(), [&](const QString& written) {
        // Let the window settle on its final state before it is pictured.
        QTimer::singleShot(500, window.get(), [&, written] {
            // Five bits a sample (the top ones repeated below them, so white
            // stays white) hardly show, and the noise of the lowest bits
            // would make the file twice as large.
            QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    const QRgb top = row[x] & 0x00f8f8f8u;
                    row[x] = 0xff000000u | top | ((top >> 5) & 0x00070707u);
                }
            }
            QImageWriter writer(png, "png");
            writer.setQuality(0);  // the smallest file
            status = !written.isEmpty() && writer.write(picture) ? 0 : 1;
            if (status != 0)
                std::fprintf(stderr, "screenshot: no output written, or %s could not be saved\n", qPrintable(png));
            app.quit();
        });
    });
    // A run that never ends must not hold up the script for ever.
    QTimer::singleShot(10 * 60 * 1000, &app, [&] {
        std::fprintf(stderr, "screenshot: the run took more than ten minutes\n");
        app.quit();
    });
    app.exec();
    window.reset();
    setUiServices(nullptr);
    setSettingsDirectory(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() > 1 && args[1] == QStringLiteral("--screenshot")) return screenshotRun(app, args);
    std::unique_ptr<MainWindow> window = startMainWindow();
    QStringList images;
    for (qsizetype i = 1; i < args.size(); ++i)
        if (!args[i].startsWith(QLatin1Char('-'))) images.append(QFileInfo(args[i]).absoluteFilePath());
    window->openFiles(images);
    return app.exec();
}
