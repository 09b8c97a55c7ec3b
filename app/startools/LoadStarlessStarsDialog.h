// Asks for the two layers of one picture that another program split apart: a
// starless image and the matching stars-only image. It only collects the two
// paths, as typed; the caller checks and opens them.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;

class LoadStarlessStarsDialog : public QDialog {
    Q_OBJECT
public:
    // The open-file chooser (parent, title, start, filter); an empty text when
    // the user cancelled. Tests replace it.
    using FileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start,
                                              const QString& filter)>;

    explicit LoadStarlessStarsDialog(QWidget* parent = nullptr);

    QString starlessPath() const;
    QString starsPath() const;
    // Lets the user pick a file for the field; a cancelled choice keeps its text.
    void browse(QLineEdit* field);

    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
    QLineEdit* starlessField() const { return m_starless; }
    QLineEdit* starsField() const { return m_stars; }
    QPushButton* loadButton() const { return m_load; }

private:
    QLineEdit* m_starless = nullptr;
    QLineEdit* m_stars = nullptr;
    QPushButton* m_load = nullptr;
    FileChooser m_chooser;
};
