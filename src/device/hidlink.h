#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

struct hid_device_;

// The one open HID handle to the monitor. Moves data in whole 64-byte reports; results are the
// byte count, 0 for nothing to do, or one of the negative codes below.
//
// Every hid_* call of the product goes through this class and MonitorDiscovery. Tests, fuzzers and
// benchmarks replace those functions underneath it instead of mocking the class; docs/test-seams.md
// lists the replacements.
class HidLink
{
public:
    static constexpr int kNotOpen = -2;      // closed, or a length that is not whole reports
    static constexpr int kWriteFailed = -17; // one report write failed; the earlier ones went out
    static constexpr int kReadFailed = -18;  // one report read failed or timed out

    // Why the last open failed.
    enum class OpenFailure { None, NotFound, PermissionDenied };

    HidLink() = default;
    ~HidLink();
    HidLink(const HidLink &) = delete;
    HidLink &operator=(const HidLink &) = delete;

    // The first monitor with the protocol's vendor and product id.
    bool open();
    // The monitor at hidapi's path, as MonitorDiscovery lists it.
    bool openPath(const QByteArray &path);
    bool isOpen() const { return handle() != nullptr; }
    void close();

    OpenFailure lastOpenFailure() const { return m_openFailure; }
    // The path of the open monitor, when it is known; empty otherwise.
    QByteArray path() const { return m_path; }
    // Why the last operation on this link failed: hidapi's text, or the time-out that ran out.
    QString lastError() const { return m_lastError; }

    // timeoutMs is not applied: each report write blocks until the host has taken it.
    int write(const std::uint8_t *data, int length, int timeoutMs);
    // timeoutMs applies to each report separately. Returns the bytes the reports actually carried,
    // which is less than `length` when the monitor sent a short report; the rest of the buffer is
    // zero.
    int read(std::uint8_t *buffer, int length, int timeoutMs);

private:
    hid_device_ *handle() const { return m_handle.load(std::memory_order_acquire); }
    bool adopt(hid_device_ *opened, const QByteArray &path);
    void noteError(const char *step);

    // Opened on the window's thread and used on the worker's: Qt's queued start orders the two,
    // and the atomic makes that hand-over visible to the compiler and to thread checkers.
    std::atomic<hid_device_ *> m_handle{nullptr};
    OpenFailure m_openFailure = OpenFailure::None;
    QByteArray m_path;
    QString m_lastError;
};
