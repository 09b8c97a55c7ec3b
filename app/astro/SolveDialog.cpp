/*
 * A modal dialog that collects a starting position and an optional image scale, then emits
 * solveRequested; it does no solving itself. A name is resolved to coordinates, which are written
 * into the RA and Dec fields, so both the name path and the hint path hand over their result
 * through raDeg(), decDeg() and scaleHint(). Whoever runs the solve reports back through
 * beginSolve(), setStatus(), setProgress() and endSolve(). While a name lookup runs, m_resolving
 * blocks a second start and keeps the dialog from closing.
 */
#include "astro/SolveDialog.h"

#include "astro/NameResolve.h"
#include "lv_skyobjects.h"
#include "widgets/CollapsibleBox.h"
#include "widgets/ScreenFit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

const char kNeutral[] = "color:#808090; font-size:11px;";
const char kSuccess[] = "color:#2a8a2a; font-size:11px;";
const char kFailure[] = "color:#b04040; font-size:11px;";
constexpr int kMaxSuggestions = 16;

// Blank or unreadable text gives 0, so the result alone cannot tell a typed 0 from an empty field.
// The decimal sign is a point in every locale: "56.75" is read, "56,75" gives 0.
double fieldNumber(const QLineEdit* field) {
    bool ok = false;
    const double v = field->text().trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

QPushButton* plainButton(const QString& text, QWidget* parent) {
    // No button reacts to Return: Return in the name field resolves once, and nowhere else ends the dialog.
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

SolveDialog::SolveDialog(int, int, double raDeg, double decDeg, bool hasPosition, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Locate in the Sky"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);

    auto* byName = new CollapsibleGroupBox(tr("Find by name"), this, false, true);
    auto* intro =
        new QLabel(tr("Enter the name of an astronomical object that appears in the image."), byName);
    intro->setWordWrap(true);
    byName->contentLayout()->addWidget(intro);
    auto* nameRow = new QHBoxLayout;
    m_name = new QLineEdit(byName);
    m_name->setPlaceholderText(tr("object name, e.g. M45, NGC 7000, Andromeda"));
    nameRow->addWidget(m_name, 1);
    m_nameSolve = plainButton(tr("Find coordinates"), byName);
    m_nameSolve->setToolTip(
        tr("<html>Look up the object's coordinates (built-in catalog, SIMBAD online fallback) "
           "and solve immediately.</html>"));
    nameRow->addWidget(m_nameSolve);
    byName->contentLayout()->addLayout(nameRow);
    auto* alt =
        new QLabel(tr("Alternatively, if you know the image's coordinates and/or the scale of the image, "
                      "click \"Advanced Search\" below and complete the corresponding fields."),
                   byName);
    alt->setWordWrap(true);
    alt->setStyleSheet(QLatin1String(kNeutral));
    // A new policy starts without height-for-width, which the wrapped text needs so that the
    // layout gives it more height when the dialog gets narrower.
    QSizePolicy altPolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    altPolicy.setHeightForWidth(true);
    alt->setSizePolicy(altPolicy);
    byName->contentLayout()->addWidget(alt);
    outer->addWidget(byName);

    m_model = new QStringListModel(this);
    m_completer = new QCompleter(m_model, this);
    // onNameEdited() has already chosen the entries. The completer must show them unfiltered,
    // because a match may come from the middle of a key or from a key that differs from the shown
    // name, and prefix filtering would drop it.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setMaxVisibleItems(12);
    m_name->setCompleter(m_completer);
    // Installed after the completer's own filter on its list, so it sees a press first.
    m_completer->popup()->installEventFilter(this);

    m_advanced = new CollapsibleGroupBox(tr("Advanced Search"), this, true, true);
    m_advanced->setCollapsed(true);
    auto* advIntro =
        new QLabel(tr("Enter the image's approximate coordinates, and/or image scale in either Pixel "
                      "size and Focal length, or in arcseconds/pixel."),
                   m_advanced);
    advIntro->setWordWrap(true);
    m_advanced->contentLayout()->addWidget(advIntro);
    auto* form = new QFormLayout;
    // The fields are children of m_advanced, so that box has to exist before this is called.
    auto field = [this](const QString& placeholder, const QString& tip) {
        auto* f = new QLineEdit(m_advanced);
        f->setPlaceholderText(placeholder);
        if (!tip.isEmpty()) f->setToolTip(tip);
        return f;
    };
    m_ra = field(tr("e.g. 56.75"), {});
    m_dec = field(tr("e.g. 24.12"), {});
    m_pixelSize = field(tr("e.g. 3.76"), tr("Camera pixel size, in microns."));
    m_focal = field(tr("e.g. 600"), tr("Telescope or lens focal length, in millimeters."));
    m_resolution =
        field(tr("auto"), tr("<html>Image scale in arcseconds per pixel. Filled in automatically from "
                             "Pixel size + Focal length, or type it directly if you know it (speeds up + "
                             "steadies the solve). Leave blank to sweep a range.</html>"));
    form->addRow(tr("RA (degrees):"), m_ra);
    form->addRow(tr("Dec (degrees):"), m_dec);
    auto* scaleTitle = new QLabel(tr("Image scale"), m_advanced);
    scaleTitle->setStyleSheet(QStringLiteral("font-weight:bold;"));
    form->addRow(scaleTitle);
    form->addRow(tr("Pixel size (um):"), m_pixelSize);
    form->addRow(tr("Focal length (mm):"), m_focal);
    form->addRow(tr("Resolution (\"/px):"), m_resolution);
    m_advanced->contentLayout()->addLayout(form);
    auto* hintRow = new QHBoxLayout;
    hintRow->addStretch();
    m_hintSolve = plainButton(tr("Find coordinates"), m_advanced);
    m_hintSolve->setToolTip(tr("Solve directly from the coordinates and/or scale entered above."));
    hintRow->addWidget(m_hintSolve);
    m_advanced->contentLayout()->addLayout(hintRow);
    outer->addWidget(m_advanced);

    // Rich text for the bold "Solved:"; everything shown in it is escaped first.
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::RichText);
    m_status->setWordWrap(true);
    showStatus(tr("Ready."), kNeutral);
    outer->addWidget(m_status);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->hide();
    outer->addWidget(m_progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_manual = plainButton(tr("Manual solve..."), this);
    m_manual->setToolTip(tr("Locate the image by clicking and naming known objects yourself."));
    // Offered only after a failed solve; endSolve() shows or hides it.
    m_manual->hide();
    m_close = plainButton(tr("Close"), this);
    buttons->addWidget(m_manual);
    buttons->addWidget(m_close);
    outer->addLayout(buttons);
    setMinimumWidth(380);

    // Five decimals keep the position to 0.00001 degree, about 0.04 arcsecond.
    if (hasPosition) {
        m_ra->setText(QString::number(raDeg, 'f', 5));
        m_dec->setText(QString::number(decDeg, 'f', 5));
    }

    connect(m_nameSolve, &QPushButton::clicked, this, &SolveDialog::resolveAndSolve);
    connect(m_name, &QLineEdit::returnPressed, this, &SolveDialog::resolveAndSolve);
    // textEdited reports typing only. Text that the completer or the code puts into the field does
    // not rebuild the suggestions.
    connect(m_name, &QLineEdit::textEdited, this, &SolveDialog::onNameEdited);
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this,
            &SolveDialog::onSuggestionPicked);
    // Typing in either optics field recomputes the scale; a value typed straight into the
    // resolution field stays until one of these two is edited again.
    connect(m_pixelSize, &QLineEdit::textEdited, this, &SolveDialog::updateResolutionFromOptics);
    connect(m_focal, &QLineEdit::textEdited, this, &SolveDialog::updateResolutionFromOptics);
    connect(m_hintSolve, &QPushButton::clicked, this, &SolveDialog::solveFromHints);
    connect(m_advanced, &CollapsibleGroupBox::collapsedChanged, this, [this] { resizeLater(); });
    // The request goes out before the dialog closes. The button is disabled during a lookup, when
    // reject() would refuse to close.
    connect(m_manual, &QPushButton::clicked, this, [this] {
        emit manualSolveRequested();
        reject();
    });
    connect(m_close, &QPushButton::clicked, this, &SolveDialog::reject);
}

SolveDialog::~SolveDialog() = default;

bool SolveDialog::eventFilter(QObject* watched, QEvent* event) {
    // The suggestion list swallows the press that closes it (and the toolkit then drops the release
    // that would end it), so the first click on "Find coordinates" or any other button of the dialog
    // while the list is open would only close the list. Here the list closes and a button under the
    // press is clicked at once; any other control gets the press (focus, caret).
    QAbstractItemView* list = m_completer ? m_completer->popup() : nullptr;
    // The order of the tests matters: without a completer the list is null, and the first test
    // then returns before the list is used.
    if (watched != list || event->type() != QEvent::MouseButtonPress || !list->isVisible())
        return QDialog::eventFilter(watched, event);
    auto* press = static_cast<QMouseEvent*>(event);
    const QPoint global = press->globalPosition().toPoint();
    // A press inside the list is an ordinary pick and stays with the completer.
    if (list->rect().contains(list->mapFromGlobal(global))) return QDialog::eventFilter(watched, event);
    // childAt() expects dialog coordinates and gives null outside the dialog or on its bare
    // background; such a press only closes the list.
    QWidget* target = childAt(mapFromGlobal(global));
    list->hide();
    if (!target || !target->isEnabled() || press->button() != Qt::LeftButton) return true;
    if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        // click() runs the connected slot before it returns, so a whole name lookup may take place
        // inside this filter. The list is hidden beforehand for that reason too: it must not stay
        // open during the wait.
        button->click();
    } else {
        // The forwarded press needs its position afresh in the target's and its window's
        // coordinates, since the original event was measured in the list. sendEvent() delivers at
        // once, so an event on the stack is enough.
        const QPointF local = target->mapFromGlobal(press->globalPosition());
        const QPointF scene = target->window()->mapFromGlobal(press->globalPosition());
        QMouseEvent forwarded(QEvent::MouseButtonPress, local, scene, press->globalPosition(),
                              press->button(), press->buttons(), press->modifiers());
        QCoreApplication::sendEvent(target, &forwarded);
    }
    // True ends the handling here; otherwise the completer's own filter would process the same
    // press again.
    return true;
}

