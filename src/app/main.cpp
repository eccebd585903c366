#include "base/standarddescriptors.h"
#include "base/translations.h"
#include "benchwindow/benchwindow.h"
#include "cli/commandline.h"
#include "config/config.h"
#include "session/windowshutdown.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QGuiApplication>

#include <memory>

#ifdef UPDATER_STATIC_QT
#include <QtPlugin>
Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
Q_IMPORT_PLUGIN(QSQLiteDriverPlugin)
Q_IMPORT_PLUGIN(QPSQLDriverPlugin)
#endif

int main(int argc, char *argv[])
{
    // Before anything opens a file or socket: none may become stdin, stdout or stderr.
    StandardDescriptors::reserve();
    // A command runs headless and never opens a display.
    const bool command = CommandLine::isCommand(argc, argv);
    if (!command && CommandLine::windowLacksDisplay(argc, argv))
        return CommandLine::reportNoDisplay();
    const bool paints = command && CommandLine::paints(argc, argv);
    if (paints)
        CommandLine::preparePainting();
    const std::unique_ptr<QCoreApplication> app(paints    ? new QGuiApplication(argc, argv)
                                                : command ? new QCoreApplication(argc, argv)
                                                          : new QApplication(argc, argv));
    QCoreApplication::setApplicationVersion(QStringLiteral(UPDATER_VERSION));
    Translations::install(*app);
    if (command)
        return CommandLine(*Config::instance(), PackageSet::processWide()).run(app->arguments());
    if (BenchOptions::isBench(app->arguments()))
        return BenchWindow::run(*Config::instance(), PackageSet::processWide(), app->arguments());

    MainWindow window(*Config::instance(), PackageSet::processWide());
    window.show();
    // A logout's SIGTERM finishes the update on the wire before the program ends.
    window.shutdown()->watchSignals();
    return app->exec();
}
