/*
 * Builds the widgets of the update flow and leaves every decision to the caller.
 * buildUpdateOfferBox() returns the box with pointers to its buttons, so the caller can compare
 * the clicked button with them after running it. UpdateProgressDialog shows the figures passed to
 * setProgress() and only signals that Cancel was pressed; it neither stops a transfer nor closes
 * itself then.
 */
#include "updates/UpdateDialogs.h"

#include "updates/UpdateChecker.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

UpdateOfferBox buildUpdateOfferBox(QWidget* parent, const lvupd::UpdateInfo& info) {
    UpdateOfferBox out;
    auto* box = new QMessageBox(parent);
    out.box = box;
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Update Available"));
    box->setTextFormat(Qt::RichText);
    // The version comes from the repository: escaped so it shows as written.
    box->setText(
        QStringLiteral("<b>Lumivista Studio %1 is available.</b>").arg(info.version.toHtmlEscaped()));
    // The rich text format applies here too, hence the escaping and the br tags. Both values go
    // into one arg() call, so a "%2" inside the version would not be taken for a placeholder.
    box->setInformativeText(
        QStringLiteral("You are running %1.%2")
            .arg(UpdateChecker::currentVersion().toHtmlEscaped(),
                 info.mandatory ? QStringLiteral("<br><br>This is a required update.") : QString()));
    out.download = box->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
    box->setDefaultButton(static_cast<QPushButton*>(out.download));
    if (!info.releaseNotesUrl.isEmpty())
        out.releaseNotes = box->addButton(QStringLiteral("Release Notes..."), QMessageBox::ActionRole);
    // As the only button with the reject role it is also what Escape or closing the box stands
    // for, so dismissing the offer skips nothing.
    out.remindLater = box->addButton(QStringLiteral("Remind Me Later"), QMessageBox::RejectRole);
    if (!info.mandatory)
        out.skip = box->addButton(QStringLiteral("Skip This Version"), QMessageBox::DestructiveRole);

    // The panel needs the message box's own grid. Should the layout be of another kind, the cast
    // gives null and the box appears without notes.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!info.whatsNew.trimmed().isEmpty() && grid) {
        auto* notes = new QTextBrowser(box);
        notes->setReadOnly(true);
        // With both settings off, a click on a link in the notes neither opens a browser nor
        // replaces the text shown.
        notes->setOpenExternalLinks(false);
        notes->setOpenLinks(false);
        notes->setFrameShape(QFrame::StyledPanel);
        notes->setMinimumSize(460, 190);
        // The HTML form is preferred, but the plain text decides whether there is a panel at all:
        // notes that exist only as HTML are not shown.
        if (!info.whatsNewHtml.trimmed().isEmpty())
            notes->setHtml(info.whatsNewHtml);
        else
            notes->setPlainText(info.whatsNew.trimmed());
        notes->verticalScrollBar()->setValue(0);
        // Placed in a new row below the existing ones, across all columns.
        grid->addWidget(notes, grid->rowCount(), 0, 1, grid->columnCount());
        out.notesPanel = notes;
    }
    return out;
}

UpdateProgressDialog::UpdateProgressDialog(const QString& version, QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("Downloading Update"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    m_label = new QLabel(QStringLiteral("Downloading Lumivista Studio %1...").arg(version), this);
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setMinimumWidth(340);
    layout->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    row->addWidget(m_cancel);
    row->addStretch(1);
    layout->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, &UpdateProgressDialog::cancelRequested);
}

void UpdateProgressDialog::setProgress(qint64 received, qint64 total) {
    if (total <= 0) {
        m_bar->setRange(0, 0);
        return;
    }
    // Restores the normal range after a busy phase, because setValue() has no effect on a range of
    // 0 to 0. The division rounds down: 199 of 200 bytes show as 99, so 100 appears only when
    // everything has arrived.
    m_bar->setRange(0, 100);
    m_bar->setValue(int(received * 100 / total));
}
