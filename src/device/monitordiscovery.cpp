/*
 * Copies hidapi's linked list of matching devices into values that outlive it.
 */
#include "monitordiscovery.h"

#include "base/logging.h"
#include "protocol.h"

#include <hidapi.h>

#include <cwchar>

QVector<AttachedMonitor> MonitorDiscovery::enumerate()
{
    QVector<AttachedMonitor> found;
    hid_device_info *list = hid_enumerate(protocol::kVendorId, protocol::kProductId);
    for (const hid_device_info *info = list; info != nullptr; info = info->next) {
        // Without a path the entry could not be opened later, so it is left out.
        if (info->path == nullptr)
            continue;
        AttachedMonitor monitor;
        monitor.path = QByteArray(info->path);
        if (info->serial_number != nullptr)
            monitor.serial =
                QString::fromWCharArray(info->serial_number, int(std::wcslen(info->serial_number)));
        found.append(monitor);
    }
    // Freed only after the loop, since info points into it; a null list is accepted.
    hid_free_enumeration(list);
    qCDebug(lcLink) << "enumerated" << found.size() << "monitor(s)";
    return found;
}
