#pragma once

// A hidapi stand-in whose replies come from a script (the fuzzer's input) instead of a device.
// It keeps a record of what the updater wrote and what it was given, so a fuzz target can work
// out on its own what the transfer should have done and compare.

#include "device/protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ScriptedHid
{
public:
    static constexpr int kReportSize = protocol::kReportSize;
    static constexpr int kReportBufferSize = protocol::kReportBufferSize;
    static constexpr int kFrameReports = protocol::kFrameSize / protocol::kReportSize;
    // The one device it lists, under this path.
    static constexpr const char *kPath = "scripted:1";

    enum class Reply { Full, None, ReadError, Short };

    struct Request
    {
        std::vector<std::uint8_t> bytes; // the data bytes that reached the device
        int reports = 0;                 // 1 for the identity query, 18 for a frame
        bool complete = false;           // every report written
        int failAtReport = -1;           // the report write the script lets fail
        Reply reply = Reply::None;
        std::vector<std::uint8_t> replyBytes; // what the script answers (Full: 64, Short: 1..63)
        int reads = 0;
        int readTimeoutMs = -1;
        // The caller's 64-byte buffer after the read: the reply over what the buffer held before.
        std::array<std::uint8_t, kReportSize> seen{};
    };

    static ScriptedHid &instance();

    // A new script: the first 64 bytes answer the identity query; then, for every further request,
    // one selector byte and the bytes it asks for (see scriptedhid.cpp).
    void load(const std::uint8_t *data, std::size_t size);

    const std::vector<Request> &requests() const { return m_requests; }
    const std::vector<std::string> &misuses() const { return m_misuses; }
    int opens() const { return m_opens; }
    int closes() const { return m_closes; }

    // The hidapi entry points land here.
    void *open();
    void close(void *handle);
    int write(void *handle, const std::uint8_t *data, std::size_t length);
    int read(void *handle, std::uint8_t *data, std::size_t length, int timeoutMs);
    void misuse(const std::string &text);

private:
    std::size_t available() const { return m_size - m_cursor; }
    std::uint8_t takeByte();
    void takeBytes(std::vector<std::uint8_t> &target, std::size_t count);
    void scriptNextRequest(Request &request);

    const std::uint8_t *m_script = nullptr;
    std::size_t m_size = 0;
    std::size_t m_cursor = 0;
    bool m_open = false;
    bool m_writing = false; // a request is partly written
    int m_opens = 0;
    int m_closes = 0;
    std::vector<Request> m_requests;
    std::vector<std::string> m_misuses;
};
