// What the page may do to the user's files besides reading the ones it was
// given, and why. The page is web content, trusted with nothing on its own
// say-so:
//
// - Writing: the page may write a path only once the user has accepted it
//   in this window's save dialog, and only that path; a dismissed dialog
//   grants nothing. The export commands write nowhere else
//   (FileAccessList::may_write), so a page cannot pick its own target.
// - Dragging out: a drag out of the window hands files to whatever
//   application the user drops them on, so the page may drag only files it
//   may read already (this window's results, files the user dropped or
//   opened). Its drag icon must be a file of this window's temporary folder
//   (the page writes it there): the shell opens no other file on the
//   page's behalf.
//
// Read access is granted where the user hands a file over: drops and "Open
// with" (drop_relay.cpp).
#pragma once

#include <optional>

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include "app/commands/file_access.hpp"

namespace quelt_shell {

// The path the user accepted in this window's save dialog, which the page
// may write from now on; nothing when the dialog was dismissed.
inline std::optional<QString> accept_save_choice(quelt_app::FileAccessList& access, const QFileDialog& dialog,
                                                 int result) {
    const QStringList chosen = dialog.selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty()) return std::nullopt;
    access.allow_output(chosen.first().toStdString());
    return chosen.first();
}

// Why the page may not drag `paths` out of the window, naming the first one
// it may not read; nothing when it may drag them all.
inline std::optional<QString> drag_out_refusal(const quelt_app::FileAccessList& access, const QStringList& paths) {
    for (const QString& path : paths) {
        if (access.check(path.toStdString()) != quelt_app::FileAccess::Allowed) {
            return "Cannot drag " + path + ": not a file of this application";
        }
    }
    return std::nullopt;
}

// Why `icon_path` may not be the picture of a drag; nothing when it may (no
// icon at all, or a file of this window's temporary folder).
inline std::optional<QString> drag_icon_refusal(const quelt_app::FileAccessList& access, const QString& icon_path) {
    if (icon_path.isEmpty() || access.is_result(icon_path.toStdString())) return std::nullopt;
    return "Cannot use " + icon_path + " as the drag icon: not a file of this window";
}

}  // namespace quelt_shell
