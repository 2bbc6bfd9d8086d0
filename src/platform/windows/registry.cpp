/*
 * Reads, writes and deletes string values and keys under HKEY_CURRENT_USER through the Win32
 * registry calls. Reading and probing report failure by their result, setting and deleting a value
 * throw with the system's text, and deleting a verb ignores the status. Opened keys are held in a
 * small owner class, so the handle is closed on the throwing paths too. Converted strings stay in
 * local variables because the calls take bare pointers into them.
 */
#include "platform/windows/registry.h"

#include <windows.h>

#include <string>

namespace pictrove::platform::registry {

namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

QString system_message(LSTATUS status)
{
    wchar_t *buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, hence LocalFree below. IGNORE_INSERTS is needed because no values for placeholders
    // are passed. Trimming removes the line break at the end; a status without a text, say 5,
    // becomes "Fehler 5".
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, DWORD(status), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = length > 0 ? QString::fromWCharArray(buffer, int(length)).trimmed()
                              : QStringLiteral("Fehler %1").arg(long(status));
    if (buffer)
        LocalFree(buffer);
    return text;
}

// Owns one registry handle. Copying is off because two owners would close the same handle twice.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (handle_)
            RegCloseKey(handle_);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    // For one open call per object: a second would overwrite the handle without closing the first.
    HKEY *out() { return &handle_; }
    HKEY get() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};

}  // namespace

std::optional<QString> read_string(const QString &key, const QString &name)
{
    const std::wstring path = wide(key);
    const std::wstring value = wide(name);
    DWORD bytes = 0;
    // The first call only asks for the size in bytes. A value of another type, such as a
    // REG_DWORD, fails here and reads as nothing.
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Bytes become characters plus one spare: "abc" with its terminator is 8 bytes, giving 5
    // characters and a capacity of 10 bytes for the second call. If the value has outgrown that in
    // between, the result is nothing.
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Stops at the first null character, so the spare ones do not end up in the string.
    return QString::fromWCharArray(buffer.c_str());
}

void set_string(const QString &key, const QString &name, const QString &value)
{
    Key handle;
    const std::wstring path = wide(key);
    LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, handle.out(), nullptr);
    if (status != ERROR_SUCCESS)
        throw RegistryError(system_message(status));
    const std::wstring value_name = wide(name);
    const std::wstring data = wide(value);
    // The size is in bytes and must include the terminator: "abc" is stored as 8 bytes.
    status = RegSetValueExW(handle.get(), name.isEmpty() ? nullptr : value_name.c_str(), 0, REG_SZ,
        reinterpret_cast<const BYTE *>(data.c_str()), DWORD((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS)
        throw RegistryError(system_message(status));
}

void delete_value(const QString &key, const QString &name)
{
    Key handle;
    const std::wstring path = wide(key);
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, handle.out());
    if (status == ERROR_FILE_NOT_FOUND)
        return;
    if (status != ERROR_SUCCESS)
        throw RegistryError(system_message(status));
    const std::wstring value_name = wide(name);
    status = RegDeleteValueW(handle.get(), value_name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        throw RegistryError(system_message(status));
}

bool key_exists(const QString &key)
{
    Key handle;
    const std::wstring path = wide(key);
    return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, handle.out()) == ERROR_SUCCESS;
}

void delete_verb_key(const QString &key)
{
    const std::wstring command = wide(key + QStringLiteral("\\command"));
    const std::wstring path = wide(key);
    // RegDeleteKeyW refuses a key that still has subkeys, so the subkey has to go first.
    RegDeleteKeyW(HKEY_CURRENT_USER, command.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

}  // namespace pictrove::platform::registry
