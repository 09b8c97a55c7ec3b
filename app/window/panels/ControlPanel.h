// The control panel beside the preview: its frame of five tabs, each a panel class of its own, the
// sections that wait for an image, and the binding between the panels' controls and the parameter
// record (one table of rows, ParamBinding.h; the conversions are in ControlPanel_binding.cpp).
//
// It hosts the pages (PanelHost): they register their controls and image-gated sections here. The record
// is the truth: the panel shows it (showFields) and a control writes its own field back only when the
// user changes it. A row whose control does not exist (yet) is skipped in both directions, so a tab
// that is not built leaves its fields alone.
#pragma once

#include "window/ParamBinding.h"
#include "window/panels/PanelHost.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class DepthPanel;
class MainWindow;
class ParallaxPanel;
class PostPanel;
class QTabWidget;
class ShapingPanel;
class StarsPanel;

class ControlPanel : public QWidget, public PanelHost {
    Q_OBJECT
public:
    ControlPanel(MainWindow& window, QWidget* parent);

    // Makes the tabs and their pages, connects the pages' signals to the window, shows the record and
    // from then on lets each control write its own field.
    void build();

    StarsPanel* stars() const { return starsPanel; }
    DepthPanel* depth() const { return depthPanel; }
    ShapingPanel* shaping() const { return shapingPanel; }
    ParallaxPanel* parallax() const { return parallaxPanel; }
    PostPanel* post() const { return postPanel; }
    QTabWidget* tabs() const { return panelTabs; }
    const QList<QWidget*>& gatedSections() const { return imageGatedSections; }
    void setGatedSectionsEnabled(bool on);

    // The binding table, in the order the record is read; a row by its field key (null if none).
    static const std::vector<ParamBinding>& bindings();
    static const ParamBinding* findBinding(const char* key);
    // Parsecs per unit of the object-distance unit box (light-years, kly, Mly, pc, kpc); 0 outside.
    static double anchorUnitParsecs(int unit);
    // The control a page registered for key, or null.
    QObject* boundControl(const char* key) const;
    // Every row's control into the record.
    void readControls();
    // The listed rows of the record into their controls (the quiet flag is the caller's).
    void showFields(std::initializer_list<const char*> keys);

    // Information boxes the user must acknowledge (title, rich text); tests replace it.
    std::function<void(const QString& title, const QString& text)>& informSeam() { return informUser; }

    // PanelHost
    Document& document() override;
    bool fillingFromRecord() const override;
    void setFillingFromRecord(bool on) override;
    QSlider* addParamRow(QVBoxLayout* layout, const QString& label, const char* key, int decimals,
                         bool percent, QWidget* parent, const QString& tooltip,
                         const std::function<void()>& onChange, QLineEdit** outEdit = nullptr) override;
    void bindControl(const char* key, QObject* control) override;
    void writeParamFromControl(const char* key) override;
    void addImageGatedSection(QWidget* section) override { imageGatedSections.append(section); }
    void styleMutedLabel(QLabel* label, int px) const override;
    std::vector<std::function<void()>>& percentRefreshers() override;
    void inform(const QString& title, const QString& text) override;
    bool starSeparationModelAvailable() const override;

private:
    void connectPanels();
    // Every row of the record into its control, quietly.
    void showRecord();
    // Lets each control write its own field when the user changes it.
    void connectBindings();

    MainWindow& w;
    QTabWidget* panelTabs = nullptr;
    StarsPanel* starsPanel = nullptr;
    DepthPanel* depthPanel = nullptr;
    ShapingPanel* shapingPanel = nullptr;
    ParallaxPanel* parallaxPanel = nullptr;
    PostPanel* postPanel = nullptr;
    QList<QWidget*> imageGatedSections;
    std::map<std::string, QPointer<QObject>> boundControls;
    std::function<void(const QString& title, const QString& text)> informUser;
};
