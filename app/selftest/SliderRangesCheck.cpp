// The check behind --selftest-sliders: every slider of the window has a range to move in, and the
// panel has as many sliders as a complete one.
#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"

#include <QFile>
#include <QSlider>
#include <QTextStream>

int checkSliderRanges(MainWindow& w, const QString& reportPath) {
    QFile file(reportPath);
    // An unwritable report does not stop the checks; their count still decides the status.
    const bool open = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    QTextStream out(&file);
    const auto write = [&](const QString& line) {
        if (open) out << line << '\n';
    };

    int failures = 0;
    const QList<QSlider*> sliders = w.findChildren<QSlider*>();
    write(QStringLiteral("sliders\t%1").arg(sliders.size()));
    for (const QSlider* slider : sliders) {
        // The playback timeline has nothing to scrub until something plays.
        if (slider->objectName() == QStringLiteral("transportTimeline")) continue;
        if (slider->minimum() != slider->maximum()) continue;
        const QString name =
            slider->objectName().isEmpty() ? QStringLiteral("(unnamed)") : slider->objectName();
        write(QStringLiteral("DEGENERATE\t%1\tmin=%2\tmax=%3")
                  .arg(name)
                  .arg(slider->minimum())
                  .arg(slider->maximum()));
        ++failures;
    }
    if (sliders.size() < 40) {
        write(QStringLiteral("TOO_FEW\t%1").arg(sliders.size()));
        ++failures;
    }
    write(failures == 0 ? QStringLiteral("result\tALL PASS") : QStringLiteral("result\tFAILURES"));
    return failures;
}
