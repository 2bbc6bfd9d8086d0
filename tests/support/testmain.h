// Test entry points shared by the suites.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

namespace pictrove::testing {

// CTest reports a test that exits with this status as skipped, not passed.
inline constexpr int SKIP_EXIT_CODE = 77;

// Ends the whole test program as skipped, with the reason on standard output.
[[noreturn]] inline void skip_all(const QString &reason)
{
    std::printf("SKIPPED: %s\n", reason.toLocal8Bit().constData());
    std::fflush(stdout);
    std::exit(SKIP_EXIT_CODE);
}

}  // namespace pictrove::testing

// A widget test on the offscreen platform, independent of any display.
#define PICTROVE_TEST_MAIN_OFFSCREEN(TestClass)                                                                        \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                                       \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// A test on the real display of the headless desktop; skipped when there is none.
#define PICTROVE_TEST_MAIN_DISPLAY(TestClass)                                                                          \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                                    \
            pictrove::testing::skip_all(QStringLiteral("no X display (run inside tests/session/run-headless)"));       \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                                             \
        QApplication app(argc, argv);                                                                                  \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
