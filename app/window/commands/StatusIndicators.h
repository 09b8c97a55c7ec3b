// The four permanent indicators at the right of the status bar: the view and its size, where the stars
// come from (with the detector and the companion removal), AI star separation and real depth.
#pragma once

class MainWindow;
class QLabel;

class StatusIndicators {
public:
    explicit StatusIndicators(MainWindow& window) : w(window) {}
    StatusIndicators(const StatusIndicators&) = delete;
    StatusIndicators& operator=(const StatusIndicators&) = delete;

    // Adds the four labels to the window's status bar.
    void build();
    // Writes the four indicators from the document, the star controls and the pipeline; nothing
    // before build.
    void refresh();

    QLabel* viewStatusLabel = nullptr;
    QLabel* starsStatusLabel = nullptr;
    QLabel* aiStatusLabel = nullptr;
    QLabel* realDepthStatusLabel = nullptr;

private:
    MainWindow& w;
};
