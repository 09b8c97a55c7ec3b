// External depth maps: picking and loading a map made elsewhere (with the size question when it will be
// stretched), reopening one from the recent list, and the window that shows it. The blend itself is
// the depth stage's; removing the map is clearDepthMap.
#include "window/MainWindow.h"
#include "widgets/ScreenFit.h"
#include "window/panels/ShapingPanel.h"

#include "AppSettings.h"
#include "ImageDecode.h"
#include "QtBridge.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kMapTitle = QStringLiteral("Depth Map");
const QString kLastMapKey = QStringLiteral("lastDepthMapPath");
constexpr int kViewLimit = 1600;

} // namespace

void MainWindow::loadDepthMap() {
    const QString filter =
        QStringLiteral("Images (") + imageExtPattern(false) + QStringLiteral(");;All files (*)");
    const QString start = appcfg::dialogStartPath(kLastMapKey, QString(), appcfg::Preferred::Document);
    const QString path = prompts.openFileName(this, QStringLiteral("Load Depth Map"), start, filter);
    if (path.isEmpty()) return;
    appcfg::rememberDialogPath(kLastMapKey, path);
    loadDepthMapFile(path);
}

QString MainWindow::depthMapSizeQuestion(int mapW, int mapH, int imageW, int imageH) {
    const double imageAspect = double(imageW) / double(imageH);
    const double mapAspect = double(mapW) / double(mapH);
    const bool match = std::fabs(imageAspect - mapAspect) <= 0.01 * std::max(imageAspect, mapAspect);
    QString text = QStringLiteral("The depth map is %1 x %2 px; the image is %3 x %4 px.\n\n")
                       .arg(mapW)
                       .arg(mapH)
                       .arg(imageW)
                       .arg(imageH);
    if (match)
        text +=
            QStringLiteral("The proportions match, so it will be rescaled to the image with no distortion - "
                           "only its own resolution limits the detail it can add.");
    else
        text += QStringLiteral("The proportions DO NOT match (%1 vs %2), so it will be stretched to fill the "
                               "image and its features will land in the wrong places, increasingly so away "
                               "from the center.\n\nCrop the map to the image's proportions first for a "
                               "correct result.")
                    .arg(mapAspect, 0, 'f', 3)
                    .arg(imageAspect, 0, 'f', 3);
    return text + QStringLiteral("\n\nUse it rescaled anyway?");
}

void MainWindow::loadDepthMapFile(const QString& path) {
    // The reader Open Image uses: the declared size is weighed before anything is decoded, running
    // out of memory is a failure, and a 16-bit map keeps its levels.
    lve::Image map;
    QString error;
    bool tooLarge = false;
    if (!decodeDepthMapFile(path, map, &error, &tooLarge)) {
        QString text = QStringLiteral("Could not load:\n") + path;
        // A map refused for its size says why: the reason follows the decoder's first line.
        if (tooLarge) text += QStringLiteral("\n\n") + error.mid(error.indexOf(QLatin1Char('\n')) + 1);
        starToolPrompts.warn(this, kMapTitle, text);
        return;
    }
    if (imageLoaded() && (map.width != doc.sourceImage.width || map.height != doc.sourceImage.height)) {
        const QString text =
            depthMapSizeQuestion(map.width, map.height, doc.sourceImage.width, doc.sourceImage.height);
        if (!starToolPrompts.confirm(this, kMapTitle, text, QString(), QStringLiteral("Use rescaled"), false))
            return;
    }
    doc.externalDepthMap = std::move(map);
    doc.depthMapName = QFileInfo(path).fileName();
    doc.depthMapPath = path;
    ++doc.imageGeneration;
    refreshDepthMapLabel();
    // Loading a map means using it: the section's check switches its blend on.
    if (QGroupBox* box = shapingPanel ? shapingPanel->externalDepthBox : nullptr; box && !box->isChecked())
        box->setChecked(true);
    addRecentDepthMap(path);
    onParamsChanged();
}

void MainWindow::openRecentDepthMap(const QString& path) {
    if (pruneMissingRecent(path, {path})) return;
    loadDepthMapFile(path);
}

void MainWindow::viewDepthMap() {
    if (!doc.externalDepthMap.usable()) return;
    QImage picture = lve_qt::toQImage(doc.externalDepthMap);
    if (picture.isNull()) return;
    if (std::max(picture.width(), picture.height()) > kViewLimit)
        picture = picture.scaled(kViewLimit, kViewLimit, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("depthMapView"));
    // A window title is plain text already; the labels are told so.
    dialog.setWindowTitle(doc.depthMapName.isEmpty()
                              ? QStringLiteral("External depth map")
                              : QStringLiteral("External depth map  -  %1").arg(doc.depthMapName));
    auto* layout = new QVBoxLayout(&dialog);
    auto* pictureLabel = new QLabel(&dialog);
    pictureLabel->setObjectName(QStringLiteral("depthMapPicture"));
    pictureLabel->setPixmap(QPixmap::fromImage(picture));
    pictureLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(pictureLabel);
    auto* sizeLabel = new QLabel(
        QStringLiteral("%1 x %2 px").arg(doc.externalDepthMap.width).arg(doc.externalDepthMap.height),
        &dialog);
    sizeLabel->setObjectName(QStringLiteral("depthMapSize"));
    sizeLabel->setTextFormat(Qt::PlainText);
    styleMutedLabel(sizeLabel, 0);
    layout->addWidget(sizeLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // The picture shrinks until the whole window, size line and button included, fits the screen.
    const QSize chrome = dialog.sizeHint() - pictureLabel->sizeHint();
    const QSize room = roomOnScreen(&dialog) - chrome;
    if (room.isValid() && (picture.width() > room.width() || picture.height() > room.height())) {
        picture =
            picture.scaled(room.expandedTo(QSize(16, 16)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pictureLabel->setPixmap(QPixmap::fromImage(picture));
    }
    starToolPrompts.runDialog(dialog);
}
