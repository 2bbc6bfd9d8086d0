// The portal's Response signal with arguments of any kind: it is read into a code and results,
// and only a code 0 with a file "uri" names a file; everything else is a PortalError.
#include "capture/sources/portal.h"
#include "capture/sources/portal_response.h"
#include "fuzzing.h"

#include <QUrl>

using namespace fuzzing;
using namespace pictrove::portal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    QList<QVariant> arguments;
    const int count = in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < count; ++i) {
        // Now and then the results as a map with a "uri" of any kind.
        if (i == 1 && in.ConsumeBool()) {
            QVariantMap results {{QStringLiteral("uri"),
                in.ConsumeBool() ? QVariant(QStringLiteral("file://") + text(in, 40)) : dbus_value(in)}};
            if (in.ConsumeBool())
                results.insert(text(in, 8), dbus_value(in));
            arguments.append(results);
        } else {
            arguments.append(dbus_value(in));
        }
    }
    const detail::Response response = detail::parse_response(arguments);
    check(response.code >= 0);
    // A code of 0 comes only from a first argument that is a whole number 0.
    if (response.code == 0) {
        check(!arguments.isEmpty());
        bool ok = false;
        QVariant first = arguments.first();
        while (first.metaType() == QMetaType::fromType<QDBusVariant>())
            first = qvariant_cast<QDBusVariant>(first).variant();
        check(first.metaType().id() != QMetaType::Double && first.metaType().id() != QMetaType::QString);
        check(first.toLongLong(&ok) == 0 && ok);
    }
    try {
        const QString path = detail::response_file(response);
        (void)path;
        check(response.code == 0);
        check(response.results.contains(QStringLiteral("uri")));
    } catch (const PortalError &e) {
        check(!e.message().isEmpty());
    }
    return 0;
}
