/*
 * Builds the Sky group box as a grid of three rows: the gap-filling switch with its percentage,
 * the plane and meteor controls with the meteors' folder, and the ground rule with its mask file.
 * showSky copies a SkyOptions into the controls and readSky copies them back, turning paths
 * between the local 8-bit file-name encoding and QString. enableControls runs after every change
 * that matters (the two switches, the rule, showSky, setBrighten), so each dependent control is
 * enabled only while the control it depends on makes it count. A disabled control still keeps its
 * value, and readSky reports it. The two Browse buttons only emit signals for the window to
 * answer.
 */
#include "gui/skypanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

SkyPanel::SkyPanel(QWidget* parent) : QGroupBox(QStringLiteral("Sky"), parent) {
    setObjectName(QStringLiteral("skyGroup"));
    fillGapsBox_ = new QCheckBox(QStringLiteral("Fill the gaps between frames, not exposed:"), this);
    fillGapsBox_->setObjectName(QStringLiteral("fillGapsBox"));
    gapPercent_ = new QSpinBox(this);
    gapPercent_->setObjectName(QStringLiteral("gapPercent"));
    // The spin box clamps whatever it is given to 1 to 99, so showSky with 0 shows 1, and readSky
    // then returns 1; 24-second exposures every 30 seconds leave 6 of 30 seconds unexposed, which
    // is 20.
    gapPercent_->setRange(1, 99);
    gapPercent_->setSuffix(QStringLiteral(" %"));
    gapPercent_->setToolTip(
        QStringLiteral("The part of the time from one frame's start to the next's that the camera did not "
                       "expose: 20 % for 24-second exposures every 30 seconds"));

    removePlanesBox_ = new QCheckBox(QStringLiteral("Remove planes and satellites"), this);
    removePlanesBox_->setObjectName(QStringLiteral("removePlanesBox"));
    removePlanesBox_->setToolTip(QStringLiteral(
        "Straight streaks the sky's turning does not explain are replaced by the neighbouring frames"));
    keepMeteorsBox_ = new QCheckBox(QStringLiteral("but keep meteors"), this);
    keepMeteorsBox_->setObjectName(QStringLiteral("keepMeteorsBox"));
    meteorFolder_ = new QLineEdit(this);
    meteorFolder_->setObjectName(QStringLiteral("meteorFolder"));
    meteorFolder_->setAcceptDrops(false);
    meteorFolder_->setPlaceholderText(QStringLiteral("folder for the meteors' frames"));
    meteorFolder_->setToolTip(
        QStringLiteral("The frames with a meteor are copied here, listed in meteors.csv (empty: not saved)"));
    meteorBrowse_ = new QPushButton(QStringLiteral("Browse..."), this);
    meteorBrowse_->setObjectName(QStringLiteral("meteorBrowse"));

    auto* groundLabel = new QLabel(QStringLiteral("Ground:"), this);
    groundRule_ = new QComboBox(this);
    groundRule_->setObjectName(QStringLiteral("groundRule"));
    // Each item carries its GroundRule's number as data, and showSky and readSky look items up by
    // that data, not by position, so the order of the list can change freely.
    groundRule_->addItem(QStringLiteral("As the sky"), static_cast<int>(GroundRule::None));
    groundRule_->addItem(QStringLiteral("Average"), static_cast<int>(GroundRule::Average));
    groundRule_->addItem(QStringLiteral("Median"), static_cast<int>(GroundRule::Median));
    groundRule_->addItem(QStringLiteral("Sigma-clipped mean"), static_cast<int>(GroundRule::Sigma));
    groundRule_->setToolTip(QStringLiteral(
        "What does not turn with the sky, merged by a rule of its own: passing lights and noise leave the ground"));
    groundLabel->setBuddy(groundRule_);
    groundMask_ = new QLineEdit(this);
    groundMask_->setObjectName(QStringLiteral("groundMask"));
    groundMask_->setAcceptDrops(false);
    groundMask_->setPlaceholderText(QStringLiteral("found from the stars"));
    groundMask_->setToolTip(QStringLiteral("A picture of the frames' size, white for ground, instead"));
    groundMaskBrowse_ = new QPushButton(QStringLiteral("Browse..."), this);
    groundMaskBrowse_->setObjectName(QStringLiteral("groundMaskBrowse"));

    // Row 0 holds the gaps, row 1 planes and meteors, row 2 the ground; the path fields span
    // columns 2 and 3, and only column 3 stretches, so extra width goes to the paths.
    auto* layout = new QGridLayout(this);
    layout->addWidget(fillGapsBox_, 0, 0, 1, 2);
    layout->addWidget(gapPercent_, 0, 2);
    layout->addWidget(removePlanesBox_, 1, 0);
    layout->addWidget(keepMeteorsBox_, 1, 1);
    layout->addWidget(meteorFolder_, 1, 2, 1, 2);
    layout->addWidget(meteorBrowse_, 1, 4);
    layout->addWidget(groundLabel, 2, 0);
    layout->addWidget(groundRule_, 2, 1);
    layout->addWidget(groundMask_, 2, 2, 1, 2);
    layout->addWidget(groundMaskBrowse_, 2, 4);
    layout->setColumnStretch(3, 1);

    // Only controls that others depend on rerun enableControls; the meteor box and the text fields
    // change nothing else's state.
    connect(fillGapsBox_, &QCheckBox::toggled, this, [this] { enableControls(); });
    connect(removePlanesBox_, &QCheckBox::toggled, this, [this] { enableControls(); });
    connect(meteorBrowse_, &QPushButton::clicked, this, &SkyPanel::meteorFolderWanted);
    connect(groundRule_, &QComboBox::currentIndexChanged, this, [this] { enableControls(); });
    connect(groundMaskBrowse_, &QPushButton::clicked, this, &SkyPanel::groundMaskWanted);
    // Shows the defaults, and through showSky runs enableControls once before any signal;
    // brighten_ is still false here, so the gap controls start disabled.
    showSky(SkyOptions{});
}

