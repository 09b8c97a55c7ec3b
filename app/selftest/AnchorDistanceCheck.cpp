// The check behind --selftest-anchordist: object distances to depth through the Structure depth
// controls of a constructed main window.
#include "selftest/WindowChecks.h"

#include "selftest/FoundWidget.h"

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
    // The report is collected in memory and written once by finish(), which every exit goes
    // through. Each check adds a tab-separated line ending in 1 or 0, and the function returns the
    // number of failures.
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
    const ShapingPanel* shaping = w.shapingTab();
    auto* manualDistanceSpin = foundWidget<QDoubleSpinBox>(shaping, "manualDistanceSpin");
    auto* manualDistanceUnitCombo = foundWidget<QComboBox>(shaping, "manualDistanceUnitCombo");
    auto* anchorDepthSlider = foundWidget<QSlider>(shaping, "anchorDepthSlider");
    auto* structureDepthBox = foundWidget<QGroupBox>(shaping, "Structure depth");
    auto* objectFitSlider = foundWidget<QSlider>(shaping, "objectFitSlider");
    auto* objectStatusLabel = foundWidget<QLabel>(shaping, "objectStatusLabel");
    // These four widgets are required, and without them the run ends here with one failure. The
    // fit slider and the status label may be absent: slider checks then pass or are skipped, while
    // label checks fail.
    if (!manualDistanceSpin || !manualDistanceUnitCombo || !anchorDepthSlider || !structureDepthBox) {
        ts << "widgetsExist\t0\n";
        failures = 1;
        return finish();
    }
    ts << "widgetsExist\t1\n";
    // Enters a distance through the widgets and applies it directly. The number is set after the
    // unit, so it is the last input before the apply.
    const auto apply = [&](int unit, double value) {
        manualDistanceUnitCombo->setCurrentIndex(unit);
        manualDistanceSpin->setValue(value);
        w.applyManualDistance();
    };

    struct UnitCase {
        int unit;
        double typed;
        double expectedPc;
    };
    // Each row holds a combo index, the number typed and the parsecs expected. Index 0 is in
    // light-years, 3261.56 / 3.26156 = 1000, and index 1 in thousands of them, 5500 / 3.26156 =
    // 1686.31. Index 3 passes parsecs through unchanged.
    const UnitCase cases[] = {
        {0, 3261.56, 1000}, {1, 5.5, 1686.3103}, {2, 2.0, 613203.6}, {3, 1500, 1500}, {4, 2.5, 2500}};
    bool everyUnit = true;
    for (const UnitCase& c : cases) {
        apply(c.unit, c.typed);
        const double stored = w.document().params.anchorDistancePc;
        // The tolerance is relative because the expected values span several magnitudes: it allows
        // 0.1 pc at 1000 pc and about 61 pc at 613203.6 pc.
        if (std::abs(stored - c.expectedPc) > 1e-4 * c.expectedPc ||
            w.document().params.anchorDistanceUnit != c.unit) {
            ts << "unitMismatch\t" << manualDistanceUnitCombo->itemText(c.unit) << "\twant\t"
               << QString::number(c.expectedPc, 'g', 10) << "\tgot\t" << QString::number(stored, 'g', 10)
               << '\n';
            everyUnit = false;
        }
    }
    check("everyUnitConverts", everyUnit);

    // The section is switched off and both sliders are zeroed first, so the checks below can pass
    // only if applying the distance changes them.
    structureDepthBox->setChecked(false);
    if (objectFitSlider) objectFitSlider->setValue(0);
    anchorDepthSlider->setValue(0);
    apply(1, 5.5);
    check("sectionEnabled", structureDepthBox->isChecked());
    check("zeroWeightRaised", !objectFitSlider || objectFitSlider->value() > 0);
    check("depthMoved", anchorDepthSlider->value() != 0);
    ts << "depthFor5500ly\t" << anchorDepthSlider->value() << '\n';

    // Applying a distance may raise a weight of zero, but a weight already chosen has to stay. The
    // second distance differs from the first, so there is a real change to apply.
    if (objectFitSlider) {
        objectFitSlider->setValue(40);
        apply(1, 6.0);
        check("deliberateWeightKept", objectFitSlider->value() == 40);
    }

    const QString status = objectStatusLabel ? objectStatusLabel->text() : QString();
    check("statusNamesMapping", objectStatusLabel && status.contains(QStringLiteral("distance scale")));
    ts << "status\t" << status << '\n';

    // The comparison is exact because a refused distance must leave the stored value untouched,
    // not merely close. The value comes from an earlier accepted distance, so it is not zero
    // already.
    const float before = w.document().params.anchorDistancePc;
    apply(1, 0.0);
    check("zeroRefused", w.document().params.anchorDistancePc == before);
    check("zeroSaysWhy",
          objectStatusLabel && objectStatusLabel->text().contains(QStringLiteral("greater than zero")));
    return finish();
}
