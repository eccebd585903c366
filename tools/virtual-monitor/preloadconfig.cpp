/*
 * Turns VMON_* environment variables into a PreloadConfig and refuses the whole set on the first
 * value it cannot use. PreloadConfig::parse() reads the global variables into the config itself,
 * then copies those globals for each monitor and reads the VMON_<k>_* variables over the copy with
 * the same Parser::monitor(). The text helpers in front of Parser return false on bad input, and
 * Parser::fail() turns that into a message naming the variable. apply() later puts one monitor's
 * settings on a VirtualMonitor.
 */
#include "preloadconfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// The limits are repeated as plain text in Parser's messages, 600000 for ten minutes in
// milliseconds for instance, so a changed limit needs its message changed too.
constexpr int kMaxSerialLength = 12;
constexpr int kMaxVersionPart = 255;
constexpr int kMaxReportIntervalUs = 10 * 1000 * 1000;
constexpr int kMaxAppearMs = 10 * 60 * 1000;
constexpr int kMaxRestartMs = 10 * 60 * 1000;
// Per-monitor variables are looked for up to this index, so a typo in VMON_COUNT is caught.
constexpr int kHighestCheckedIndex = 99;
// Holds the suffix of each variable Parser reads per monitor, plus PATH, which parse() reads
// itself. A new setting has to be added here too: otherwise VMON_3_<setting> with VMON_COUNT=2
// would be ignored without a word.
const char *const kMonitorSettings[] = {"ABSENT",
                                        "MODEL",
                                        "HWREV",
                                        "SERIAL",
                                        "FW",
                                        "FAULTS",
                                        "REPORT_INTERVAL_US",
                                        "APPEAR_MS",
                                        "DENY",
                                        "PATH",
                                        "RESTART_MS",
                                        "RESTART_FIRMWARE",
                                        "RESTART_AFTER",
                                        "RESTART_PATH",
                                        "RESTART_NEXT"};

// Takes the whole text as one number within min..max; trailing text as in 0x41x is refused. Base 0
// lets strtol read 0x12 as hexadecimal and a leading 0 as octal. value may be written even when
// the result is false, so callers use it only after true.
bool parseInt(const std::string &text, long min, long max, long &value)
{
    if (text.empty())
        return false;
    // strtol reports overflow through errno and does not clear it, so an older error would
    // otherwise reject a good number.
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
    // getline does not deliver the empty part behind a final separator. Adding it lets callers see
    // the hole at the end of "1:refuse,", while an empty text still gives no parts at all.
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
    // One byte per part, which is why a part above 255 is refused: 1.20.3 becomes 0x00011403.
    version = uint32_t(major) << 16 | uint32_t(minor) << 8 | uint32_t(patch);
    return true;
}