double SolveDialog::raDeg() const {
    return fieldNumber(m_ra);
}

double SolveDialog::decDeg() const {
    return fieldNumber(m_dec);
}

// 0 stands for no scale given, as for a blank field.
double SolveDialog::scaleHint() const {
    return fieldNumber(m_resolution);
}

// Looks at the text and not the numbers, because 0 is a valid right ascension and declination but
// also what a blank field reads as.
bool SolveDialog::positionGiven() const {
    return !m_ra->text().trimmed().isEmpty() && !m_dec->text().trimmed().isEmpty();
}

// Waits for the next turn of the event loop, so that the change that caused the call is complete
// before the size is taken. With the dialog as context, the call is dropped if the dialog is
// destroyed first.
void SolveDialog::resizeLater() {
    QTimer::singleShot(0, this, [this] { sizeToContent(this); });
}

// The label interprets rich text, so a message containing "<" or "&" must be escaped to appear as
// written.
void SolveDialog::showStatus(const QString& plain, const char* style) {
    m_status->setStyleSheet(QLatin1String(style));
    m_status->setText(plain.toHtmlEscaped());
}

// A solve leaves Close and Manual usable, while a name lookup passes includingClose to lock them
// as well, since the dialog must stay open until the lookup returns.
void SolveDialog::setInputsEnabled(bool on, bool includingClose) {
    for (QWidget* w : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_nameSolve),
                       static_cast<QWidget*>(m_hintSolve), static_cast<QWidget*>(m_ra),
                       static_cast<QWidget*>(m_dec), static_cast<QWidget*>(m_pixelSize),
                       static_cast<QWidget*>(m_focal), static_cast<QWidget*>(m_resolution)})
        w->setEnabled(on);
    if (includingClose) {
        m_close->setEnabled(on);
        m_manual->setEnabled(on);
    }
}

