#pragma once

// The monitor's side of the USB HID dialogue, played byte for byte so that the updater can be
// driven without hardware. It is written from the protocol alone and shares no code with the
// updater, so each can catch the other's mistakes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VirtualMonitor
{
public:
    enum class RequestKind { Identity, Start, Data, End, Malformed };
    enum class Fault {
        None,
        Refuse,       // reply with status 1 (for the identity query: the query fails)
        NoReply,      // the request is taken but never answered
        WriteFailure, // unplug while report `report` of the request is written
        ShortReply,   // the reply comes as a 32-byte report
        TinyReply,    // the reply comes as a 1-byte report, too short to hold its status
    };
    struct Identity
    {
        uint8_t model = 0x12;
        int8_t hwRevision = 0x41;            // 'A'
        std::string serial = "VM2612160001"; // up to 12 characters, longer ones are cut
        uint32_t fwVersion = 0x00020305;     // major 2, minor 3, patch 5
    };
    struct Request
    {
        RequestKind kind = RequestKind::Malformed;
        int command = -1;  // byte 1 of a frame; -1 for the identity query
        int sequence = -1; // bytes 2..3 of a frame; -1 for the identity query
        int binType = -1;  // bytes 4..5 of a frame; -1 for the identity query
        int status = 0;    // status byte sent (or that would have been sent)
        bool answered = false;
        double atMs = 0; // ms since reset() when its last report arrived
        std::string problem;
    };
    struct ReadCall
    {
        int timeoutMs;
        int result;
        double atMs;
    };
    // What a real monitor does after a successful update: it drops off the bus, boots its new
    // firmware (or, when the update did not take, its old one) and enumerates again with the same
    // serial.
    struct Restart
    {
        static constexpr int kNeverBack = -1;
        static constexpr unsigned kApp = 1u << 0;  // package type 0
        static constexpr unsigned kLang = 1u << 1; // package type 1

        bool enabled = false;
        // How long it stays away after the reply to the triggering end frame was read; kNeverBack:
        // it never comes back.
        int goneMs = 0;
        // Reported from the identity query once it is back; none: the firmware it had.
        std::optional<uint32_t> firmware;
        // Every one of these packages must have been closed by an accepted end frame since the
        // monitor (re)started; the end frame that completes the set triggers the restart.
        unsigned afterPackages = kApp | kLang;
        // Each comeback is the next unit put on the same cable instead: its serial carries the
        // unit's number (unitSerial()), it runs the firmware the monitor had when this was set
        // and `firmware` is not used.
        bool nextUnit = false;
    };
    // The serial of the n-th unit after a monitor whose serial is `first`: n (mod 1000) in the
    // three characters before the last three, so the place's own number stays.
    static std::string unitSerial(const std::string &first, int n);
    enum class RestartStep { Gone, Back };
    struct RestartEvent
    {
        RestartStep step;
        double atMs;            // ms since reset(); for Back, when its time was up
        size_t afterRequests;   // requests completed before it
        uint32_t fwVersion = 0; // Back: the firmware it reports now
        std::string serial;     // Back as the next unit: its serial
    };

    static constexpr int kReportSize = 64;
    static constexpr int kWriteBufferSize = kReportSize + 1; // report ID 0 in front
    static constexpr int kFrameSize = 1152;
    static constexpr int kFrameReports = kFrameSize / kReportSize;
    static constexpr int kFrameContentOffset = 15;
    static constexpr int kFrameContentSize = 1136;
    static constexpr int kFrameCrcOffset = kFrameSize - 1;
    static constexpr int kHeaderSize = 128;
    static constexpr int kShortReplySize = 32;
    static constexpr int kTinyReplySize = 1;
    static constexpr uint8_t kIdentityCommand = 0x43;
    static constexpr uint8_t kFrameMarker = 0xAC;
    static constexpr uint8_t kCommandStart = 1;
    static constexpr uint8_t kCommandData = 2;
    static constexpr uint8_t kCommandEnd = 4;
    static constexpr uint8_t kStatusAccepted = 0;
    static constexpr uint8_t kStatusRefused = 1;

    VirtualMonitor();

    // Identity to defaults, no faults, present, plugged, bus model off, traces and packages
    // cleared.
    void reset();
    void setIdentity(const Identity &identity);
    Identity identity() const;
    // request: 1-based index among all complete requests received since reset() (identity queries
    // and frames alike, the end frame included). report: 0-based report within that request, for
    // WriteFailure only. A WriteFailure fires once; the others fire whenever that index comes up.
    void setFault(int request, Fault fault, int report = 0);
    void clearFaults();
    void setPresent(bool present);
    bool isPresent() const;
    void unplug();
    void replug();
    bool isPlugged() const;
    // Bus model: 0 = instant; otherwise each report write and each reply read completes at the
    // next tick of a steady-clock grid of this period, so overshoot does not accumulate.
    void setReportIntervalUs(int us);
    // A paused bus holds every report write and every reply read that has something to deliver
    // until it resumes, so a test can freeze one monitor mid-transfer and watch the others go on.
    void setBusPaused(bool paused);
    // Threads inside a write or read that is waiting for the bus (a tick or a resume).
    int busWaiters() const;
    void setRecordReports(bool on);
    // Off by default. While it is gone the monitor counts as unplugged (not listed, every write,
    // read and open fails); once back, a transfer started before the restart cannot go on.
    void setRestart(const Restart &restart);
    Restart restart() const;
    bool isGone() const;
    // Goes up when the monitor drops off for a restart: a handle opened before is dead for good.
    int generation() const;
    // How many times it has come back.
    int comebacks() const;
    std::vector<RestartEvent> restartEvents() const;

    // Transport, with hidapi semantics.
    bool open();
    // openedInGeneration: generation() when the handle was opened; -1 = the current one.
    void close(int openedInGeneration = -1);
    int writeReport(const unsigned char *data, size_t length);
    int readReport(unsigned char *data, size_t length, int timeoutMs);

    // Observations.
    int openCount() const;
    int closeCount() const;
    int reportsWritten() const;
    std::vector<std::vector<unsigned char>> writtenReports() const;
    std::vector<Request> requests() const;
    std::vector<ReadCall> reads() const;
    std::vector<std::string> violations() const;
    // Bytes 15..142 of the last accepted start frame of that package (the size field included).
    std::vector<unsigned char> receivedHeader(int binType) const;
    // Payload bytes of the accepted data frames since that start frame.
    std::vector<unsigned char> receivedPayload(int binType) const;
    // Payload size the last accepted start frame of that package announced; -1 if none came.
    int announcedPayloadSize(int binType) const;
    bool packageClosed(int binType) const;
    // Records a violation found outside the engine (the shim's handle checks).
    void noteViolation(const std::string &text);
    // The summary.txt text, and the whole dump (header-N.bin, payload-N.bin, summary.txt).
    std::string summary() const;
    bool dumpTo(const std::string &directory) const;

    static uint8_t crc8(const unsigned char *data, size_t length);
    static const char *kindName(RequestKind kind);

private:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<unsigned char>;

    struct FaultSpec
    {
        Fault fault = Fault::None;
        int report = 0;
    };
    struct Package
    {
        Bytes header;
        Bytes payload;
        int expectedSize = 0;
        int lastSequence = 0;
        bool started = false;
        bool closed = false;
    };
    struct Reply
    {
        Bytes bytes;
        size_t requestIndex;
        bool restartsAfter = false; // read, it sends the monitor into its restart
    };

    static constexpr int kPackageCount = 2;

    void resetLocked();
    double msSinceOrigin(Clock::time_point at) const;
    Clock::time_point nextTick(Clock::time_point now) const;
    // With the bus model on, waits (unlocked) for the tick at which the current report completes;
    // a paused bus also waits until it resumes.
    void waitForBusTick(std::unique_lock<std::mutex> &lock);
    void unplugLocked();
    // Brings a restarted monitor back once its time away is over; true while it is on the bus.
    // Const: the comeback is due by the clock, whoever happens to look first.
    bool onBusLocked() const;
    void goneLocked(size_t afterRequests);
    void completeRequest(double atMs);
    std::string checkIdentity(const Bytes &request) const;
    std::string checkFrame(const Bytes &frame, Request &request) const;
    void applyFrame(const Bytes &frame, const Request &request);
    Bytes identityReply(uint8_t status) const;
    Bytes frameReply(uint8_t status, int command) const;
    void addViolation(size_t requestNumber, const std::string &text);

    mutable std::mutex mutex;
    std::condition_variable busChanged;
    mutable Identity ident; // its firmware changes when it comes back from a restart
    std::map<int, FaultSpec> faults;
    bool present = true;
    bool plugged = true;
    int reportIntervalUs = 0;
    bool busPaused = false;
    int waitingForBus = 0;
    bool recordReports = false;
    Clock::time_point origin;
    Restart restartSettings;
    Identity firstUnit; // the identity when setRestart() was called
    // Mutable: see onBusLocked().
    mutable bool gone = false;
    Clock::time_point backAt;
    int generations = 0;
    mutable int comebackCount = 0;
    mutable unsigned closedSinceStart = 0; // Restart::kApp / kLang bits
    mutable std::vector<RestartEvent> restartTrace;

    int opens = 0;
    int closes = 0;
    int writes = 0;
    std::vector<Bytes> recorded;
    std::vector<Request> trace;
    std::vector<ReadCall> readTrace;
    std::vector<std::string> problems;

    Bytes incoming;              // reports of the request being received
    int incomingReports = 0;     // how many it will take
    std::string incomingProblem; // a bad report buffer taints the whole request
    std::deque<Reply> replies;   // answers not read yet
    Package packages[kPackageCount];
    int currentPackage = -1; // binType of the package between its start and end frame
};
