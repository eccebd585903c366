#include "updateresult.h"

#include <QCoreApplication>

// The window's own texts: the command line and the history quote them under the same context, so
// one translation serves all three.
QString updateResultText(int code)
{
    switch (code) {
    case ResultModelMismatch:
        return QCoreApplication::translate("MainWindow", "Model does not match.");
    case ResultHardwareRefused:
        return QCoreApplication::translate("MainWindow", "Hardware does not match.");
    case ResultLinkFailure:
    case ResultDeviceRefused:
        return QCoreApplication::translate("MainWindow", "Communication failed.");
    case ResultNoDevice:
        return QCoreApplication::translate("MainWindow", "Can't connect to device.");
    default:
        return QString();
    }
}
