// The building blocks of recognition: finding and running the two engines, and reading their
// output. recognize() in ocr.h puts them together; they are separate so that each can be run
// with a given program and time limit.
#pragma once

#include "core/process.h"
#include "ocr/ocr.h"

#include <QByteArray>
#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace pictrove::ocr {

// What recognition may use.
struct Engines {
    // The PowerShell program that hosts the Windows engine; empty when that engine is not usable.
    QString powershell;
    // The Tesseract program; empty when it is absent.
    QString tesseract;
    // The "-l" value for Tesseract, asked for only when Tesseract runs.
    std::function<QString()> languages;
    int timeout_ms = TIMEOUT_S * 1000;
};

// The engines of this machine (languages: the cached tesseract_languages()).
Engines installed_engines();

// Recognition with the given engines; see recognize().
QString recognize_with(const QImage &image, const Engines &engines);

// Engine output as text: UTF-8 with undecodable bytes replaced, without a byte order mark.
QString decode_output(const QByteArray &bytes);
// The part of an error output that goes into a message: decoded, stripped, at most 300 characters.
QString error_excerpt(const QByteArray &bytes);
// Why a run was given up, for the messages of both engines.
QString timeout_text(int timeout_ms);

// --- Tesseract

// "tesseract" on the search path of `env`, else the first existing file of `fallbacks`, else empty.
QString locate_tesseract(const QProcessEnvironment &env, const QStringList &fallbacks);
// Tesseract on this machine (the cleaned child environment; on Windows also WINDOWS_TESSERACT).
QString find_tesseract();

QStringList tesseract_arguments(const QString &image_path, const QString &languages);
// Runs Tesseract on an image file; the cleaned output or OcrError.
QString run_tesseract(const QString &program, const QString &image_path, const QString &languages, int timeout_ms);

// The language argument from the output of "tesseract --list-langs" (a heading line, then one
// language per line): "deu" and "eng" as far as installed, else the first one but "osd".
QString choose_tesseract_languages(const QString &list_output);
// Asks the program for its languages; empty when it cannot run or takes too long.
QString query_tesseract_languages(const QString &program, int timeout_ms);

// --- The Windows engine

// The PowerShell script that drives the Windows Runtime OCR API on the file named by the
// environment variable PICTROVE_OCR_FILE and prints one line per recognised line.
extern const QString WINDOWS_SCRIPT;
inline const QString OCR_FILE_VARIABLE = QStringLiteral("PICTROVE_OCR_FILE");

// The PowerShell program when the Windows engine is usable here (Windows 10 or later and
// "powershell" on the program's own search path), else empty.
QString find_windows_engine();

QStringList windows_engine_arguments();
QProcessEnvironment windows_engine_environment(const QProcessEnvironment &base, const QString &image_path);
// Runs the script on an image file; the cleaned output or OcrError.
QString run_windows_engine(const QString &powershell, const QString &image_path, int timeout_ms);

}  // namespace pictrove::ocr
