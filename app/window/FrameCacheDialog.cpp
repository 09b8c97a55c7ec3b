/*
 * Builds an application-modal progress window whose bar, badge and Cancel button stay live only
 * through repeated poll() calls.
 */
#include "window/FrameCacheDialog.h"

#include "widgets/ProgressScope.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

FrameCacheDialog::FrameCacheDialog(QWidget* parent, bool flyby, int cached, std::function<void()> cancel)
    : QDialog(parent) {
    setWindowTitle(flyby ? QStringLiteral("Preparing flyby") : QStringLiteral("Preparing parallax motion"));
    setWindowModality(Qt::ApplicationModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 14);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    m_badge = std::make_unique<LongWaitBadge>(this, top);
    top->addWidget(new QLabel(QStringLiteral("Building preview..."), this));
    top->addStretch();
    column->addLayout(top);

    m_bar = new QProgressBar(this);
    // With cached at 0 the range is 0 to 0, which Qt shows as a busy indicator.
    m_bar->setRange(0, cached);
    m_bar->setValue(0);
    m_bar->setMinimumWidth(280);
    column->addWidget(m_bar);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // A click only runs the callback, if one was given; the dialog stays open.
    connect(m_cancel, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
        if (cancel) cancel();
    });
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    column->addLayout(buttons);
}

// Defined here because unique_ptr needs the complete LongWaitBadge type to delete it.
FrameCacheDialog::~FrameCacheDialog() = default;

// Cancel's callback can run inside this call, during processEvents(). The bar keeps its
// constructor maximum; cached here reaches only the badge.
void FrameCacheDialog::poll(int done, int cached) {
    m_bar->setValue(done);
    m_badge->update(done, cached);
    QCoreApplication::processEvents();
}
