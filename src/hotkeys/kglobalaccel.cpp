// The parts of the KDE shortcut client that do not talk to the bus.
#include "hotkeys/kglobalaccel.h"

#include "core/constants.h"

#include <QRegularExpression>

namespace pictrove::kglobalaccel {

QHash<QString, QString> parse_methods(const QString &xml)
{
    // The lazy body match ends at the nearest closing tag, so the arguments of one method do not
    // run into the next.
    static const QRegularExpression method_re(QStringLiteral("<method\\s+name=\"([^\"]+)\"\\s*>(.*?)</method>"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression arg_re(QStringLiteral("<arg\\b([^>]*)>"));
    static const QRegularExpression attr_re(QStringLiteral("(\\w+)=\"([^\"]*)\""));
    QHash<QString, QString> table;
    for (auto methods = method_re.globalMatch(xml); methods.hasNext();) {
        const QRegularExpressionMatch method = methods.next();
        QString signature;
        for (auto args = arg_re.globalMatch(method.captured(2)); args.hasNext();) {
            QString type, direction;
            for (auto attrs = attr_re.globalMatch(args.next().captured(1)); attrs.hasNext();) {
                const QRegularExpressionMatch attr = attrs.next();
                if (attr.captured(1) == QLatin1String("type"))
                    type = attr.captured(2);
                else if (attr.captured(1) == QLatin1String("direction"))
                    direction = attr.captured(2);
            }
            // An argument without a direction counts as input, the introspection default for
            // methods. An input "as", an input "ai" and an output "b" give "asai".
            if (direction.isEmpty() || direction == QLatin1String("in"))
                signature += type;
        }
        // Interfaces are not told apart: if two of them have a method of the same name, the later
        // one replaces the earlier.
        table.insert(method.captured(1), signature);
    }
    return table;
}

QStringList action_id(const QString &slot, const QString &description, const QString &component)
{
    // The component is the last parameter but the first entry; read_with() takes it from there
    // with first().
    return {component, slot, APP_NAME, description};
}

}  // namespace pictrove::kglobalaccel
