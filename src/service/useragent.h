// The User-Agent text that every request of the program carries.
#pragma once

#include "core/constants.h"

#include <QString>
#include <QStringList>

namespace pictrove {

struct SystemInfo {
    QString system;        // "Linux", "Windows", "macOS"
    QString description;   // "Ubuntu 24.04.1 LTS", "Windows 11", ...
    QString architecture;  // the machine type the system reports, "unknown" when it reports none
};

// The running system.
SystemInfo system_info();

// One text made safe for a field of the User-Agent: ";", "(", ")", CR and LF become blanks, white
// space collapses, the ends are trimmed and the result is cut to 80 characters.
QString clean(const QString &text);

// "Pictrove-Desktop/<version> (<system>; <description>; <architecture>)".
QString user_agent();
QString user_agent_for(const SystemInfo &info);

// Built once and shared read-only by every request of the process.
inline const QString USER_AGENT = user_agent();

// The pieces of system_info, for every system, so that each can be checked anywhere.
QString windows_description(const QString &version_text, const QString &release);
QString macos_description(const QString &product_version);
// PRETTY_NAME of the first readable os-release file; "Linux" when there is none or it is empty.
QString linux_description(
    const QStringList &os_release_paths = {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")});
// The value of one key of an os-release text, its shell quoting removed.
QString os_release_value(const QString &text, const QString &key);

}  // namespace pictrove
