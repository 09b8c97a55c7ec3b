// The Stars tab's choices and status lines as the window reads and sets them.
#include "window/panels/StarsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

bool StarsPanel::starSeparationOn() const {
    return starSeparationCheck && starSeparationCheck->isChecked();
}

bool StarsPanel::aiSeparationOn() const {
    return aiStarSeparationCheck && aiStarSeparationCheck->isChecked();
}

bool StarsPanel::syntheticStarsOn() const {
    return syntheticStarsBox && syntheticStarsBox->isChecked();
}

int StarsPanel::starDepthModelIndex() const {
    return starDepthModelCombo ? starDepthModelCombo->currentIndex() : -1;
}

void StarsPanel::chooseStarDepthModel(int index) {
    if (starDepthModelCombo) starDepthModelCombo->setCurrentIndex(index);
}

void StarsPanel::onAiSeparationToggled(QObject* context, const std::function<void(bool)>& f) {
    if (aiStarSeparationCheck) connect(aiStarSeparationCheck, &QCheckBox::toggled, context, f);
}

void StarsPanel::setSyntheticStatus(const QString& text) {
    if (synthStatusLabel) synthStatusLabel->setText(text);
}

void StarsPanel::setCatalogStatus(const QString& text) {
    if (catalogStatusLabel) catalogStatusLabel->setText(text);
}
