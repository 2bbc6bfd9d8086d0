// Running external programs: always with an argument list, never through a shell.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace pictrove {

// The environment for every child process: the packaged build's library paths and bundle
// markers removed.
QProcessEnvironment clean_subprocess_env();

// The cleaning itself, for a given environment and set of bundle prefixes.
QProcessEnvironment clean_environment(
    const QProcessEnvironment &env, const QStringList &bundle_prefixes, bool packaged);

// The first executable called `name` on the PATH of `env` (or the name itself when it holds a
// path separator and is executable); empty when there is none.
QString find_program(const QString &name, const QProcessEnvironment &env = clean_subprocess_env());

struct ProcessResult {
    bool started = false;    // false: the program could not be started
    bool timed_out = false;  // the limit expired and the child was killed
    int exit_code = -1;      // valid when started and not timed out and not crashed
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    QString error;  // why it could not start

    bool ok() const { return started && !timed_out && !crashed && exit_code == 0; }
};

// Runs a program to its end or until `timeout_ms` expires (then it is killed and reaped).
ProcessResult run_program(const QString &program, const QStringList &arguments, int timeout_ms,
    const QProcessEnvironment &env = clean_subprocess_env(), const QByteArray &input = {});

// Starts a program detached: standard streams on the null device, a new session, no inherited
// file descriptors, nobody waiting for it. Returns an error text when it could not be started.
std::optional<QString> spawn_detached(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &env = clean_subprocess_env());

}  // namespace pictrove
