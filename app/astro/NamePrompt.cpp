/*
 * Asks for a name or position and closes as accepted only once the text has been resolved to
 * coordinates. tryResolve does the work: it locks the input, runs the lookup, then either stores
 * the result and accepts, or shows the error and lets the user try again. Events keep running
 * during the lookup, so two flags guard it: m_resolving blocks a second start, and m_cancelled
 * tells the waiting call that reject() has already closed the prompt.
 */
#include "astro/NamePrompt.h"

#include "astro/NameResolve.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char kNeutralStyle[] = "color:#909090; font-size:11px;";
const char kFailureStyle[] = "color:#b04040; font-size:11px;";

} // namespace

NamePrompt::NamePrompt(const QString& title, const QString& name, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(6);
    layout->addWidget(new QLabel(tr("Name or position of the object at this point:"), this));
    m_edit = new QLineEdit(name, this);
    m_edit->setMinimumWidth(320);
    // Selecting the old name lets typing replace it at once.
    m_edit->selectAll();
    layout->addWidget(m_edit);
    auto* hint = new QLabel(tr("Name: M42, Rigel, NGC 1976, HD 4628\n"
                               "Position: 83.822 -5.391 (degrees) or 05 35 17 -05 23 28 (RA in hours)"),
                            this);
    hint->setStyleSheet(QStringLiteral("color:#808080; font-size:11px;"));
    layout->addWidget(hint);
    // The status repeats what the user typed and the resolver's messages: plain text, never markup.
    m_status = new QLabel(QStringLiteral(" "), this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setStyleSheet(QLatin1String(kNeutralStyle));
    layout->addWidget(m_status);
    layout->addSpacing(4);
    auto* row = new QHBoxLayout;
    row->addStretch();
    m_resolve = new QPushButton(tr("Resolve"), this);
    m_resolve->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    // With auto-default off, Return does not trigger Cancel even when that button has the focus.
    m_cancel->setAutoDefault(false);
    row->addWidget(m_resolve);
    row->addWidget(m_cancel);
    layout->addLayout(row);

    connect(m_resolve, &QPushButton::clicked, this, &NamePrompt::tryResolve);
    connect(m_edit, &QLineEdit::returnPressed, this, &NamePrompt::tryResolve);
    connect(m_cancel, &QPushButton::clicked, this, &NamePrompt::reject);
}

void NamePrompt::setStatus(const QString& text, bool failure) {
    m_status->setStyleSheet(QLatin1String(failure ? kFailureStyle : kNeutralStyle));
    m_status->setText(text);
}

void NamePrompt::tryResolve() {
    if (m_resolving) return; // Return pressed again while the lookup waits
    const QString text = m_edit->text().trimmed();
    if (text.isEmpty()) {
        setStatus(tr("Enter a name or a position first."), true);
        return;
    }
    setStatus(tr("Resolving \"%1\"...").arg(text), false);
    // The online lookup keeps events running for up to 15 s: nothing but Cancel may act meanwhile.
    m_resolving = true;
    m_cancelled = false;
    m_edit->setEnabled(false);
    m_resolve->setEnabled(false);
    // Lets the status text and the disabled controls be painted before the lookup starts.
    QCoreApplication::processEvents();
    // The lookup works on copies, so a failed or cancelled one leaves the stored position
    // unchanged.
    double ra = m_ra, dec = m_dec;
    QString error;
    const int source = lvname::resolveObjectName(text, ra, dec, &error);
    m_resolving = false;
    m_edit->setEnabled(true);
    m_resolve->setEnabled(true);
    if (m_cancelled) return; // the prompt is already closed
    if (source == lvname::NotResolved) {
        setStatus(error.isEmpty() ? tr("Could not resolve: %1").arg(text) : error, true);
        return;
    }
    m_ra = ra;
    m_dec = dec;
    // The name is the trimmed text as typed, even when that was a position. All three values are
    // stored before accept(), because the caller reads them once exec() returns.
    m_name = text;
    accept();
}

// Escape also ends up here, through QDialog. Without the flag, a lookup that succeeds afterwards
// would go on to accept a prompt the user has cancelled.
void NamePrompt::reject() {
    m_cancelled = true;
    QDialog::reject();
}
