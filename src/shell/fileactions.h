// File actions: the program started with "upload" and files, "edit" and a file, or a lone image
// (from the file manager's entries, Send To or a terminal) does one job and ends. It takes no
// lock, shows no tray icon and no window of its own besides the editor, and reports by desktop
// notification and exit status.
#pragma once

#include <QString>
#include <QStringList>

namespace pictrove {

struct CommandLine;

// Uploads the files one after another on the calling thread and puts all links, one per line,
// on the clipboard. True only when every file was uploaded. Needs a Qt application (the
// credential store runs in it); run_file_action makes one.
bool upload_files(const QStringList &paths);

// Opens the image in the editor and carries out what the user chose there (upload, copy, text
// recognition; a save is done by the editor itself, over the file). False only for a missing or
// unreadable file, a failed text recognition, a failed upload or a copy that would not outlive
// the process. Makes the widget application when there is none.
bool edit_file(const QString &path);

// The desktop notification of a file action; a notification that cannot be shown is logged.
void notify(const QString &title, const QString &message);

// Runs the file action of the command line (files given) and gives its result. The Qt
// application it needs lives until the action is over.
bool run_file_action(const CommandLine &command);

}  // namespace pictrove
