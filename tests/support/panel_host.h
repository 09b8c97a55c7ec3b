// A stand-in for the window that hosts a control-panel page, so that a panel can be built and tested
// alone: it holds a Document, records every control the panel registers and every information box
// it shows, and makes parameter rows as plain 0..100 slider rows.
//
//   lvtest::PanelHostStub host;
//   StarsPanel panel(host);
//   host.control("starPlane") ...
//
// Header-only; include it from tests that link lvapp.
#pragma once

#include "documents/Document.h"
#include "widgets/SliderRow.h"
#include "window/panels/PanelHost.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QSlider>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

namespace lvtest {

class PanelHostStub : public PanelHost {
public:
    Document& document() override { return doc; }
    bool fillingFromRecord() const override { return filling; }
    void setFillingFromRecord(bool on) override { filling = on; }
    QSlider* addParamRow(QVBoxLayout* layout, const QString& label, const char* key, int decimals,
                         bool percent, QWidget* parent, const QString& tooltip,
                         const std::function<void()>& onChange, QLineEdit** outEdit = nullptr) override {
        QSlider* slider = addFloatRow(layout, label, 0, 100, 0, 0.01, decimals, parent, onChange, percent,
                                      &refreshers, tooltip, nullptr, outEdit);
        bindControl(key, slider);
        return slider;
    }
    void bindControl(const char* key, QObject* control) override { bound[key] = control; }
    void writeParamFromControl(const char* key) override { written.push_back(key); }
    void addImageGatedSection(QWidget* section) override { gated.push_back(section); }
    void styleMutedLabel(QLabel*, int) const override {}
    std::vector<std::function<void()>>& percentRefreshers() override { return refreshers; }
    void inform(const QString& title, const QString&) override { informed << title; }
    bool starSeparationModelAvailable() const override { return modelAvailable; }

    // The control registered for key, or null.
    QObject* control(const char* key) const {
        const auto it = bound.find(key);
        return it == bound.end() ? nullptr : it->second.data();
    }

    Document doc;
    bool filling = false;
    bool modelAvailable = false; // the AI star-separation model
    std::map<std::string, QPointer<QObject>> bound;
    std::vector<std::string> written;
    std::vector<QWidget*> gated;
    std::vector<std::function<void()>> refreshers;
    QStringList informed;
};

} // namespace lvtest
