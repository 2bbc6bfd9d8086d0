// What the fuzz targets share: the check that aborts, and values of the kinds that arrive over
// D-Bus, decoded from the fuzzer's bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace fuzzing {

// Aborts (a finding) when the condition does not hold, naming it.
inline void check_that(bool condition, const char *what, int line)
{
    if (condition)
        return;
    std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
    std::abort();
}
#define check(condition) ::fuzzing::check_that((condition), #condition, __LINE__)

inline QString text(FuzzedDataProvider &in, size_t max_bytes)
{
    const std::string bytes = in.ConsumeRandomLengthString(max_bytes);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A whole number: small ones mostly, now and then the limits of the integer types.
inline qint64 whole(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return std::numeric_limits<qint64>::min();
    case 1: return std::numeric_limits<qint64>::max();
    case 2: return qint64(1) << 32;
    case 3: return std::numeric_limits<int>::max() + qint64(in.ConsumeIntegralInRange<int>(-2, 2));
    case 4: return in.ConsumeIntegral<qint64>();
    default: return in.ConsumeIntegralInRange<qint64>(-8, 5000);
    }
}

inline double real(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -std::numeric_limits<double>::infinity();
    case 3: return 1e300;
    case 4: return in.ConsumeFloatingPoint<double>();
    default: return double(in.ConsumeIntegralInRange<int>(-8, 5000)) + in.ConsumeProbability<double>();
    }
}

// One value of a kind a D-Bus peer can send, variants and maps nested up to `depth`.
inline QVariant dbus_value(FuzzedDataProvider &in, int depth = 2)
{
    switch (in.ConsumeIntegralInRange<int>(0, depth > 0 ? 13 : 11)) {
    case 0: return in.ConsumeBool();
    case 1: return QVariant::fromValue(static_cast<uchar>(in.ConsumeIntegral<uint8_t>()));
    case 2: return QVariant::fromValue(static_cast<short>(whole(in)));
    case 3: return QVariant::fromValue(static_cast<ushort>(whole(in)));
    case 4: return static_cast<int>(whole(in));
    case 5: return static_cast<uint>(whole(in));
    case 6: return static_cast<qlonglong>(whole(in));
    case 7: return static_cast<qulonglong>(whole(in));
    case 8: return real(in);
    case 9: return text(in, 64);
    case 10: return QByteArray::fromStdString(in.ConsumeRandomLengthString(64));
    case 11: return QStringList {text(in, 16), text(in, 16)};
    case 12: return QVariant::fromValue(QDBusVariant(dbus_value(in, depth - 1)));
    default: {
        QVariantMap map;
        const int count = in.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < count; ++i)
            map.insert(text(in, 12), dbus_value(in, depth - 1));
        return map;
    }
    }
}

}  // namespace fuzzing
