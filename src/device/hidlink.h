#pragma once

#include <atomic>
#include <cstdint>

struct hid_device_;

// The one open HID handle to the monitor. Moves data in whole 64-byte reports; results are the
// byte count, 0 for nothing to do, or one of the negative codes below.
class HidLink
{
public:
    static constexpr int kNotOpen = -2;      // closed, or a length that is not whole reports
    static constexpr int kWriteFailed = -17; // one report write failed; the earlier ones went out
    static constexpr int kReadFailed = -18;  // one report read failed or timed out

    HidLink() = default;
    ~HidLink();
    HidLink(const HidLink &) = delete;
    HidLink &operator=(const HidLink &) = delete;

    bool open();
    bool isOpen() const { return handle() != nullptr; }
    void close();

    // timeoutMs is not applied: each report write blocks until the host has taken it.
    int write(const std::uint8_t *data, int length, int timeoutMs);
    // timeoutMs applies to each report separately.
    int read(std::uint8_t *buffer, int length, int timeoutMs);

private:
    hid_device_ *handle() const { return m_handle.load(std::memory_order_acquire); }

    // Opened on the window's thread and used on the worker's: Qt's queued start orders the two,
    // and the atomic makes that hand-over visible to the compiler and to thread checkers.
    std::atomic<hid_device_ *> m_handle{nullptr};
};