// The bar is reset before it is shown, so a second solve does not start with the value the
// previous one ended on.
void SolveDialog::beginSolve() {
    setInputsEnabled(false, false);
    m_progress->setValue(0);
    m_progress->show();
    resizeLater();
}

// Changes the text only; the colour stays as the last showStatus() or endSolve() set it.
void SolveDialog::setStatus(const QString& text) {
    m_status->setText(text.toHtmlEscaped());
}

void SolveDialog::setProgress(double fraction) {
    // Maps 0..1 to whole percent, rounding to nearest: 0.426 gives 43.
    m_progress->setValue(int(fraction * 100.0 + 0.5));
}

// Undoes beginSolve() and shows the outcome. After a failure the manual solve is offered; a later
// success hides it again and turns Close into Done.
void SolveDialog::endSolve(bool ok, const QString& message) {
    setInputsEnabled(true, false);
    m_progress->hide();
    QString html = message.toHtmlEscaped();
    const QString solved = QStringLiteral("Solved:");
    // Escaping leaves the prefix "Solved:" unchanged, so its length also fits the escaped text,
    // and only the part after it is kept behind the bold version. The message must begin with
    // exactly this untranslated word to get the bold.
    if (ok && message.startsWith(solved)) html = QStringLiteral("<b>Solved:</b>") + html.mid(solved.size());
    m_status->setStyleSheet(QLatin1String(ok ? kSuccess : kFailure));
    m_status->setText(html);
    m_close->setText(ok ? tr("Done") : tr("Close"));
    m_manual->setVisible(!ok);
}

