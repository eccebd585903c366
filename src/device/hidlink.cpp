#include "hidlink.h"

#include "base/logging.h"
#include "monitordiscovery.h"
#include "protocol.h"

#include <hidapi.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

using namespace protocol;

namespace {

QString hidErrorText(hid_device *device)
{
    const wchar_t *text = hid_error(device);
    return text ? QString::fromWCharArray(text, int(std::wcslen(text))) : QString();
}

} // namespace

HidLink::~HidLink()
{
    close();
}

bool HidLink::open()
{
    if (handle())
        return true;
    errno = 0; // so a stale value cannot pass for this open's reason
    hid_device *opened = hid_open(kVendorId, kProductId, nullptr);
    if (!opened)
        return adopt(nullptr, QByteArray());
    // hid_open takes the first monitor hidapi lists; remember its path for the record.
    const QVector<AttachedMonitor> monitors = MonitorDiscovery::enumerate();
    return adopt(opened, monitors.isEmpty() ? QByteArray() : monitors.first().path);
}

bool HidLink::openPath(const QByteArray &path)
{
    if (handle())
        return true;
    errno = 0;
    return adopt(hid_open_path(path.constData()), path);
}

bool HidLink::adopt(hid_device_ *opened, const QByteArray &path)
{
    if (opened) {
        hid_set_nonblocking(opened, 0);
        m_openFailure = OpenFailure::None;
        m_lastError.clear();
        m_path = path;
        m_handle.store(opened, std::memory_order_release);
        qCDebug(lcLink) << "opened" << path;
        return true;
    }

    // Read both before anything else can overwrite them.
    const int openErrno = errno;
    m_lastError = hidErrorText(nullptr);
    m_path.clear();
    const bool denied = openErrno == EACCES || openErrno == EPERM ||
                        m_lastError.contains(QLatin1String("Permission denied"));
    // A monitor the system lists but this process cannot open is a rights problem, never "absent".
    const bool listed = denied || !MonitorDiscovery::enumerate().isEmpty();
    m_openFailure = listed ? OpenFailure::PermissionDenied : OpenFailure::NotFound;
    qCInfo(lcLink).nospace().noquote()
        << "open " << (path.isEmpty() ? QByteArray("by id") : path)
        << " failed: " << (listed ? "listed but not openable" : "not found") << ", errno "
        << openErrno << " (" << std::strerror(openErrno) << "), hidapi: " << m_lastError;
    return false;
}

void HidLink::close()
{
    if (hid_device *held = m_handle.exchange(nullptr, std::memory_order_acq_rel))
        hid_close(held);
}

void HidLink::noteError(const char *step)
{
    m_lastError = hidErrorText(handle());
    qCInfo(lcLink).nospace().noquote() << step << " failed, hidapi: " << m_lastError;
}

int HidLink::write(const std::uint8_t *data, int length, int /*timeoutMs*/)
{
    hid_device *device = handle();
    if (!device || length % kReportSize != 0)
        return kNotOpen;
    if (length <= 0)
        return 0;

    // Unnumbered reports: report ID 0 in front of the 64 data bytes.
    unsigned char report[kReportBufferSize] = {};
    for (int offset = 0; offset < length; offset += kReportSize) {
        std::memcpy(report + 1, data + offset, kReportSize);
        if (hid_write(device, report, sizeof report) < 0) {
            noteError("report write");
            return kWriteFailed;
        }
    }
    return length;
}

int HidLink::read(std::uint8_t *buffer, int length, int timeoutMs)
{
    hid_device *device = handle();
    if (!device || length % kReportSize != 0)
        return kNotOpen;
    if (length <= 0)
        return 0;

    // Cleared first: a short report must not leave an earlier reply's bytes behind its end.
    std::memset(buffer, 0, std::size_t(length));
    int received = 0;
    for (int offset = 0; offset < length; offset += kReportSize) {
        const int count = hid_read_timeout(device, buffer + offset, kReportSize, timeoutMs);
        if (count == 0) {
            m_lastError = QStringLiteral("no reply within %1 ms").arg(timeoutMs);
            qCInfo(lcLink).noquote() << m_lastError;
            return kReadFailed;
        }
        if (count < 0) {
            noteError("report read");
            return kReadFailed;
        }
        received += count;
    }
    return received;
}
