// The receiver of one portal request's Response signal.
#pragma once

#include <QDBusArgument>
#include <QDBusMessage>
#include <QEventLoop>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace pictrove::portal::detail {

// Waits for the Response signal of one request and keeps its answer.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    explicit ResponseWaiter(QEventLoop *loop) : loop_(loop) { }

    std::optional<int> code;
    QVariantMap results;

public Q_SLOTS:
    void handle(const QDBusMessage &message)
    {
        const QList<QVariant> args = message.arguments();
        code = 2;
        if (!args.isEmpty()) {
            bool ok = false;
            const qlonglong value = args.at(0).toLongLong(&ok);
            if (ok)
                code = static_cast<int>(value);
        }
        results.clear();
        if (args.size() > 1) {
            const QVariant second = args.at(1);
            if (second.metaType() == QMetaType::fromType<QDBusArgument>()) {
                const QDBusArgument arg = qvariant_cast<QDBusArgument>(second);
                if (arg.currentType() == QDBusArgument::MapType)
                    results = qdbus_cast<QVariantMap>(arg);
            } else if (second.metaType() == QMetaType::fromType<QVariantMap>()) {
                results = second.toMap();
            }
        }
        loop_->quit();
    }

private:
    QEventLoop *loop_;
};

}  // namespace pictrove::portal::detail
