// The check behind --selftest-anchordist: object distances to depth through the Structure depth
// controls of a constructed main window.
#include "selftest/WindowChecks.h"

#include "window/MainWindow.h"
#include "window/panels/ShapingPanel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QTextStream>

// ---------------------------------------------------------------------------------------------------
// --selftest-anchordist

int checkAnchorDistance(MainWindow& w, const QString& reportPath) {
    QString out;
    QTextStream ts(&out);
    int failures = 0;
    const auto check = [&](const char* name, bool ok) {
        ts << name << '\t' << (ok ? 1 : 0) << '\n';
        if (!ok) ++failures;
    };
    const auto finish = [&]() {
        ts << "result\t" << (failures == 0 ? "ALL PASS" : "FAILURES") << '\n';
        ts.flush();
        QFile file(reportPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) file.write(out.toUtf8());
        return failures;
    };
    if (!w.shapingPanel->manualDistanceSpin || !w.shapingPanel->manualDistanceUnitCombo ||
        !w.shapingPanel->anchorDepthSlider || !w.shapingPanel->structureDepthBox) {
        ts << "widgetsExist\t0\n";
        failures = 1;
        return finish();
    }
    ts << "widgetsExist\t1\n";
    const auto apply = [&](int unit, double value) {
        w.shapingPanel->manualDistanceUnitCombo->setCurrentIndex(unit);
        w.shapingPanel->manualDistanceSpin->setValue(value);
        w.applyManualDistance();
    };

    struct UnitCase {
        int unit;
        double typed;
        double expectedPc;
    };
    const UnitCase cases[] = {
        {0, 3261.56, 1000}, {1, 5.5, 1686.3103}, {2, 2.0, 613203.6}, {3, 1500, 1500}, {4, 2.5, 2500}};
    bool everyUnit = true;
    for (const UnitCase& c : cases) {
        apply(c.unit, c.typed);
        const double stored = w.doc.params.anchorDistancePc;
        if (std::abs(stored - c.expectedPc) > 1e-4 * c.expectedPc ||
            w.doc.params.anchorDistanceUnit != c.unit) {
            ts << "unitMismatch\t" << w.shapingPanel->manualDistanceUnitCombo->itemText(c.unit) << "\twant\t"
               << QString::number(c.expectedPc, 'g', 10) << "\tgot\t" << QString::number(stored, 'g', 10)
               << '\n';
            everyUnit = false;
        }
    }
    check("everyUnitConverts", everyUnit);

    w.shapingPanel->structureDepthBox->setChecked(false);
    if (w.shapingPanel->objectFitSlider) w.shapingPanel->objectFitSlider->setValue(0);
    w.shapingPanel->anchorDepthSlider->setValue(0);
    apply(1, 5.5);
    check("sectionEnabled", w.shapingPanel->structureDepthBox->isChecked());
    check("zeroWeightRaised",
          !w.shapingPanel->objectFitSlider || w.shapingPanel->objectFitSlider->value() > 0);
    check("depthMoved", w.shapingPanel->anchorDepthSlider->value() != 0);
    ts << "depthFor5500ly\t" << w.shapingPanel->anchorDepthSlider->value() << '\n';

    if (w.shapingPanel->objectFitSlider) {
        w.shapingPanel->objectFitSlider->setValue(40);
        apply(1, 6.0);
        check("deliberateWeightKept", w.shapingPanel->objectFitSlider->value() == 40);
    }

    const QString status =
        w.shapingPanel->objectStatusLabel ? w.shapingPanel->objectStatusLabel->text() : QString();
    check("statusNamesMapping",
          w.shapingPanel->objectStatusLabel && status.contains(QStringLiteral("distance scale")));
    ts << "status\t" << status << '\n';

    const float before = w.doc.params.anchorDistancePc;
    apply(1, 0.0);
    check("zeroRefused", w.doc.params.anchorDistancePc == before);
    check("zeroSaysWhy",
          w.shapingPanel->objectStatusLabel &&
              w.shapingPanel->objectStatusLabel->text().contains(QStringLiteral("greater than zero")));
    return finish();
}
