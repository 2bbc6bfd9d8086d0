// The Tesseract command-line program.
#include "ocr/engines.h"
#include "ocr/ocr.h"

#include <QFileInfo>

namespace pictrove::ocr {

// The search path wins over the fallbacks, and these are tried in list order. A folder with a
// matching name is passed over.
QString locate_tesseract(const QProcessEnvironment &env, const QStringList &fallbacks)
{
    const QString found = find_program(QStringLiteral("tesseract"), env);
    if (!found.isEmpty())
        return found;
    for (const QString &candidate : fallbacks) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

QString find_tesseract()
{
#ifdef Q_OS_WIN
    return locate_tesseract(clean_subprocess_env(), WINDOWS_TESSERACT);
#else
    return locate_tesseract(clean_subprocess_env(), {});
#endif
}

QStringList tesseract_arguments(const QString &image_path, const QString &languages)
{
    // "stdout" takes the place of the output file name and makes Tesseract print the text, which
    // run_tesseract() then reads from the process output.
    QStringList args = {image_path, QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("3")};
    // Without "-l" Tesseract uses its own default language; an empty value after "-l" would not be
    // a valid language.
    if (!languages.isEmpty())
        args << QStringLiteral("-l") << languages;
    return args;
}

// The checks run from the earliest failure to the latest: no program, not started, timed out, bad
// exit. Each has its own message, and only the last one quotes the error output, so output is read
// as text only after a run that succeeded.
QString run_tesseract(const QString &program, const QString &image_path, const QString &languages, int timeout_ms)
{
    if (program.isEmpty())
        throw OcrError(
            QStringLiteral("Für die Texterkennung fehlt tesseract (Paket tesseract-ocr und tesseract-ocr-deu)."));
    const ProcessResult result = run_program(program, tesseract_arguments(image_path, languages), timeout_ms);
    if (!result.started)
        throw OcrError(QStringLiteral("tesseract nicht ausführbar: ") + result.error);
    if (result.timed_out)
        throw OcrError(QStringLiteral("tesseract nicht ausführbar: ") + timeout_text(timeout_ms));
    if (!result.ok())
        throw OcrError(QStringLiteral("tesseract fehlgeschlagen: ") + error_excerpt(result.err));
    return clean(decode_output(result.out));
}

QString choose_tesseract_languages(const QString &list_output)
{
    QStringList installed;
    const QStringList lines = list_output.split(QLatin1Char('\n'));
    // Starts at 1 to skip the heading, so output of a single line yields no language.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Trimming also drops the carriage return of Windows line ends, without which "deu" would
        // not match below.
        const QString name = lines.at(i).trimmed();
        if (!name.isEmpty())
            installed << name;
    }
    QStringList chosen;
    // The order of this list, not that of the output, sets the order of the result: "eng" before
    // "deu" in the listing still gives "deu+eng".
    for (const QString &preferred : {QStringLiteral("deu"), QStringLiteral("eng")}) {
        if (installed.contains(preferred))
            chosen << preferred;
    }
    if (!chosen.isEmpty())
        return chosen.join(QLatin1Char('+'));
    // "osd" is data for orientation and script detection, not a language. With "fra" and "osd"
    // installed the result is "fra"; with "osd" alone it is empty.
    for (const QString &name : installed) {
        if (name != QLatin1String("osd"))
            return name;
    }
    return {};
}

QString query_tesseract_languages(const QString &program, int timeout_ms)
{
    const ProcessResult result = run_program(program, {QStringLiteral("--list-langs")}, timeout_ms);
    // A failed query is not an error here: the empty result just means that Tesseract runs without
    // a language argument.
    if (!result.started || result.timed_out)
        return {};
    // Tesseract 3 printed the list on standard error.
    const QByteArray &listing = result.out.trimmed().isEmpty() && result.ok() ? result.err : result.out;
    return choose_tesseract_languages(decode_output(listing));
}

}  // namespace pictrove::ocr
