// Text recognition on the local machine: the OCR engine that comes with Windows (through
// PowerShell) or the Tesseract program, with image preparation and output clean-up.
#pragma once

#include "core/errors.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace pictrove::ocr {

// Seconds either engine may run before it is given up.
inline constexpr int TIMEOUT_S = 30;
// Seconds the language query of Tesseract may take.
inline constexpr int LANGUAGES_TIMEOUT_S = 10;
// Images whose larger side is below this many pixels are doubled before recognition.
inline constexpr int UPSCALE_BELOW = 1600;
// Standard install locations tried on Windows when Tesseract is not on the search path.
inline const QStringList WINDOWS_TESSERACT = {
    QStringLiteral("C:\\Program Files\\Tesseract-OCR\\tesseract.exe"),
    QStringLiteral("C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe"),
};

// Every failure of recognition, with its finished German message.
PICTROVE_USER_ERROR(OcrError);

// True when the Windows engine is usable or Tesseract is found. Computed once per run.
bool available();

// The text in the image; empty when nothing was recognised or the image is null. Runs external
// programs for up to TIMEOUT_S seconds, so the capture workflow calls it on a worker thread; it
// touches nothing shared. Throws OcrError when recognition is not possible.
QString recognize(const QImage &image);

// The image as the engines read it best: doubled when its larger side is below UPSCALE_BELOW,
// then 8-bit greyscale.
QImage prepare(const QImage &image);

// The engines' output tidied: line feeds only, no form feeds, no white space at line ends, no
// line feeds at the start or end of the whole text.
QString clean(const QString &text);

// The language argument for Tesseract ("deu+eng" when both are installed), possibly empty.
// Computed once per run.
QString tesseract_languages();

}  // namespace pictrove::ocr
