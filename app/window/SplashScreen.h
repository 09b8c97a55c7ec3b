// The animated start scene of Lumivista Studio, used twice: as the frameless 800 x 480 splash window
// while the program starts, and embedded in the main window as the welcome page shown while no image
// is open, where it also takes double clicks (open an image) and dropped files.
//
// The scene lives in a fixed 800 x 480 coordinate space: a slowly breathing photograph, a dark scrim
// and vignette, a faint five-waypoint flight path, drifting light specks, a two-ring mark, the word
// mark, a tagline, a loading bar (splash only) and the version in the corner. Every layer is computed
// from the animation time alone, so any frame can be drawn at any moment.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QMimeData;
class QPainter;
class QTimer;

class SplashScreen : public QWidget {
    Q_OBJECT
public:
    // One drifting light speck; drawn from the global random generator at construction.
    struct Speck {
        double x = 0;
        double y = 0;
        double radius = 0;
        double brightness = 0;
        double phase = 0;
        double speed = 0; // radians per second
    };

    // The scene's own size; the splash window has exactly this size.
    static constexpr int kSceneWidth = 800;
    static constexpr int kSceneHeight = 480;
    static constexpr int kFrameIntervalMs = 33;
    static constexpr int kSpeckCount = 36;

    // welcome false: the start-up splash window (no parent, centred on the primary screen);
    // welcome true: the welcome page embedded in parent.
    SplashScreen(bool welcome, QWidget* parent);
    ~SplashScreen() override;

    // Stops the repaint timer for good (an image has been loaded); the clock keeps running, so a
    // repaint the toolkit asks for still shows the current moment.
    void stopAnimating();
    bool isAnimating() const;
    bool isWelcomePage() const { return welcome; }

    // The family and "style wN" that the font system resolved for the word mark's bold or light font;
    // used by the font self-test.
    QString selftestWordFamily(bool bold) const;
    QString selftestWordStyle(bool bold) const;

    // Draws the scene at animation time t seconds into painter (scene coordinates 800 x 480); a and b
    // are the word-mark intro and tagline fade (see paintEvent). Exposed so that a test can draw a
    // chosen moment.
    void paintScene(QPainter& painter, double t, double a, double b) const;
    // Word-mark intro a and tagline fade b at time t.
    static double wordmarkIntro(double t);
    static double taglineFade(double t);

    // True when the drag carries at least one local-file URL.
    static bool hasLocalFile(const QMimeData* data);

    const std::vector<Speck>& specksForTest() const { return specks; }

signals:
    void doubleClicked();
    void filesDropped(const QStringList& paths);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void paintPhoto(QPainter& p, double t) const;
    void paintScrimAndVignette(QPainter& p) const;
    void paintFlightPath(QPainter& p, double t) const;
    void paintSpecks(QPainter& p, double t) const;
    void paintMark(QPainter& p, double t) const;
    void paintWordmark(QPainter& p, double a) const;
    void paintTagline(QPainter& p, double b) const;
    void paintLoader(QPainter& p, double t) const;
    void paintCorner(QPainter& p) const;

    bool welcome = false;
    QPixmap photo;
    QFont wordLightFont;
    QFont wordBoldFont;
    QFont taglineFont;
    QFont monoFont;
    std::vector<Speck> specks;
    std::vector<QPointF> pathPoints;
    QElapsedTimer clock;
    QTimer* timer = nullptr;
};
