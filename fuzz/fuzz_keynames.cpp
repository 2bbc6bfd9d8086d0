// Key names from arbitrary text and arbitrary Qt key codes.
#include "core/keynames.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pictrove::keynames;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const SplitName parts = split(text);
    for (const QString &word : parts.modifiers)
        check(word == QLatin1String("ctrl") || word == QLatin1String("alt") || word == QLatin1String("shift") ||
            word == QLatin1String("meta"));
    check(!parts.key.contains(u'+'));

    if (const auto trigger = to_trigger(text))
        check(!trigger->isEmpty());

    // A name KDE can store comes back in one canonical form that converts to the same code.
    if (const auto code = to_qt(text)) {
        const auto name = from_qt(*code);
        check(name.has_value());
        check(to_qt(*name) == code);
        check(from_qt(*to_qt(*name)) == name);
    }

    if (const auto name = from_description(text))
        check(!name->isEmpty());

    if (const auto key = parse_key(text)) {
        check(key->name.isEmpty() != key->character.isEmpty());
        check(same_key(*key, *key));
    }

    // The same bytes as a stored Qt key code: the bits outside the four modifiers are dropped,
    // and a lower-case letter (which Qt never sends) comes back as its upper-case key. The plus
    // key is named "+", which the notation cannot carry back.
    if (size >= sizeof(int)) {
        int code = 0;
        std::memcpy(&code, data, sizeof(code));
        const auto name = from_qt(code);
        if (name && !name->endsWith(u'+')) {
            const auto back = to_qt(*name);
            check(back.has_value());
            quint32 key = quint32(code) & 0x01ffffffu;
            if (key >= 'a' && key <= 'z')
                key -= 'a' - 'A';
            check(quint32(*back) == ((quint32(code) & 0x1e000000u) | key));
        }
        const QKeyCombination combination = key_combination(code);
        check(key_code(combination) == code);
    }
    return 0;
}
