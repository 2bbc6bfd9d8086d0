// String values under HKEY_CURRENT_USER.
#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace pictrove::platform::registry {

// A registry call that failed; the message is the system's text for the error.
PICTROVE_USER_ERROR(RegistryError);

// The string value (an empty name: the key's default value), or nothing when the key or the
// value cannot be read.
std::optional<QString> read_string(const QString &key, const QString &name);

// Creates or opens the key and sets the string value (REG_SZ). Throws RegistryError.
void set_string(const QString &key, const QString &name, const QString &value);

// Deletes the value; a missing key or value counts as success. Throws RegistryError.
void delete_value(const QString &key, const QString &name);

// Whether the key can be opened.
bool key_exists(const QString &key);

// Deletes the key's subkey "command" and then the key, ignoring every failure.
void delete_verb_key(const QString &key);

}  // namespace pictrove::platform::registry
