#include "app/translations.h"
#include "cli/commandline.h"
#include "ui/mainwindow.h"

#include <QApplication>

#ifdef UPDATER_STATIC_QT
#include <QtPlugin>
Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
#endif

int main(int argc, char *argv[])
{
    // A subcommand runs headless and never opens a display.
    if (CommandLine::isCommand(argc, argv))
        return CommandLine::run(argc, argv);

    QApplication app(argc, argv);
    Translations::install(app);
    MainWindow window;
    window.show();
    return app.exec();
}
