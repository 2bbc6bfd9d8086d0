// The OCR engine of Windows 10 and later, driven through PowerShell and the Windows Runtime.
// Everything but the check for the system runs on every platform, so it is tested with a
// stand-in for PowerShell.
#include "ocr/engines.h"
#include "ocr/ocr.h"

#include <QDir>
#include <QOperatingSystemVersion>

namespace pictrove::ocr {

// No double quotes in the script: it travels as one command-line argument.
const QString WINDOWS_SCRIPT = QStringLiteral(R"ps(
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
Add-Type -AssemblyName System.Runtime.WindowsRuntime
$null = [Windows.Storage.StorageFile, Windows.Storage, ContentType = WindowsRuntime]
$null = [Windows.Media.Ocr.OcrEngine, Windows.Foundation, ContentType = WindowsRuntime]
$null = [Windows.Graphics.Imaging.BitmapDecoder, Windows.Graphics, ContentType = WindowsRuntime]
$asTask = [System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object {
    $_.Name -eq 'AsTask' -and $_.GetParameters().Count -eq 1 -and
    $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncOperation`1'
} | Select-Object -First 1
function Await($operation, [Type] $resultType) {
    $task = $asTask.MakeGenericMethod($resultType).Invoke($null, @($operation))
    $task.Wait()
    $task.Result
}
$file = Await ([Windows.Storage.StorageFile]::GetFileFromPathAsync($env:PICTROVE_OCR_FILE)) ([Windows.Storage.StorageFile])
$stream = Await ($file.OpenAsync([Windows.Storage.FileAccessMode]::Read)) ([Windows.Storage.Streams.IRandomAccessStream])
$decoder = Await ([Windows.Graphics.Imaging.BitmapDecoder]::CreateAsync($stream)) ([Windows.Graphics.Imaging.BitmapDecoder])
$bitmap = Await ($decoder.GetSoftwareBitmapAsync()) ([Windows.Graphics.Imaging.SoftwareBitmap])
$engine = [Windows.Media.Ocr.OcrEngine]::TryCreateFromUserProfileLanguages()
if ($null -eq $engine) { throw 'Keine OCR-Sprache installiert' }
$result = Await ($engine.RecognizeAsync($bitmap)) ([Windows.Media.Ocr.OcrResult])
foreach ($line in $result.Lines) { [Console]::Out.WriteLine($line.Text) }
$stream.Dispose()
)ps");

QString find_windows_engine()
{
#ifdef Q_OS_WIN
    if (QOperatingSystemVersion::current().majorVersion() < 10)
        return {};
    return find_program(QStringLiteral("powershell"), QProcessEnvironment::systemEnvironment());
#else
    return {};
#endif
}

QStringList windows_engine_arguments()
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
        QStringLiteral("Bypass"), QStringLiteral("-Command"), WINDOWS_SCRIPT};
}

QProcessEnvironment windows_engine_environment(const QProcessEnvironment &base, const QString &image_path)
{
    QProcessEnvironment env = base;
    // The Windows Runtime file API accepts backslashes only.
    env.insert(OCR_FILE_VARIABLE, QDir::toNativeSeparators(image_path));
    return env;
}

QString run_windows_engine(const QString &powershell, const QString &image_path, int timeout_ms)
{
    // QProcess starts console programs without a window when the program itself has no console.
    const ProcessResult result = run_program(powershell, windows_engine_arguments(), timeout_ms,
        windows_engine_environment(clean_subprocess_env(), image_path));
    if (!result.started)
        throw OcrError(QStringLiteral("Texterkennung von Windows nicht erreichbar: ") + result.error);
    if (result.timed_out)
        throw OcrError(QStringLiteral("Texterkennung von Windows nicht erreichbar: ") + timeout_text(timeout_ms));
    if (!result.ok())
        throw OcrError(QStringLiteral("Texterkennung von Windows fehlgeschlagen: ") + error_excerpt(result.err));
    return clean(decode_output(result.out));
}

}  // namespace pictrove::ocr
