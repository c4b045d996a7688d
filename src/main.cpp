#include <QApplication>
#include <clocale>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Qt switches the C library to the user's locale; numbers stay classic.
    std::setlocale(LC_NUMERIC, "C");
    return 0;
}