bool parseFault(const std::string &text, PreloadMonitorConfig::FaultEntry &entry)
{
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    long request;
    if (!parseInt(parts[0], 1, 1000000000L, request))
        return false;
    entry.request = int(request);
    // An unplug without a report number strikes at the first report of its request.
    entry.report = 0;
    const std::string &name = parts[1];
    if (name == "refuse")
        entry.fault = VirtualMonitor::Fault::Refuse;
    else if (name == "noreply")
        entry.fault = VirtualMonitor::Fault::NoReply;
    else if (name == "short")
        entry.fault = VirtualMonitor::Fault::ShortReply;
    else if (name == "tiny")
        entry.fault = VirtualMonitor::Fault::TinyReply;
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

// Packages are collected as bits, so app,lang and lang,app mean the same. An unknown name, a name
// given twice and an empty list are refused; the last shows as no bit set at the end.
bool parsePackages(const std::string &text, unsigned &packages)
{
    packages = 0;
    for (const std::string &name : split(text, ',')) {
        const unsigned bit = name == "app"    ? VirtualMonitor::Restart::kApp
                             : name == "lang" ? VirtualMonitor::Restart::kLang
                                              : 0u;
        if (bit == 0 || (packages & bit) != 0)
            return false;
        packages |= bit;
    }
    return packages != 0;
}

// Reads variables through the lookup and writes the message of a failure into the caller's error
// string. Both are held by reference, so they have to outlive the parser.
class Parser
{
public:
    Parser(const PreloadConfig::Lookup &lookup, std::string &error)
        : m_lookup(lookup), m_error(error)
    {
    }

    // Tells unset from empty: an unset variable gives false and leaves text as it was, an empty
    // one gives true and an empty text. Several settings below depend on that difference.
    bool value(const std::string &name, std::string &text) const
    {
        const char *raw = m_lookup(name.c_str());
        if (raw == nullptr)
            return false;
        text = raw;
        return true;
    }

    bool fail(const std::string &name, const std::string &text, const std::string &expected) const
    {
        m_error = name + "='" + text + "': expected " + expected;
        return false;
    }

    // Unset and empty both leave the flag alone, so a monitor keeps the global value unless it
    // says 0 or 1.
    bool flag(const std::string &name, bool &on) const
    {
        std::string text;
        if (!value(name, text) || text.empty())
            return true;
        if (text != "0" && text != "1")
            return fail(name, text, "0 or 1");
        on = text == "1";
        return true;
    }

    // The settings a monitor shares with the globals, under `prefix` ("VMON_" or "VMON_<k>_").
    bool monitor(const std::string &prefix, PreloadMonitorConfig &config) const
    {
        std::string text;
        long number;
        if (!flag(prefix + "ABSENT", config.absent))
            return false;
        if (value(prefix + "MODEL", text)) {
            if (!parseInt(text, 0, 0xFF, number))
                return fail(prefix + "MODEL", text, "a byte such as 0x12");
            config.identity.model = uint8_t(number);
        }
        if (value(prefix + "HWREV", text)) {
            // Both ways of writing the byte are taken: 0xC1 and -63 end up as the same int8_t,
            // -63.
            if (!parseInt(text, -128, 0xFF, number))
                return fail(prefix + "HWREV", text, "a byte such as 0x41");
            config.identity.hwRevision = static_cast<int8_t>(static_cast<uint8_t>(number & 0xFF));
        }
        if (value(prefix + "SERIAL", text)) {
            if (text.size() > kMaxSerialLength)
                return fail(prefix + "SERIAL", text, "at most 12 characters");
            config.identity.serial = text;
        }
        if (value(prefix + "FW", text)) {
            if (!parseVersion(text, config.identity.fwVersion))
                return fail(prefix + "FW", text, "major.minor.patch, each 0..255");
        }
        if (value(prefix + "FAULTS", text)) {
            // Set, even to nothing, it replaces the global list.
            config.faults.clear();
            for (const std::string &item :
                 text.empty() ? std::vector<std::string>() : split(text, ',')) {
                PreloadMonitorConfig::FaultEntry entry;
                if (!parseFault(item, entry))
                    return fail(
                        prefix + "FAULTS", text,
                        "request:refuse|noreply|short|tiny|unplug[:report], comma-separated");
                config.faults.push_back(entry);
            }
        }
        if (value(prefix + "REPORT_INTERVAL_US", text)) {
            if (!parseInt(text, 0, kMaxReportIntervalUs, number))
                return fail(prefix + "REPORT_INTERVAL_US", text, "microseconds, 0..10000000");
            config.reportIntervalUs = int(number);
        }
        if (value(prefix + "APPEAR_MS", text)) {
            if (!parseInt(text, 0, kMaxAppearMs, number))
                return fail(prefix + "APPEAR_MS", text, "milliseconds, 0..600000");
            config.appearAfterMs = int(number);
        }
        return flag(prefix + "DENY", config.denied) && restart(prefix, config);
    }

    bool restart(const std::string &prefix, PreloadMonitorConfig &config) const
    {
        std::string text;
        long number;
        VirtualMonitor::Restart &restart = config.restart;
        if (value(prefix + "RESTART_MS", text)) {
            // Set to nothing, it takes back a global restart for this monitor.
            restart.enabled = !text.empty();
            // An empty text passes all three branches without an error: parseInt refuses it, and
            // enabled is already false. goneMs then keeps what it had.
            if (text == "never" || text == "-1")
                restart.goneMs = VirtualMonitor::Restart::kNeverBack;
            else if (parseInt(text, 0, kMaxRestartMs, number))
                restart.goneMs = int(number);
            else if (restart.enabled)
                return fail(prefix + "RESTART_MS", text, "milliseconds, 0..600000, or never");
        }
        if (value(prefix + "RESTART_FIRMWARE", text)) {
            uint32_t version = 0;
            // Takes back a global RESTART_FIRMWARE for this monitor, which then comes back with
            // the version it had.
            if (text == "old")
                restart.firmware.reset();
            else if (parseVersion(text, version))
                restart.firmware = version;
            else
                return fail(prefix + "RESTART_FIRMWARE", text,
                            "major.minor.patch, each 0..255, or old");
        }
        if (value(prefix + "RESTART_AFTER", text)) {
            if (!parsePackages(text, restart.afterPackages))
                return fail(prefix + "RESTART_AFTER", text, "app, lang or app,lang");
        }
        if (value(prefix + "RESTART_NEXT", text)) {
            if (text != "0" && text != "1")
                return fail(prefix + "RESTART_NEXT", text, "1 or 0");
            restart.nextUnit = text == "1";
        }
        if (value(prefix + "RESTART_PATH", text)) {
            const std::vector<std::string> paths = split(text, ',');
            // split() gives no parts for an empty text, so that case needs its own test beside the
            // search for empty entries.
            if (text.empty() || std::find(paths.begin(), paths.end(), std::string()) != paths.end())
                return fail(prefix + "RESTART_PATH", text, "paths, comma-separated");
            config.pathsAfterRestart = paths;
        }
        return true;
    }

private:
    const PreloadConfig::Lookup &m_lookup;
    std::string &m_error;
};

std::string monitorPrefix(int k)
{
    return "VMON_" + std::to_string(k) + "_";
}

} // namespace

