// The reference for start-up time and memory: a Qt program that shows nothing but an empty main
// window of the updater's size.

#include <QApplication>
#include <QMainWindow>

namespace {

constexpr int kWidth = 634;
constexpr int kHeight = 420;

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setFixedSize(kWidth, kHeight);
    window.show();
    return app.exec();
}
