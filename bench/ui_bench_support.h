#pragma once
// What the window benchmarks share: the application object, offscreen.
#include <QApplication>

namespace bench_support {

// The application object the windows need, created once, offscreen unless
// the environment chose a platform.
inline void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "sorbel_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace bench_support