// On failure config is left partly filled, so a caller may use it only after true.
bool PreloadConfig::parse(const Lookup &lookup, PreloadConfig &config, std::string &error)
{
    config = PreloadConfig();
    const Parser parser(lookup, error);
    if (!parser.monitor("VMON_", config))
        return false;
    std::string text;
    if (parser.value("VMON_DUMP_DIR", text))
        config.dumpDir = text;

    long count = 1;
    if (parser.value("VMON_COUNT", text)) {
        if (!parseInt(text, 1, kMaxMonitors, count))
            return parser.fail("VMON_COUNT", text, "a number of monitors, 1..16");
        // Given at all, even as 1, the count switches to numbered dump directories: /d becomes
        // /d/1.
        config.perMonitorDumps = true;
    }
    // A setting for a monitor that does not exist is a typo somewhere, never something to ignore.
    for (int k = 0; k <= kHighestCheckedIndex; ++k) {
        if (k >= 1 && k <= count)
            continue;
        for (const char *setting : kMonitorSettings) {
            const std::string name = monitorPrefix(k) + setting;
            if (parser.value(name, text))
                return parser.fail(name, text,
                                   "no such variable: VMON_COUNT=" + std::to_string(count) +
                                       " makes monitors 1.." + std::to_string(count));
        }
    }

    for (int k = 1; k <= count; ++k) {
        // Copies just the PreloadMonitorConfig part of config, the defaults; the dump directory
        // and the list of monitors stay behind.
        PreloadMonitorConfig monitor = config;
        monitor.path = "vmon:" + std::to_string(k);
        // Numbered before the monitor's own variables are read, so VMON_<k>_SERIAL replaces it. A
        // lone monitor keeps the serial as given.
        if (count > 1)
            monitor.identity.serial = numberedSerial(config.identity.serial, k, int(count));
        const std::string prefix = monitorPrefix(k);
        if (!parser.monitor(prefix, monitor))
            return false;
        if (parser.value(prefix + "PATH", text)) {
            if (text.empty())
                return parser.fail(prefix + "PATH", text, "a path");
            monitor.path = text;
        }
        // Default paths take part too: with two monitors, VMON_1_PATH=vmon:2 fails when monitor 2
        // comes up with its default.
        for (size_t other = 0; other < config.monitors.size(); ++other) {
            if (config.monitors[other].path == monitor.path)
                return parser.fail(prefix + "PATH", monitor.path,
                                   "a path no other monitor has (monitor " +
                                       std::to_string(other + 1) + " has it)");
        }
        config.monitors.push_back(monitor);
    }
    return true;
}

std::string PreloadConfig::numberedSerial(const std::string &base, int k, int count)
{
    const std::string digits = std::to_string(count);
    std::string number = std::to_string(k);
    if (number.size() < digits.size())
        number.insert(0, digits.size() - number.size(), '0');
    // The result is as long as the base unless the number is longer: ABC for 3 of 4 becomes AB3, A
    // for 5 of 16 becomes 05.
    const size_t keep = base.size() > number.size() ? base.size() - number.size() : 0;
    return base.substr(0, keep) + number;
}

std::string PreloadConfig::dumpDirOf(int k) const
{
    // An empty directory means no dump and has to stay empty; with a number added it would become
    // /1.
    if (!perMonitorDumps || dumpDir.empty())
        return dumpDir;
    return dumpDir + "/" + std::to_string(k);
}

// Appearance delay, refusal and paths are not set here; they belong to the shim and travel in
// vmshim::DeviceOptions.
void PreloadMonitorConfig::apply(VirtualMonitor &monitor) const
{
    monitor.reset();
    monitor.setPresent(!absent);
    monitor.setIdentity(identity);
    for (const FaultEntry &entry : faults)
        monitor.setFault(entry.request, entry.fault, entry.report);
    monitor.setReportIntervalUs(reportIntervalUs);
    monitor.setRestart(restart);
}
