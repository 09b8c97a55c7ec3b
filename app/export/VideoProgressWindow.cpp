/*
 * Builds the dialog and leaves its progress to the caller, which passes in running totals. The
 * button and reject() both set one atomic flag that nothing here clears, so a cancelled window
 * cannot serve another export.
 */
#include "export/VideoProgressWindow.h"

#include "widgets/ProgressScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

VideoProgressWindow::VideoProgressWindow(const QString& label, int frameCount, QWidget* parent)
    : QDialog(parent), m_frameCount(frameCount) {
    setWindowTitle(QStringLiteral("Exporting video"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);

    auto* top = new QHBoxLayout;
    m_badge = std::make_unique<LongWaitBadge>(this, top);
    m_label = new QLabel(label, this);
    top->addWidget(m_label);
    top->addStretch();
    layout->addLayout(top);

    m_bar = new QProgressBar(this);
    // A count of zero or less gives the range 0 to 0, which Qt draws as a busy indicator.
    m_bar->setRange(0, std::max(0, frameCount));
    m_bar->setValue(0);
    m_bar->setMinimumWidth(320);
    layout->addWidget(m_bar);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { m_cancel.store(true); });
}

// Defined here because unique_ptr needs the complete LongWaitBadge, which the header only
// forward-declares.
VideoProgressWindow::~VideoProgressWindow() = default;

// QDialog::reject() is not called, so the window stays up until its owner closes it.
void VideoProgressWindow::reject() {
    m_cancel.store(true);
}

void VideoProgressWindow::setLabelText(const QString& text) {
    m_label->setText(text);
}

void VideoProgressWindow::setFramesWritten(int written) {
    m_bar->setValue(written);
    m_badge->update(written, m_frameCount);
}
