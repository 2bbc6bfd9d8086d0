/*
 * Recognises text by writing the prepared image to a temporary PNG and running an external engine
 * on it. recognize() looks up the installed engines and hands them to recognize_with(), which
 * prefers the Windows engine and turns to Tesseract when that one is absent or fails. The engine
 * runners pass their output through decode_output() and clean(), and report failures as OcrError.
 * Engine availability and the Tesseract languages are computed once and kept for the life of the
 * process.
 */
#include "ocr/ocr.h"

#include "core/logger.h"
#include "ocr/engines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace pictrove::ocr {

namespace {

// Removes a file when the scope ends, on every path out of it.
class RemoveOnExit {
public:
    explicit RemoveOnExit(QString path) : path_(std::move(path)) { }
    ~RemoveOnExit()
    {
        if (!path_.isEmpty())
            QFile::remove(path_);
    }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

private:
    QString path_;
};

const QString NOT_SAVEABLE = QStringLiteral("Bild für die Texterkennung nicht speicherbar.");

// A new, empty, closed file in the temporary folder whose name ends in ".png"; empty on failure.
QString create_temp_png()
{
    // Empty when the temporary folder does not exist; a relative name would land in the
    // working folder.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return {};
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("pictrove-ocr-XXXXXX.png")));
    // The file has to outlive this object, since the engine opens it by name; the caller removes
    // it.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    const QString path = file.fileName();
    file.close();
    return path;
}

}  // namespace

QImage prepare(const QImage &image)
{
    if (image.isNull())
        return {};
    QImage out = image;
    // Both sides are doubled, which keeps the proportions: 1000 x 500 becomes 2000 x 1000, while
    // an image 1600 wide keeps its size.
    if (qMax(out.width(), out.height()) < UPSCALE_BELOW)
        out = out.scaled(out.width() * 2, out.height() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out.convertToFormat(QImage::Format_Grayscale8);
}

QString clean(const QString &text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Form feeds go before the split, so a line that held nothing else becomes empty and can be
    // trimmed at the end.
    unified.remove(QLatin1Char('\f'));
    QStringList lines = unified.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        // Only line ends are stripped, so indentation stays. This also takes a carriage return
        // left at the end of a line.
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        line.truncate(end);
    }
    QString out = lines.join(QLatin1Char('\n'));
    // Empty lines inside the text survive; only the outer ones go. For example, "\n\nab \n\n"
    // becomes "ab".
    qsizetype start = 0;
    while (start < out.size() && out.at(start) == QLatin1Char('\n'))
        ++start;
    qsizetype end = out.size();
    while (end > start && out.at(end - 1) == QLatin1Char('\n'))
        --end;
    return out.mid(start, end - start);
}

QString recognize_with(const QImage &image, const Engines &engines)
{
    if (image.isNull())
        return {};
    const QString path = create_temp_png();
    if (path.isEmpty())
        throw OcrError(NOT_SAVEABLE);
    // Set up before saving, so that a partly written file is removed as well when the save fails.
    const RemoveOnExit remove(path);
    // Level 1 compression: the file only lives for one engine run.
    if (!prepare(image).save(path, "PNG", 80))
        throw OcrError(NOT_SAVEABLE);

    if (!engines.powershell.isEmpty()) {
        try {
            // An empty text is a valid result and is returned as it is; only an OcrError leads on
            // to Tesseract.
            return run_windows_engine(engines.powershell, path, engines.timeout_ms);
        } catch (const OcrError &e) {
            // Without Tesseract the Windows error is passed on, because it tells more than a
            // message about a missing program.
            if (engines.tesseract.isEmpty())
                throw;
            get_logger(QStringLiteral("ocr"))
                .warning(QStringLiteral("Windows-OCR fehlgeschlagen, nehme tesseract: ") + e.message());
        }
    }
    // With no Tesseract the query is skipped, and run_tesseract() throws its message about the
    // missing program.
    const QString languages = engines.languages && !engines.tesseract.isEmpty() ? engines.languages() : QString();
    return run_tesseract(engines.tesseract, path, languages, engines.timeout_ms);
}

Engines installed_engines()
{
    Engines engines;
    engines.powershell = find_windows_engine();
    engines.tesseract = find_tesseract();
    // Wrapped in a function so that the language query, which starts a process, waits until
    // Tesseract is really about to run.
    engines.languages = [] { return tesseract_languages(); };
    return engines;
}

QString recognize(const QImage &image)
{
    if (image.isNull())
        return {};
    return recognize_with(image, installed_engines());
}

bool available()
{
    // Thread-safe once: a second caller waits for the first computation.
    static const bool result = !find_windows_engine().isEmpty() || !find_tesseract().isEmpty();
    return result;
}

QString tesseract_languages()
{
    // An empty result is kept too: after a failed first query, later runs go without a language
    // argument.
    static const QString result = [] {
        const QString program = find_tesseract();
        return program.isEmpty() ? QString() : query_tesseract_languages(program, LANGUAGES_TIMEOUT_S * 1000);
    }();
    return result;
}

QString decode_output(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    return text;
}

QString error_excerpt(const QByteArray &bytes)
{
    const QString text = decode_output(bytes).trimmed();
    // 300 characters, not UTF-16 units: a pair of surrogates stays whole.
    qsizetype end = 0;
    // Counts characters in count and UTF-16 units in end: 299 plain letters followed by one
    // surrogate pair give end = 301.
    for (int count = 0; end < text.size() && count < 300; ++count)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    // Trimmed again because the cut can fall just behind a space.
    return text.left(end).trimmed();
}

QString timeout_text(int timeout_ms)
{
    // Divided as a floating-point number so that fractions show: 1500 gives "1.5 s" and 30000
    // gives "30 s".
    return QStringLiteral("Zeitüberschreitung nach %1 s").arg(timeout_ms / 1000.0);
}

}  // namespace pictrove::ocr
