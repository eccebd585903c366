#include "preloadconfig.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

constexpr int kMaxSerialLength = 12;
constexpr int kMaxVersionPart = 255;
constexpr int kMaxReportIntervalUs = 10 * 1000 * 1000;

bool parseInt(const std::string &text, long min, long max, long &value)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.push_back(std::string());
    return parts;
}

bool parseVersion(const std::string &text, uint32_t &version)
{
    const std::vector<std::string> parts = split(text, '.');
    if (parts.size() != 3)
        return false;
    long major, minor, patch;
    if (!parseInt(parts[0], 0, kMaxVersionPart, major) ||
        !parseInt(parts[1], 0, kMaxVersionPart, minor) ||
        !parseInt(parts[2], 0, kMaxVersionPart, patch))
        return false;
    version = uint32_t(major) << 16 | uint32_t(minor) << 8 | uint32_t(patch);
    return true;
}

bool parseFault(const std::string &text, PreloadConfig::FaultEntry &entry)
{
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    long request;
    if (!parseInt(parts[0], 1, 1000000000L, request))
        return false;
    entry.request = int(request);
    entry.report = 0;
    const std::string &name = parts[1];
    if (name == "refuse")
        entry.fault = VirtualMonitor::Fault::Refuse;
    else if (name == "noreply")
        entry.fault = VirtualMonitor::Fault::NoReply;
    else if (name == "short")
        entry.fault = VirtualMonitor::Fault::ShortReply;
    else if (name == "unplug")
        entry.fault = VirtualMonitor::Fault::WriteFailure;
    else
        return false;
    if (parts.size() == 3) {
        // Only an unplug happens at a report; for the others a report number is a typo.
        long report;
        if (entry.fault != VirtualMonitor::Fault::WriteFailure ||
            !parseInt(parts[2], 0, VirtualMonitor::kFrameReports - 1, report))
            return false;
        entry.report = int(report);
    }
    return true;
}

} // namespace

bool PreloadConfig::parse(const Lookup &lookup, PreloadConfig &config, std::string &error)
{
    config = PreloadConfig();
    const auto value = [&lookup](const char *name, std::string &text) {
        const char *raw = lookup(name);
        if (raw == nullptr)
            return false;
        text = raw;
        return true;
    };
    const auto fail = [&error](const char *name, const std::string &text, const char *expected) {
        error = std::string(name) + "='" + text + "': expected " + expected;
        return false;
    };

    std::string text;
    long number;
    if (value("VMON_ABSENT", text) && !text.empty()) {
        if (text != "0" && text != "1")
            return fail("VMON_ABSENT", text, "0 or 1");
        config.absent = text == "1";
    }
    if (value("VMON_MODEL", text)) {
        if (!parseInt(text, 0, 0xFF, number))
            return fail("VMON_MODEL", text, "a byte such as 0x12");
        config.identity.model = uint8_t(number);
    }
    if (value("VMON_HWREV", text)) {
        if (!parseInt(text, -128, 0xFF, number))
            return fail("VMON_HWREV", text, "a byte such as 0x41");
        config.identity.hwRevision = static_cast<int8_t>(static_cast<uint8_t>(number & 0xFF));
    }
    if (value("VMON_SERIAL", text)) {
        if (text.size() > kMaxSerialLength)
            return fail("VMON_SERIAL", text, "at most 12 characters");
        config.identity.serial = text;
    }
    if (value("VMON_FW", text)) {
        if (!parseVersion(text, config.identity.fwVersion))
            return fail("VMON_FW", text, "major.minor.patch, each 0..255");
    }
    if (value("VMON_FAULTS", text) && !text.empty()) {
        for (const std::string &item : split(text, ',')) {
            FaultEntry entry;
            if (!parseFault(item, entry))
                return fail("VMON_FAULTS", text,
                            "request:refuse|noreply|short|unplug[:report], comma-separated");
            config.faults.push_back(entry);
        }
    }
    if (value("VMON_REPORT_INTERVAL_US", text)) {
        if (!parseInt(text, 0, kMaxReportIntervalUs, number))
            return fail("VMON_REPORT_INTERVAL_US", text, "microseconds, 0..10000000");
        config.reportIntervalUs = int(number);
    }
    if (value("VMON_DUMP_DIR", text))
        config.dumpDir = text;
    return true;
}

void PreloadConfig::apply(VirtualMonitor &monitor) const
{
    monitor.reset();
    monitor.setPresent(!absent);
    monitor.setIdentity(identity);
    for (const FaultEntry &entry : faults)
        monitor.setFault(entry.request, entry.fault, entry.report);
    monitor.setReportIntervalUs(reportIntervalUs);
}
