// The window's menu bar: the application menu with the about box, updates
// and quitting; the page's editing actions; the window's size; and the help
// links. Updates and licences are the page's to show, through its hooks.
#pragma once

#include <QImage>

class QMainWindow;
class QWebEngineView;

namespace quelt_shell {

// The menu acts on `view` (editing, the page's hooks), which must stay as
// long as the menu can be used. Without an `about_icon` the about box shows
// the standard information icon.
void build_window_menu(QMainWindow& window, QWebEngineView& view, const QImage& about_icon);

}  // namespace quelt_shell
