#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// One monitor the system lists, whether or not this process may open it.
struct AttachedMonitor
{
    QByteArray path; // hidapi's path, what HidLink::openPath takes
    QString serial;  // the USB serial string; may be empty
};

// Finds the monitors attached now. hidapi has no hot-plug notice, so callers that wait poll this.
class MonitorDiscovery
{
public:
    // In the order hidapi lists them, which is the order every face reports them in.
    static QVector<AttachedMonitor> enumerate();
};