void SolveDialog::updateResolutionFromOptics() {
    bool okPixel = false, okFocal = false;
    const double pixel = m_pixelSize->text().trimmed().toDouble(&okPixel);
    const double focal = m_focal->text().trimmed().toDouble(&okFocal);
    // Arcseconds per pixel are 206265 times pixel size over focal length in the same unit; microns
    // over millimetres take off a factor of 1000. With 3.76 um and 600 mm the field shows 1.293.
    // Missing, unreadable or non-positive input leaves the field as it is, which also rules out
    // dividing by zero.
    if (okPixel && okFocal && pixel > 0.0 && focal > 0.0)
        m_resolution->setText(QString::number(206.265 * pixel / focal, 'f', 3));
}

// Rebuilds the suggestion list for the typed text: first the objects with a key that begins with
// the typed key, then those with a key that contains it further in, up to kMaxSuggestions. Fewer
// than two characters, or an empty key, clear the list.
void SolveDialog::onNameEdited(const QString& text) {
    m_suggestions.clear();
    const QString trimmed = text.trimmed();
    QByteArray key = trimmed.size() < 2 ? QByteArray() : lvname::lookupKey(trimmed);
    if (key.isEmpty()) {
        m_model->setStringList({});
        return;
    }
    QList<int> rows;
    // Several keys can lead to the same object, so a row is added once. The result tells whether
    // the list is full and ends the scans.
    auto take = [&rows](int row) {
        if (!rows.contains(row)) rows.append(row);
        return rows.size() >= kMaxSuggestions;
    };
    // Keys are sorted: the keys that begin with the typed key form one run.
    const char* k = key.constData();
    const size_t len = size_t(key.size());
    const lve::LVNameKey* begin = lve::s_lvNameKeys;
    const lve::LVNameKey* end = lve::s_lvNameKeys + lve::s_lvNameKeyCount;
    // The binary search relies on the table being in strcmp order. For the typed key "ab" among
    // "a", "ab", "abc", "ac" it lands on "ab", and the loop below takes "ab" and "abc" and stops
    // at "ac".
    const lve::LVNameKey* first = std::lower_bound(
        begin, end, k, [](const lve::LVNameKey& e, const char* v) { return std::strcmp(e.key, v) < 0; });
    bool full = false;
    for (const lve::LVNameKey* e = first; e != end && std::strncmp(e->key, k, len) == 0 && !full; ++e)
        full = take(e->object);
    // Matches inside a key are scattered, so this pass walks the whole table unless the list fills
    // up. A match at the very start belongs to the run already taken and is skipped.
    for (const lve::LVNameKey* e = begin; e != end && !full; ++e) {
        const char* at = std::strstr(e->key, k);
        if (at && at != e->key) full = take(e->object);
    }
    QStringList list;
    for (int row : rows) {
        const QString name = QString::fromUtf8(lve::s_lvNameObjects[row].name);
        list.append(name);
        // Remembers which row a shown name stands for, so that a pick leads straight to its
        // coordinates without resolving the name again.
        m_suggestions.insert(name, row);
    }
    m_model->setStringList(list);
}

