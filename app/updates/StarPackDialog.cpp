/*
 * Shows whether the star catalog pack is on disk and lets the user download it. applyState() puts
 * the dialog in its idle look, which depends on what installedPath() finds. beginDownload()
 * switches to the downloading look and starts the downloader, whose signals drive the progress bar
 * and status line. onFinished() goes back through applyState() for success and failure alike, then
 * adds its own message.
 */
#include "updates/StarPackDialog.h"

#include "AppSettings.h"
#include "updates/StarPackDownloader.h"
#include "widgets/ScreenFit.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

StarPackDialog::StarPackDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Extended Star Catalog"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    m_heading = new QLabel(this);
    QFont headingFont = m_heading->font();
    headingFont.setWeight(QFont::Bold);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.15);
    m_heading->setFont(headingFont);
    m_heading->setWordWrap(true);
    m_body = new QLabel(this);
    m_body->setWordWrap(true);
    // Rich text, so the paths put into this label are HTML-escaped first.
    m_body->setTextFormat(Qt::RichText);
    m_body->setOpenExternalLinks(true);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->hide();
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    // Status texts include the service's own words: never read them as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->hide();
    m_action = new QPushButton(this);
    m_close = new QPushButton(tr("Close"), this);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_action);
    row->addWidget(m_close);
    layout->addWidget(m_heading);
    layout->addWidget(m_body);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(row);
    // One button with two roles: during a download it cancels and leaves the dialog open,
    // otherwise it closes the dialog.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_downloader && m_downloader->isBusy())
            m_downloader->cancel();
        else
            accept();
    });
    applyState();
}

StarPackDialog::~StarPackDialog() = default;

// Searches the folder of the catalog in use first, then the pack folder, and returns the first
// matching file. The listing is unsorted, so with several matches in a folder any of them may be
// returned. An empty string means none was found.
QString StarPackDialog::installedPath() {
    QStringList folders;
    const QString base = appcfg::gaiaCatalogResolved();
    if (!base.isEmpty()) folders << QFileInfo(base).absolutePath();
    const QString packDir = appcfg::starPackDirResolved();
    // An empty path must stay out of the list, because QDir reads it as the current directory.
    if (!packDir.isEmpty() && !folders.contains(packDir)) folders << packDir;
    for (const QString& folder : folders) {
        const QStringList found =
            QDir(folder).entryList({QStringLiteral("gaia_lv_*.cat")}, QDir::Files, QDir::Unsorted);
        if (!found.isEmpty()) return QDir(folder).filePath(found.first());
    }
    return QString();
}

// Hides the status line and resets the button texts, so callers set their own message after this
// call, not before.
void StarPackDialog::applyState() {
    m_progress->hide();
    m_status->hide();
    m_action->show();
    m_action->setEnabled(true);
    m_close->setText(tr("Close"));
    const QString installed = installedPath();
    if (!installed.isEmpty()) {
        m_heading->setText(tr("The Extended Star Catalog is installed"));
        m_body->setText(
            tr("Lumivista Studio is using about 105 million stars instead of the 34 million in the base "
               "catalog.<br><br>It is here:<br><code>%1</code>")
                .arg(QDir::toNativeSeparators(installed).toHtmlEscaped()));
        m_action->hide();
        return;
    }
    m_heading->setText(tr("Get the Extended Star Catalog"));
    m_body->setText(
        tr("It is about 600 MB, so the download takes a while on a typical connection - you can keep "
           "working while it runs, and an interrupted download continues from where it stopped if you "
           "start it again.<br><br>It will be saved to:<br><code>%1</code>")
            .arg(QDir::toNativeSeparators(appcfg::starPackDirResolved()).toHtmlEscaped()));
    m_action->setText(tr("Download"));
    // This method runs again after each attempt. Without the disconnect, connections would pile up
    // and one click would call beginDownload() several times.
    m_action->disconnect(this);
    connect(m_action, &QPushButton::clicked, this, &StarPackDialog::beginDownload);
}

void StarPackDialog::enterDownloadingUi() {
    m_body->setText(tr("Saving to:<br><code>%1</code>")
                        .arg(QDir::toNativeSeparators(appcfg::starPackDirResolved()).toHtmlEscaped()));
    // Prevents a second start while a download runs; applyState() enables the button again.
    m_action->setEnabled(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->show();
    m_status->setText(tr("Starting..."));
    m_status->show();
    m_close->setText(tr("Cancel"));
    sizeToContent(this);
}

void StarPackDialog::beginDownload() {
    // Created once and reused for retries, so its signals are connected only once.
    if (!m_downloader) {
        m_downloader = new StarPackDownloader(this);
        connect(m_downloader, &StarPackDownloader::statusText, this, [this](const QString& text) {
            m_status->setText(text);
            m_status->show();
        });
        connect(m_downloader, &StarPackDownloader::progress, this, &StarPackDialog::onProgress);
        connect(m_downloader, &StarPackDownloader::finished, this, &StarPackDialog::onFinished);
    }
    // Comes before start(), so that a signal emitted from within start() is not overwritten by
    // "Starting...".
    enterDownloadingUi();
    m_downloader->start(appcfg::starPackDirResolved());
}

void StarPackDialog::onProgress(qint64 received, qint64 total) {
    m_progress->show();
    // No usable total: the range 0 to 0 turns the bar into a busy indicator, and the division
    // below is never reached with zero.
    if (total < 1) {
        m_progress->setRange(0, 0);
        return;
    }
    m_progress->setRange(0, 100);
    // Multiplies before dividing, in 64 bits: 150 of 600 units gives 15000 / 600 = 25. Dividing
    // first would give 0 until the end.
    m_progress->setValue(int(received * 100 / total));
    const QLocale locale;
    m_status->setText(tr("Downloading %1 of %2")
                          .arg(locale.formattedDataSize(received, 2, QLocale::DataSizeIecFormat),
                               locale.formattedDataSize(total, 2, QLocale::DataSizeIecFormat)));
    m_status->show();
}

void StarPackDialog::onFinished(bool ok, const QString& pathOrError) {
    if (ok) {
        // Directly connected receivers finish here, before applyState() looks for the installed
        // file.
        emit catalogInstalled();
        applyState();
        m_status->setText(tr("Done."));
        m_status->show();
        sizeToContent(this);
        return;
    }
    applyState();
    m_status->setText(pathOrError);
    m_status->show();
    // The button is hidden when a catalog is found despite the failure. isVisibleTo() gives the
    // right answer even if the dialog itself is not on screen.
    if (m_action->isVisibleTo(this)) m_action->setText(tr("Try Again"));
    sizeToContent(this);
}
