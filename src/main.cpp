#include <clocale>
#include <string>
#include <vector>

#include <QString>

#include "ui/shell/start_application.h"
#include "ui/widgets/slot_guard.h"

int main(int argc, char* argv[])
{
    TGuardedApplication app(argc, argv);
    // Qt switches the C library to the user's locale; numbers stay classic.
    std::setlocale(LC_NUMERIC, "C");
    // The options after the program's name (Qt has taken its own out).
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(QString::fromLocal8Bit(argv[i]).toStdWString());
    return RunApplication(args);
}