void SolveDialog::onSuggestionPicked(const QString& text) {
    const auto it = m_suggestions.constFind(text);
    // Text that is not among the current suggestions is handled like a typed name, using what the
    // field holds.
    if (it == m_suggestions.constEnd()) {
        resolveAndSolve();
        return;
    }
    const lve::LVNameObject& o = lve::s_lvNameObjects[it.value()];
    applyCoordsAndSolve(text, o.ra, o.dec, true);
}

// Turns the name field into a position and goes on to the solve. Typed coordinates work here too,
// as resolveObjectName() tries them first. On failure the message is shown and no solve is
// requested.
void SolveDialog::resolveAndSolve() {
    if (m_resolving) return;
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        showStatus(tr("Enter an object name to resolve (e.g. M45)."), kNeutral);
        return;
    }
    // The online lookup runs events for up to 15 s: no input may start anything meanwhile, and the
    // dialog may not close under it.
    m_resolving = true;
    setInputsEnabled(false, true);
    showStatus(tr("Resolving \"%1\"...").arg(name), kNeutral);
    // Lets the disabled controls and the status text be painted before the lookup takes over.
    // m_resolving is already set, so an event handled here cannot start a second lookup.
    QCoreApplication::processEvents();
    double ra = 0.0, dec = 0.0;
    QString error;
    const int source = lvname::resolveObjectName(name, ra, dec, &error);
    m_resolving = false;
    setInputsEnabled(true, true);
    if (source == lvname::NotResolved) {
        showStatus(error.isEmpty() ? tr("Object not found: %1").arg(name) : error, kFailure);
        return;
    }
    // Typed coordinates and built-in names both count as offline; only an online answer gets the
    // service's name in the status.
    applyCoordsAndSolve(name, ra, dec, source != lvname::OnlineService);
}

// The common end of a resolved name and a picked suggestion. The fields must be filled before the
// signal, because a receiver reads the position from them.
void SolveDialog::applyCoordsAndSolve(const QString& name, double ra, double dec, bool offline) {
    m_ra->setText(QString::number(ra, 'f', 5));
    m_dec->setText(QString::number(dec, 'f', 5));
    m_nameSolve->setEnabled(true);
    // All values go into one arg() call, so a "%3" inside the name is not taken for a placeholder.
    showStatus(tr("Resolved %1%2 -> RA %3, Dec %4. Solving...")
                   .arg(name, offline ? QString() : QStringLiteral(" (SIMBAD)"), QString::number(ra, 'f', 4),
                        QString::number(dec, 'f', 4)),
               kSuccess);
    // Emitted last, as a directly connected receiver may start the solve and set its own status
    // before this returns.
    emit solveRequested();
}

// Starts from the fields alone. Both coordinates must be filled in; the scale may stay blank.
void SolveDialog::solveFromHints() {
    if (m_resolving) return;
    if (!positionGiven()) {
        showStatus(
            tr("Enter the approximate RA and Dec of the image centre, or find the image by an object's "
               "name above."),
            kFailure);
        return;
    }
    emit solveRequested();
}

// Escape and the window's close box arrive here as well as the Close button, so this one test
// keeps the dialog open while resolveAndSolve() is still waiting.
void SolveDialog::reject() {
    if (m_resolving) return;
    QDialog::reject();
}
