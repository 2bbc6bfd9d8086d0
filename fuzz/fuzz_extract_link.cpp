// The link in an upload answer of any text: extract_link gives the first http or https address,
// as far as it goes, or nothing when there is none.
#include "fuzzing.h"
#include "service/uploader.h"

using namespace fuzzing;
using namespace pictrove;

namespace {

// Ends an address: white space and the characters that cannot stand in one unescaped.
bool ends_link(QChar c)
{
    static const QString excluded = QStringLiteral("<>\"'[]{}|\\^`");
    return c.isSpace() || excluded.contains(c);
}

// Where a link starts at `i`: the length of its scheme part ("http://" or "https://"), else 0.
qsizetype scheme_at(const QString &text, qsizetype i)
{
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")}) {
        const qsizetype n = scheme.size();
        if (QStringView(text).mid(i).startsWith(scheme) && i + n < text.size() && !ends_link(text.at(i + n)))
            return n;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString link = extract_link(text);

    qsizetype first = -1;
    for (qsizetype i = 0; i < text.size() && first < 0; ++i) {
        if (scheme_at(text, i) > 0)
            first = i;
    }
    if (first < 0) {
        check(link.isEmpty());
        return 0;
    }
    // The first address, all of it and nothing more.
    check(text.mid(first, link.size()) == link);
    const qsizetype start = scheme_at(text, first);
    check(link.size() > start);
    for (qsizetype i = start; i < link.size(); ++i)
        check(!ends_link(link.at(i)));
    check(first + link.size() == text.size() || ends_link(text.at(first + link.size())));
    return 0;
}
