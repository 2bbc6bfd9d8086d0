/*
 * Translates between option names with text values and the fields of Options. set_option picks the
 * field by name and leaves checking to set_int or set_flag, except for the account and poll_scale.
 * A field is written only after its value has passed, so a refused value leaves the old setting;
 * an empty result means success. options_json reports the settings under the same names.
 */
#include "options.h"

#include "util.h"

#include <algorithm>
#include <cctype>

namespace pictrove::devserver {

std::optional<bool> parse_bool(const std::string &text)
{
    std::string lower = text;
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on")
        return true;
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off")
        return false;
    return std::nullopt;
}

namespace {

std::optional<QString> set_int(int &target, const std::string &name, const std::string &value, long long min)
{
    long long n = 0;
    // The upper limit lies well below the largest 32-bit int, 2147483647, so the cast below cannot
    // lose digits.
    if (!parse_int(value, &n) || n < min || n > 100000000)
        return QStringLiteral("invalid value for %1: %2").arg(from_std(name), from_std(value));
    target = static_cast<int>(n);
    return std::nullopt;
}

std::optional<QString> set_flag(bool &target, const std::string &name, const std::string &value)
{
    const std::optional<bool> b = parse_bool(value);
    // This asks whether there is a value at all, not whether it is true: "off" gives a present
    // false and passes.
    if (!b)
        return QStringLiteral("invalid value for %1: %2").arg(from_std(name), from_std(value));
    target = *b;
    return std::nullopt;
}

}  // namespace

std::optional<QString> set_option(Options &options, const std::string &name, const std::string &value)
{
    if (name == "account") {
        const QString account = from_std(value).trimmed();
        // Checked after trimming, so a name of only spaces counts as empty. The limit counts
        // UTF-16 units, so a character outside the basic plane takes two.
        if (account.isEmpty() || account.size() > 64)
            return QStringLiteral("invalid account name");
        options.account = account;
        return std::nullopt;
    }
    if (name == "auto_approve")
        return set_flag(options.auto_approve, name, value);
    if (name == "gallery")
        return set_flag(options.gallery, name, value);
    if (name == "prefs")
        return set_flag(options.prefs, name, value);
    if (name == "refresh_tokens")
        return set_flag(options.refresh_tokens, name, value);
    if (name == "token_lifetime")
        return set_int(options.token_lifetime, name, value, 1);
    if (name == "device_interval")
        return set_int(options.device_interval, name, value, 1);
    if (name == "device_expires_in")
        return set_int(options.device_expires_in, name, value, 1);
    if (name == "code_lifetime")
        return set_int(options.code_lifetime, name, value, 1);
    if (name == "poll_scale") {
        bool ok = false;
        const double f = from_std(value).toDouble(&ok);
        // Zero is allowed, unlike for the times above. With 0.1, an advertised interval of 5
        // seconds is enforced as 0.5.
        if (!ok || f < 0.0 || f > 100.0)
            return QStringLiteral("invalid value for poll_scale: %1").arg(from_std(value));
        options.poll_scale = f;
        return std::nullopt;
    }
    // "premium" ends up here too, so a caller that accepts it must take it out first.
    return QStringLiteral("unknown option: %1").arg(from_std(name));
}

QJsonObject options_json(const Options &options)
{
    return QJsonObject {
        {QStringLiteral("account"), options.account},
        {QStringLiteral("auto_approve"), options.auto_approve},
        {QStringLiteral("gallery"), options.gallery},
        {QStringLiteral("prefs"), options.prefs},
        {QStringLiteral("token_lifetime"), options.token_lifetime},
        {QStringLiteral("refresh_tokens"), options.refresh_tokens},
        {QStringLiteral("device_interval"), options.device_interval},
        {QStringLiteral("device_expires_in"), options.device_expires_in},
        {QStringLiteral("poll_scale"), options.poll_scale},
        {QStringLiteral("code_lifetime"), options.code_lifetime},
    };
}

}  // namespace pictrove::devserver