void SkyPanel::showSky(const SkyOptions& sky) {
    fillGapsBox_->setChecked(sky.fillGaps);
    gapPercent_->setValue(sky.gapPercent);
    // findData gives -1 for a rule no item carries; the panel then shows item 0, "As the sky", and
    // a later readSky returns GroundRule::None.
    const int index = groundRule_->findData(static_cast<int>(sky.ground));
    groundRule_->setCurrentIndex(index < 0 ? 0 : index);
    // decodeName turns the stored 8-bit path into text by the local file-name encoding; readSky
    // reverses it with encodeName.
    groundMask_->setText(QFile::decodeName(QByteArray::fromStdString(sky.groundMask)));
    removePlanesBox_->setChecked(sky.removePlanes);
    keepMeteorsBox_->setChecked(sky.keepMeteors);
    meteorFolder_->setText(QFile::decodeName(QByteArray::fromStdString(sky.meteorFolder)));
    // setChecked emits toggled only on a change, so this call also covers switches whose state
    // stayed the same.
    enableControls();
}

void SkyPanel::readSky(SkyOptions& sky) const {
    sky.fillGaps = fillGapsBox_->isChecked();
    sky.gapPercent = gapPercent_->value();
    sky.ground = static_cast<GroundRule>(groundRule_->currentData().toInt());
    sky.groundMask = QFile::encodeName(groundMask_->text()).toStdString();
    sky.removePlanes = removePlanesBox_->isChecked();
    sky.keepMeteors = keepMeteorsBox_->isChecked();
    sky.meteorFolder = QFile::encodeName(meteorFolder_->text()).toStdString();
}

// The ground label is left out because it takes no focus; the order follows the grid row by row.
QList<QWidget*> SkyPanel::tabOrder() const {
    return {fillGapsBox_,   gapPercent_,   removePlanesBox_, keepMeteorsBox_, meteorFolder_,
            meteorBrowse_,  groundRule_,   groundMask_,      groundMaskBrowse_};
}

void SkyPanel::setBrighten(bool brighten) {
    brighten_ = brighten;
    enableControls();
}

void SkyPanel::enableControls() {
    // The tooltip changes with the mode, so a disabled box still tells why it is offered in
    // Brighten mode only.
    fillGapsBox_->setEnabled(brighten_);
    fillGapsBox_->setToolTip(brighten_ ? QStringLiteral("Each frame is also merged turned with the sky through "
                                                        "the time the camera did not expose, so trails have no dots")
                                       : QStringLiteral("Brighten mode only: only the brightest of each pixel keeps "
                                                        "the trails the turned frames add"));
    // The percentage needs both Brighten mode and the ticked box: in Brighten mode with the box
    // clear it is disabled.
    gapPercent_->setEnabled(brighten_ && fillGapsBox_->isChecked());
    // Only the meteor box depends on plane removal; the meteors' folder and its Browse stay
    // enabled either way.
    keepMeteorsBox_->setEnabled(removePlanesBox_->isChecked());
    // Any rule but None enables the mask field and its Browse; "As the sky" disables both.
    const bool ground = groundRule_->currentData().toInt() != static_cast<int>(GroundRule::None);
    groundMask_->setEnabled(ground);
    groundMaskBrowse_->setEnabled(ground);
}
