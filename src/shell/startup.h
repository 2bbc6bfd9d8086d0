// The entry point: file actions or the resident program.
#pragma once

#include <QLockFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace pictrove {

struct CommandLine {
    enum class Kind { Resident, Edit, Upload };
    Kind kind = Kind::Resident;
    QString command;  // "edit" or "upload" for file actions
    QStringList files;

    bool is_file_action() const { return kind != Kind::Resident; }
};

// Classifies the arguments after the program name.
CommandLine classify_command_line(const QStringList &arguments);

// The arguments as a bracketed list of quoted items, or "-" when there are none.
QString format_arguments(const QStringList &arguments);

// The first line every start writes to the log.
QString start_line(const QStringList &arguments, const QString &executable, bool after_update);

// The folder of the single-instance lock: the per-user runtime folder, else the temporary folder.
QString lock_dir();
// The single-instance lock file in lock_dir(): "pictrove-desktop.lock", in the shared temporary
// folder of Linux "pictrove-desktop-<user id>.lock" (or the data folder's, when a file of that
// name belongs to someone else).
QString lock_path();

// Takes the single-instance lock at `path`; null when another instance holds it.
std::unique_ptr<QLockFile> acquire_instance_lock(const QString &path = lock_path());

int run_main(int argc, char **argv);

}  // namespace pictrove
