// The Sky group: the gaps between frames filled and the ground merged
// apart, its settings section, and a run that lays a ground over the sky.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "gui/inputlist.h"
#include "gui/mainwindow.h"
#include "gui/processing.h"
#include "gui/settings.h"
#include "gui/skypanel.h"
#include "gui/stackoptions.h"
#include "guitestsupport.h"
#include "image/image.h"
#include "imageio/dispatch.h"

namespace {

constexpr int kRunTimeoutMs = 120000;

// A 64 x 48 picture: a star that moves with index over a dark sky, a ground
// lit by index below row 32 (white there when mask).
bool writePicture(const QString& path, int index, bool mask = false) {
    StackImage image;
    if (setImageGeometry(image, 64, 48, 32) != 0 || allocPixels(image, image.dataSize) != 0) return false;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            unsigned char* p = image.data() + 4 * (static_cast<long>(y) * 64 + x);
            p[0] = 255;
            unsigned char code = y >= 32 ? static_cast<unsigned char>(20 + 30 * index) : 10;
            if (!mask && y == 10 && x == 5 + 8 * index) code = 250;
            if (mask) code = y >= 32 ? 255 : 0;
            p[1] = p[2] = p[3] = code;
        }
    return saveImage(image, QFile::encodeName(path).constData(), 96) == 0;
}

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestSky : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void init() { QVERIFY(openWindow()); }
    void cleanup() { closeWindow(); }

    // Filling the gaps only in Brighten mode, its share only while ticked;
    // the mask only with a ground rule.
    void controlsFollowTheModeAndTheRule() {
        SkyPanel* panel = window->findChild<SkyPanel*>(QStringLiteral("skyGroup"));
        QVERIFY(panel);
        QCOMPARE(panel->groundRule()->currentText(), QStringLiteral("As the sky"));
        QVERIFY(!panel->fillGapsBox()->isEnabled());
        QVERIFY(!panel->groundMask()->isEnabled());
        window->modeButton(CombineMode::Brighten)->click();
        QVERIFY(panel->fillGapsBox()->isEnabled());
        QVERIFY(!panel->gapPercent()->isEnabled());
        panel->fillGapsBox()->setChecked(true);
        QVERIFY(panel->gapPercent()->isEnabled());
        panel->groundRule()->setCurrentIndex(panel->groundRule()->findText(QStringLiteral("Median")));
        QVERIFY(panel->groundMask()->isEnabled());
        QVERIFY(panel->groundMaskBrowse()->isEnabled());
        window->modeButton(CombineMode::Average)->click();
        QVERIFY(!panel->fillGapsBox()->isEnabled());

        // The job: the gaps only in Brighten mode, the ground always.
        panel->gapPercent()->setValue(25);
        SkyOptions sky;
        panel->readSky(sky);
        StackOptions options;
        options.sky = sky;
        options.combine_mode = findMergeMode(CombineMode::Average)->number;
        StackJob job = makeStackJob(options, {});
        QVERIFY(!job.fillGaps);
        QCOMPARE(job.groundRule, GroundRule::Median);
        options.combine_mode = findMergeMode(CombineMode::Brighten)->number;
        job = makeStackJob(options, {});
        QVERIFY(job.fillGaps);
        QCOMPARE(job.gapFraction, 0.25);

        // Meteors are kept only where planes are removed.
        QVERIFY(!panel->keepMeteorsBox()->isEnabled());
        panel->keepMeteorsBox()->setChecked(true);
        panel->readSky(options.sky);
        job = makeStackJob(options, {});
        QVERIFY(!job.removePlanes);
        QVERIFY(!job.keepMeteors);
        panel->removePlanesBox()->setChecked(true);
        QVERIFY(panel->keepMeteorsBox()->isEnabled());
        panel->meteorFolder()->setText(QStringLiteral("/night/meteors"));
        panel->readSky(options.sky);
        job = makeStackJob(options, {});
        QVERIFY(job.removePlanes);
        QVERIFY(job.keepMeteors);
        QCOMPARE(job.meteorFolder, std::string("/night/meteors"));
    }

    // Defaults write no Sky section; a changed value writes its key alone,
    // and reads back; unreadable values stay at their defaults.
    void settingsSectionOnlyWhenChanged() {
        const QString ini = dir->filePath(QStringLiteral("lumacomb.ini"));
        setDefaultOptions(stackOptions);
        saveSettings();
        const QString today = fileText(ini);
        QVERIFY(!today.contains(QStringLiteral("[Sky]")));
        stackOptions.sky.ground = GroundRule::Sigma;
        stackOptions.sky.gapPercent = 30;
        stackOptions.sky.removePlanes = true;
        saveSettings();
        QCOMPARE(fileText(ini),
                 today + QStringLiteral("[Sky]\r\ngapPercent=30\r\nground=sigma\r\nremovePlanes=1\r\n"));
        const SkyOptions saved = stackOptions.sky;
        setDefaultOptions(stackOptions);
        loadSettings();
        QVERIFY(stackOptions.sky == saved);
        StackOptions read;
        applySettingsText("[Sky]\r\ngapPercent=100\r\nground=mean\r\n", read);
        QVERIFY(read.sky == SkyOptions{});
    }

    // A Brighten run with the ground averaged under a mask: the completion
    // box says how much was ground, and the ground is the frames' mean.
    void runLaysTheGroundOver() {
        for (int i = 0; i < 4; ++i) {
            const QString frame = dir->filePath(QStringLiteral("f_%1.png").arg(i));
            QVERIFY(writePicture(frame, i));
            window->inputList().add(QFile::encodeName(frame).constData());
        }
        const QString mask = dir->filePath(QStringLiteral("mask.png"));
        QVERIFY(writePicture(mask, 0, true));
        const QString output = dir->filePath(QStringLiteral("out.png"));
        window->outputField()->setText(output);
        window->modeButton(CombineMode::Brighten)->click();
        SkyPanel* panel = window->skyPanel();
        panel->groundRule()->setCurrentIndex(panel->groundRule()->findText(QStringLiteral("Average")));
        ui.openAnswers = {QStringList{mask}};
        panel->groundMaskBrowse()->click();
        QCOMPARE(panel->groundMask()->text(), mask);
        stackOptions.launch_after_processing = 0;
        window->startProcessing();
        QTRY_VERIFY_WITH_TIMEOUT(!window->processing().busy(), kRunTimeoutMs);
        QVERIFY(!ui.boxes().isEmpty());
        const RecordedBox completion = ui.boxes().last();
        QVERIFY2(completion.details.contains(QStringLiteral("Ground: 33 % of the picture, from ") + mask +
                                             QStringLiteral(", merged as the average")) ||
                     completion.text.contains(QStringLiteral("Ground: 33 %")),
                 qPrintable(completion.text + QLatin1Char('|') + completion.details));
        StackImage result;
        QCOMPARE(loadImage(result, QFile::encodeName(output).constData()), 0);
        // Row 40 is ground: the mean of 20, 50, 80 and 110 in linear light,
        // well below Brighten's 110.
        const unsigned char* groundPixel = result.data() + 40 * result.bytesPerLine + 4 * 30;
        QVERIFY2(groundPixel[1] > 60 && groundPixel[1] < 90, qPrintable(QString::number(groundPixel[1])));
        // Row 10 is sky: the stars' trail, as Brighten keeps it.
        const unsigned char* star = result.data() + 10 * result.bytesPerLine + 4 * 13;
        QCOMPARE(int(star[1]), 250);
    }
};

QTEST_MAIN(TestSky)
#include "test_skygroup.moc"
