// Opens the local HTML help in the desktop's browser, in the look of the current theme.
//
// The page doc/index.html beside the program carries styles for both themes keyed on the root element's
// data-theme attribute; a copy with the attribute set is written beside it as index.themed.html and that
// copy is opened. Where the copy cannot be written (a read-only installation) the plain page opens.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

struct HelpOpenResult {
    QString opened;        // the file handed to the browser; empty when nothing was opened
    QString statusMessage; // for the status bar when the help is missing or no browser took it (with the
                           // page's path); empty otherwise
};

// Hands a page to the browser; false when none took it. Empty: the desktop's handler
// (QDesktopServices::openUrl).
using HelpOpener = std::function<bool(const QUrl&)>;

// appFolder is the program's folder; dark picks the theme written into the copy.
HelpOpenResult openHelpPage(const QString& appFolder, bool dark, const HelpOpener& open = {});
