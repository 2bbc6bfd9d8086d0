/*
 * Defines the Linux texts behind platform.h: the platform name, the help for installing packages
 * and a print-key hint, which stays empty here.
 */
#include "platform/platform.h"

namespace pictrove::platform {

const QString NAME = QStringLiteral("Linux");

const QString DEPENDENCY_HELP =
    QStringLiteral("\n\nInstallation (Ubuntu/Debian):\n"
                   "sudo apt install libnotify-bin xclip wl-clipboard\n"
                   "Texterkennung (optional): sudo apt install tesseract-ocr tesseract-ocr-deu\n"
                   "\n"
                   "Unter Wayland: KWin oder das Screenshot-Portal.");

const QString PRINT_KEY_HINT;

}  // namespace pictrove::platform
