/*
 * Simulates a USB HID monitor that takes packages from a firmware updater, checks each request
 * strictly and records what happened. Reports passed to writeReport collect in incoming until a
 * request is whole; completeRequest then checks it, applies an accepted frame to its package and
 * queues a reply that readReport delivers. Faults, pacing, unplugging and restarts are set from
 * outside and disturb that path at chosen points. One mutex guards the shared state: methods
 * ending in Locked, and private helpers such as completeRequest, expect it to be held, while the
 * public methods take it themselves. A package needs a start frame, data frames in sequence and an
 * end frame.
 */
#include "virtualmonitor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr uint8_t kCrcPolynomial = 0x07;
// The end frame is compared with this fixed value; checkFrame returns before it reaches the crc8
// comparison used for the other frames.
constexpr uint8_t kEndFrameCrc = 0x70;
constexpr int kSequenceOffset = 2;
constexpr int kBinTypeOffset = 4;
constexpr int kZeroFieldFirst = 6;
constexpr int kZeroFieldLast = 14;
// One past the last header byte, so it serves both as the end iterator in applyFrame and as the
// first byte that must be zero in a start frame.
constexpr int kHeaderEnd = VirtualMonitor::kFrameContentOffset + VirtualMonitor::kHeaderSize;
// The start frame carries the payload size less this much.
constexpr int64_t kSizeFieldBias = 128;
// Sequence numbers 2..65535 are left for data frames.
constexpr int64_t kMaxDataFrames = 65534;

constexpr int kIdentityModelOffset = 7;
constexpr int kIdentitySerialOffset = 8;
constexpr int kIdentitySerialSize = 12;
constexpr int kIdentityRevisionOffset = 20;
constexpr int kIdentityFirmwareOffset = 40;
// The byte above the major number is not used by the updater; a set one proves it masks it off.
constexpr uint8_t kFirmwareUnusedByte = 0xFF;

std::string format(const char *pattern, ...)
{
    // Text beyond 255 characters is cut off by vsnprintf, which still terminates the buffer, so
    // messages built here have to stay short.
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

int readLe16(const std::vector<unsigned char> &bytes, int offset)
{
    // Low byte first: 0x02 0x01 gives 0x0102, which is 258. The result lies in 0..65535, so int
    // holds it without a sign problem.
    return bytes[offset] | (bytes[offset + 1] << 8);
}

int64_t readBeInt32(const std::vector<unsigned char> &bytes, int offset)
{
    // Each byte is widened to uint32_t before the shift, because shifting a promoted int into its
    // sign bit is best avoided.
    const uint32_t raw = (uint32_t(bytes[offset]) << 24) | (uint32_t(bytes[offset + 1]) << 16) |
                         (uint32_t(bytes[offset + 2]) << 8) | uint32_t(bytes[offset + 3]);
    // The field is signed: FF FF FF 80 reads as -128, which the size bias turns into a payload of
    // 0 bytes. Returning 64 bits lets callers add the bias without overflow.
    return static_cast<int32_t>(raw);
}

// Bytes the updater must not interpret get a non-zero pattern, never a helpful zero.
std::vector<unsigned char> junkReport()
{
    // The pattern repeats every 16 bytes, from 0xE0 to 0xEF, so byte 17 holds 0xE1. The reply
    // builders then overwrite just the fields that carry meaning.
    std::vector<unsigned char> report(VirtualMonitor::kReportSize);
    for (size_t i = 0; i < report.size(); ++i)
        report[i] = static_cast<unsigned char>(0xE0 | (i & 0x0F));
    return report;
}

// First offset in [first, last] that is not zero, or -1.
int firstNonZero(const std::vector<unsigned char> &bytes, int first, int last)
{
    // Both ends are inclusive, and an empty range (first above last) yields -1, so a caller needs
    // no special case when there is no padding to check.
    for (int i = first; i <= last; ++i) {
        if (bytes[i] != 0)
            return i;
    }
    return -1;
}

const char *frameName(int command)
{
    switch (command) {
    case VirtualMonitor::kCommandStart:
        return "start frame";
    case VirtualMonitor::kCommandData:
        return "data frame";
    default:
        return "end frame";
    }
}

} // namespace

VirtualMonitor::VirtualMonitor()
{
    // No lock is needed here, since no other thread can know the object during construction.
    resetLocked();
}

uint8_t VirtualMonitor::crc8(const unsigned char *data, size_t length)
{
    // Plain CRC-8, most significant bit first, starting from 0 and with no final XOR. For the
    // single byte 0x01 the bit moves up seven times, then the eighth shift drops it and XORs in
    // the polynomial, giving 0x07.
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? uint8_t((crc << 1) ^ kCrcPolynomial) : uint8_t(crc << 1);
    }
    return crc;
}

const char *VirtualMonitor::kindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Identity:
        return "identity";
    case RequestKind::Start:
        return "start";
    case RequestKind::Data:
        return "data";
    case RequestKind::End:
        return "end";
    case RequestKind::Malformed:
        break;
    }
    return "malformed";
}

void VirtualMonitor::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    resetLocked();
}

// Needs the lock, except in the constructor. generations is not turned back, so a handle opened
// before an earlier restart still counts as old. waitingForBus is not cleared either: threads
// still inside waitForBusTick will decrement it themselves when they leave.
void VirtualMonitor::resetLocked()
{
    ident = Identity();
    faults.clear();
    present = true;
    plugged = true;
    reportIntervalUs = 0;
    busPaused = false;
    // Wakes writers and readers held by a pause; each still waits for the tick it worked out on
    // entry.
    busChanged.notify_all();
    recordReports = false;
    // The new zero point for both the time stamps and the grid of bus ticks.
    origin = Clock::now();
    restartSettings = Restart();
    gone = false;
    comebackCount = 0;
    closedSinceStart = 0;
    restartTrace.clear();
    opens = 0;
    closes = 0;
    writes = 0;
    recorded.clear();
    trace.clear();
    readTrace.clear();
    problems.clear();
    incoming.clear();
    incomingReports = 0;
    incomingProblem.clear();
    replies.clear();
    for (Package &package : packages)
        package = Package();
    currentPackage = -1;
}

void VirtualMonitor::setIdentity(const Identity &identity)
{
    std::lock_guard<std::mutex> lock(mutex);
    ident = identity;
    // The reply has room for 12 serial characters, so a longer serial is cut here and identity()
    // then shows what the updater will really see.
    if (ident.serial.size() > kIdentitySerialSize)
        ident.serial.resize(kIdentitySerialSize);
    // Kept as the base for later units: onBusLocked derives each new serial and firmware version
    // from it, not from the unit that just left.
    firstUnit = ident;
}

VirtualMonitor::Identity VirtualMonitor::identity() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Called for its side effect: a comeback that is due may change the serial or the firmware
    // version, and it must happen before ident is copied.
    onBusLocked();
    return ident;
}

// request counts from 1 over the requests in the trace, and a second call for the same number
// replaces the first. report matters for WriteFailure alone, where it is the zero-based index of
// the report inside that request.
void VirtualMonitor::setFault(int request, Fault fault, int report)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (fault == Fault::None)
        faults.erase(request);
    else
        faults[request] = FaultSpec{fault, report};
}

void VirtualMonitor::clearFaults()
{
    std::lock_guard<std::mutex> lock(mutex);
    faults.clear();
}

// Presence is looked at in open() alone, so hiding the monitor does not disturb a handle that is
// already in use; unplug() does that.
void VirtualMonitor::setPresent(bool isPresent)
{
    std::lock_guard<std::mutex> lock(mutex);
    present = isPresent;
}

bool VirtualMonitor::isPresent() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return present;
}

void VirtualMonitor::unplug()
{
    std::lock_guard<std::mutex> lock(mutex);
    unplugLocked();
}

void VirtualMonitor::unplugLocked()
{
    plugged = false;
    // Whatever was on the wire is lost with the device.
    incoming.clear();
    incomingReports = 0;
    incomingProblem.clear();
    // A reply still queued was never read, so its request is marked unanswered. This must run
    // before the queue is cleared, because requestIndex is the only link back to the trace.
    for (const Reply &reply : replies)
        trace[reply.requestIndex].answered = false;
    replies.clear();
    // The transfer in progress ends here, so data frames are refused until a new start frame
    // arrives. Package contents received so far stay readable.
    currentPackage = -1;
}

// Does not cut a restart short: a monitor that is gone stays off the bus until its time away is
// over.
void VirtualMonitor::replug()
{
    std::lock_guard<std::mutex> lock(mutex);
    plugged = true;
}

bool VirtualMonitor::isPlugged() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return onBusLocked();
}

void VirtualMonitor::setRestart(const Restart &restart)
{
    std::lock_guard<std::mutex> lock(mutex);
    restartSettings = restart;
    // The identity at this moment becomes the base for the units that follow, so set the identity
    // first or let setIdentity refresh the base afterwards.
    firstUnit = ident;
}

// Numbers the units by overwriting the three characters before the last three. With n = 1,
// "ABC123456789" becomes "ABC123001789"; with n = 7, "42" is first padded to "000042" and becomes
// "007042". The length is kept for serials of six or more characters.
std::string VirtualMonitor::unitSerial(const std::string &first, int n)
{
    constexpr size_t kDigits = 3;
    constexpr int kUnits = 1000;
    std::string serial = first;
    while (serial.size() < 2 * kDigits)
        serial.insert(serial.begin(), '0');
    // Adding 1000 and dropping the leading 1 keeps the zeros: 7 becomes "1007", then "007". Unit
    // 1000 wraps round to "000".
    const std::string number = std::to_string(kUnits + n % kUnits).substr(1);
    serial.replace(serial.size() - 2 * kDigits, kDigits, number);
    return serial;
}

VirtualMonitor::Restart VirtualMonitor::restart() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return restartSettings;
}

bool VirtualMonitor::isGone() const
{
    std::lock_guard<std::mutex> lock(mutex);
    onBusLocked();
    return gone;
}

int VirtualMonitor::generation() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // No onBusLocked() here, because the generation changes when the monitor goes away, not when
    // it comes back.
    return generations;
}

int VirtualMonitor::comebacks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    onBusLocked();
    return comebackCount;
}

std::vector<VirtualMonitor::RestartEvent> VirtualMonitor::restartEvents() const
{
    std::lock_guard<std::mutex> lock(mutex);
    onBusLocked();
    return restartTrace;
}

// Tells whether the monitor can be reached and, on the way, carries out a comeback that is due.
// Methods that report the identity, comebacks or restart events call it first for that effect, and
// it is why a const method changes state.
bool VirtualMonitor::onBusLocked() const
{
    // No thread keeps the time: whoever looks next brings it back, stamped with the moment its
    // time away was over, so the trace does not depend on how often anyone looks.
    if (gone && restartSettings.goneMs != Restart::kNeverBack && Clock::now() >= backAt) {
        gone = false;
        ++comebackCount;
        // Packages count towards the next restart only if they close after this boot.
        closedSinceStart = 0;
        std::string next;
        // A new unit takes precedence over a firmware change. Its version goes back to the first
        // unit's, as though it had not been updated yet.
        if (restartSettings.nextUnit) {
            ident.serial = next = unitSerial(firstUnit.serial, comebackCount);
            ident.fwVersion = firstUnit.fwVersion;
        } else if (restartSettings.firmware) {
            ident.fwVersion = *restartSettings.firmware;
        }
        // trace.size() is right however late this runs, since writes fail while the monitor is
        // gone and no request can join the trace. An empty serial marks a comeback of the same
        // unit, which summary() relies on.
        restartTrace.push_back(RestartEvent{RestartStep::Back, msSinceOrigin(backAt), trace.size(),
                                            ident.fwVersion, next});
    }
    return plugged && !gone;
}

void VirtualMonitor::goneLocked(size_t afterRequests)
{
    // Off the bus as if unplugged: the old handle is dead and whatever was on the wire is lost.
    unplugLocked();
    // Undoes the flag that unplugLocked() cleared: the cable is still in and gone alone keeps the
    // monitor off the bus. Otherwise it would need a replug() to return.
    plugged = true;
    gone = true;
    // Makes handles opened earlier recognisable as stale, so that closing one later does not empty
    // the reply queue of the monitor that came back.
    ++generations;
    const Clock::time_point now = Clock::now();
    // A negative time counts as 0 here; for kNeverBack the value has no effect, because
    // onBusLocked() tests for that setting first.
    backAt = now + std::chrono::milliseconds(std::max(restartSettings.goneMs, 0));
    restartTrace.push_back(
        RestartEvent{RestartStep::Gone, msSinceOrigin(now), afterRequests, 0, {}});
}

void VirtualMonitor::setReportIntervalUs(int us)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Zero or less turns pacing off, and transfers then wait only while the bus is paused.
    reportIntervalUs = std::max(us, 0);
}

void VirtualMonitor::setBusPaused(bool paused)
{
    std::lock_guard<std::mutex> lock(mutex);
    busPaused = paused;
    busChanged.notify_all();
}

int VirtualMonitor::busWaiters() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Counts threads inside waitForBusTick, whether held by a pause or by the report interval, so
    // a test can tell that a transfer has really arrived there.
    return waitingForBus;
}

void VirtualMonitor::setRecordReports(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    recordReports = on;
}

double VirtualMonitor::msSinceOrigin(Clock::time_point at) const
{
    return std::chrono::duration<double, std::milli>(at - origin).count();
}

// Gives the first tick strictly after now on a grid that starts at origin. With an interval of
// 1000 us, both 2000 us and 2500 us lead to 3000 us. Using a fixed grid instead of now plus the
// interval keeps late wake-ups from adding up to a drift.
VirtualMonitor::Clock::time_point VirtualMonitor::nextTick(Clock::time_point now) const
{
    if (reportIntervalUs <= 0)
        return now;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(reportIntervalUs));
    const auto ticks = (now - origin) / period + 1;
    return origin + ticks * period;
}

// Releases the lock while it waits, so the monitor may be unplugged, restarted or reset meanwhile.
// Callers must check the bus and the queues again afterwards.
void VirtualMonitor::waitForBusTick(std::unique_lock<std::mutex> &lock)
{
    if (reportIntervalUs <= 0 && !busPaused)
        return;
    // Wait without the lock, so the test thread can look at the monitor meanwhile.
    const Clock::time_point wake = nextTick(Clock::now());
    ++waitingForBus;
    // The loop copes with spurious wake-ups and with a pause that begins during the timed wait.
    // Once a pause ends after the tick has passed, the transfer goes on at once.
    while (busPaused || Clock::now() < wake) {
        if (busPaused)
            busChanged.wait(lock);
        else
            busChanged.wait_until(lock, wake);
    }
    --waitingForBus;
}

bool VirtualMonitor::open()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!onBusLocked() || !present)
        return false;
    ++opens;
    // A fresh handle starts with an empty input queue.
    replies.clear();
    return true;
}

void VirtualMonitor::close(int openedInGeneration)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Every close is counted, also for a stale handle. A negative generation means the caller
    // names none, and the queue is then cleared regardless.
    ++closes;
    // Closing a handle that died in a restart leaves the monitor that came back alone.
    if (openedInGeneration < 0 || openedInGeneration == generations)
        replies.clear();
}

// Takes one report with its leading report ID byte and returns the length, or -1 if the transfer
// failed. A badly formed report still counts as transferred; the updater learns of it from the
// refused status in the reply.
int VirtualMonitor::writeReport(const unsigned char *data, size_t length)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Recorded before any check, so writtenReports() also shows reports that failed to go out.
    if (recordReports && data != nullptr)
        recorded.emplace_back(data, data + length);
    if (!onBusLocked())
        return -1;
    waitForBusTick(lock);
    // Checked again because the lock was free during the wait and the monitor may have left the
    // bus.
    if (!onBusLocked())
        return -1;

    // Worked out after the wait, since the trace may have changed meanwhile. The request being
    // assembled is not in the trace yet, hence the plus 1: with 4 requests traced, this is number
    // 5.
    const size_t requestNumber = trace.size() + 1;
    const int reportIndex = static_cast<int>(incoming.size() / kReportSize);
    const auto fault = faults.find(static_cast<int>(requestNumber));
    if (fault != faults.end() && fault->second.fault == Fault::WriteFailure &&
        fault->second.report == reportIndex) {
        // The fault is spent at once. This request never reaches the trace, so the next one gets
        // the same number and would hit the fault again after a replug.
        faults.erase(fault);
        unplugLocked();
        return -1;
    }

    if (data == nullptr || length == 0) {
        addViolation(requestNumber, "hid_write without data");
        return -1;
    }

    std::string bufferProblem;
    if (length != kWriteBufferSize)
        bufferProblem = format("report %d written as %zu bytes, expected %d", reportIndex, length,
                               kWriteBufferSize);
    else if (data[0] != 0)
        bufferProblem =
            format("report %d has report ID 0x%02X, expected 0x00", reportIndex, data[0]);

    if (incoming.empty()) {
        // The identity query is the one single-report request; anything else is taken as a frame,
        // so a frame with a broken marker is still read whole and refused once.
        incomingReports = (length > 1 && data[1] == kIdentityCommand) ? 1 : kFrameReports;
        if (!replies.empty() && bufferProblem.empty())
            bufferProblem = format("request sent while the reply to request %zu was still unread",
                                   replies.front().requestIndex + 1);
    }
    // Only the first problem of a request is kept and noted, so one bad frame gives one violation
    // however many of its reports are wrong.
    if (!bufferProblem.empty() && incomingProblem.empty()) {
        incomingProblem = bufferProblem;
        addViolation(requestNumber, bufferProblem);
    }

    // The report ID is dropped, a short buffer is filled up with zeros and a long one is cut. Each
    // write thus adds exactly kReportSize bytes, which the report index and the completeness test
    // depend on.
    unsigned char report[kReportSize] = {};
    std::copy(data + 1, data + std::min<size_t>(length, kWriteBufferSize), report);
    incoming.insert(incoming.end(), report, report + kReportSize);
    ++writes;

    if (incoming.size() == size_t(incomingReports) * kReportSize)
        completeRequest(msSinceOrigin(Clock::now()));
    return static_cast<int>(length);
}

int VirtualMonitor::readReport(unsigned char *data, size_t length, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Every way out goes through here, so the read trace also holds failed and empty reads. The
    // timeout is recorded but does not make the call wait.
    const auto finish = [&](int result) {
        readTrace.push_back(ReadCall{timeoutMs, result, msSinceOrigin(Clock::now())});
        return result;
    };
    if (!onBusLocked())
        return finish(-1);
    // Nothing to deliver: report the time-out at once instead of waiting it out.
    if (replies.empty())
        return finish(0);
    waitForBusTick(lock);
    if (!onBusLocked())
        return finish(-1);
    // The queue may have been emptied during the wait, by close(), open() or reset() for instance,
    // so front() needs this second test.
    if (replies.empty())
        return finish(0);
    // Without a buffer nothing is taken from the queue, and the reply stays for the next read.
    if (data == nullptr || length == 0)
        return finish(0);
    // A copy, because the entry is popped right away and its fields are still needed further down.
    const Reply reply = replies.front();
    replies.pop_front();
    // One read consumes the whole reply; whatever does not fit into the caller's buffer is
    // dropped.
    const size_t count = std::min(length, reply.bytes.size());
    std::copy(reply.bytes.begin(), reply.bytes.begin() + count, data);
    const int result = finish(static_cast<int>(count));
    // The host has its acknowledgement; only now does the monitor go off to boot.
    if (reply.restartsAfter)
        goneLocked(reply.requestIndex + 1);
    return result;
}

// Judges the collected request, applies it if accepted, queues the reply and adds it to the trace.
// Checking comes before applying, so a refused frame leaves the package as it was and can be sent
// again with the same sequence number.
void VirtualMonitor::completeRequest(double atMs)
{
    const size_t number = trace.size() + 1;
    Request request;
    request.atMs = atMs;

    std::string problem = incomingProblem;
    // writeReport has already noted this problem, so it must not be listed a second time below.
    const bool alreadyReported = !problem.empty();
    std::string contentProblem;
    if (incomingReports == 1) {
        request.kind = RequestKind::Identity;
        contentProblem = checkIdentity(incoming);
    } else {
        request.command = incoming[1];
        request.sequence = readLe16(incoming, kSequenceOffset);
        request.binType = readLe16(incoming, kBinTypeOffset);
        // Runs even when the buffer was already at fault, because it also fills in request.kind
        // for the trace.
        contentProblem = checkFrame(incoming, request);
    }
    if (problem.empty())
        problem = contentProblem;

    FaultSpec fault;
    const auto found = faults.find(static_cast<int>(number));
    // WriteFailure belongs to writeReport and is ignored here.
    if (found != faults.end() && found->second.fault != Fault::WriteFailure)
        fault = found->second;

    // A Refuse fault turns down a correct request without noting a violation, since the updater
    // did nothing wrong.
    const bool accepted = problem.empty() && fault.fault != Fault::Refuse;
    request.status = accepted ? kStatusAccepted : kStatusRefused;
    request.problem = problem;
    request.answered = fault.fault != Fault::NoReply;
    bool restartsAfter = false;
    if (accepted && request.kind != RequestKind::Identity) {
        // Saved first because applying an end frame sets currentPackage to -1.
        const int closing = currentPackage;
        applyFrame(incoming, request);
        if (request.kind == RequestKind::End && closing >= 0 && packages[closing].closed) {
            // One bit per package: closing 0 and 1 gives 1 | 2 = 3. A restart needs all the bits
            // in afterPackages, and further bits do no harm.
            closedSinceStart |= 1u << closing;
            restartsAfter =
                restartSettings.enabled &&
                (closedSinceStart & restartSettings.afterPackages) == restartSettings.afterPackages;
        }
    }

    // With NoReply an accepted frame has still been applied; only the answer is missing. The
    // restart mark travels with the reply, so an end frame that gets no reply sets off no restart.
    if (request.answered) {
        Bytes reply = request.kind == RequestKind::Identity
                          ? identityReply(uint8_t(request.status))
                          : frameReply(uint8_t(request.status), request.command);
        if (fault.fault == Fault::ShortReply)
            reply.resize(kShortReplySize);
        else if (fault.fault == Fault::TinyReply)
            reply.resize(kTinyReplySize);
        // trace.size() is the index this request is about to get, so the reply has to be queued
        // before the push_back below.
        replies.push_back(Reply{reply, trace.size(), restartsAfter});
    }
    trace.push_back(request);
    if (!problem.empty() && !alreadyReported)
        addViolation(number, problem);

    incoming.clear();
    incomingReports = 0;
    incomingProblem.clear();
}

std::string VirtualMonitor::checkIdentity(const Bytes &request) const
{
    // Byte 0 holds the command that made writeReport treat this as an identity query, so the check
    // starts at byte 1.
    const int stray = firstNonZero(request, 1, kReportSize - 1);
    if (stray >= 0)
        return format("identity request byte %d is 0x%02X, expected 0x00", stray, request[stray]);
    return std::string();
}

// Returns the first problem found, or an empty string, and sets request.kind along the way.
// sequence and binType must already be filled in. applyFrame indexes packages and computes sizes
// without tests of its own, so it depends on these checks.
std::string VirtualMonitor::checkFrame(const Bytes &frame, Request &request) const
{
    if (frame[0] != kFrameMarker) {
        request.kind = RequestKind::Malformed;
        return format("unknown first byte 0x%02X", frame[0]);
    }
    const int command = frame[1];
    switch (command) {
    case kCommandStart:
        request.kind = RequestKind::Start;
        break;
    case kCommandData:
        request.kind = RequestKind::Data;
        break;
    case kCommandEnd:
        request.kind = RequestKind::End;
        break;
    default:
        request.kind = RequestKind::Malformed;
        return format("frame with unknown command 0x%02X", command);
    }
    const char *name = frameName(command);

    if (command == kCommandEnd) {
        // The end frame never varies: 0xAC, 0x04, zeros, CRC 0x70.
        const int stray = firstNonZero(frame, 2, kFrameCrcOffset - 1);
        if (stray >= 0)
            return format("end frame byte %d is 0x%02X, expected 0x00", stray, frame[stray]);
        if (frame[kFrameCrcOffset] != kEndFrameCrc)
            return format("end frame CRC 0x%02X, expected 0x%02X", frame[kFrameCrcOffset],
                          kEndFrameCrc);
        return std::string();
    }

    const int binType = request.binType;
    // Also keeps the index into packages within range when applyFrame handles a start frame.
    if (binType != 0 && binType != 1)
        return format("%s with package type %d, expected 0 or 1", name, binType);
    const int strayField = firstNonZero(frame, kZeroFieldFirst, kZeroFieldLast);
    if (strayField >= 0)
        return format("%s byte %d is 0x%02X, expected 0x00", name, strayField, frame[strayField]);

    if (command == kCommandStart) {
        if (request.sequence != 1)
            return format("start frame with sequence %d, expected 1", request.sequence);
        const int stray = firstNonZero(frame, kHeaderEnd, kFrameCrcOffset - 1);
        if (stray >= 0)
            return format("start frame byte %d after the header is 0x%02X, expected 0x00", stray,
                          frame[stray]);
        // The size field is the first four bytes of the header itself. A field of 0 announces 128
        // bytes and -128 announces none; anything lower is refused.
        const int64_t size = readBeInt32(frame, kFrameContentOffset) + kSizeFieldBias;
        if (size < 0)
            return format("start frame announces a negative payload size %lld", (long long)size);
        // Rounds up, as a partly filled last frame uses a sequence number too: one byte more than
        // a full frame needs two frames.
        if ((size + kFrameContentSize - 1) / kFrameContentSize > kMaxDataFrames)
            return format("start frame announces %lld payload bytes, more than 16-bit sequence "
                          "numbers can carry",
                          (long long)size);
    } else {
        if (currentPackage < 0)
            return "data frame without a start frame";
        const Package &package = packages[currentPackage];
        if (binType != currentPackage)
            return format("data frame with package type %d inside package %d", binType,
                          currentPackage);
        // The start frame has sequence 1, so the first data frame must be 2. lastSequence moves
        // only when a frame is accepted.
        if (request.sequence != package.lastSequence + 1)
            return format("data frame with sequence %d, expected %d", request.sequence,
                          package.lastSequence + 1);
        const int remaining = package.expectedSize - static_cast<int>(package.payload.size());
        if (remaining <= 0)
            return format("data frame after the payload of %d bytes was complete",
                          package.expectedSize);
        // The last data frame may be partly filled. Its payload ends after the announced size, and
        // the bytes from there up to the CRC must be zero.
        const int carried = std::min(remaining, kFrameContentSize);
        const int stray = firstNonZero(frame, kFrameContentOffset + carried, kFrameCrcOffset - 1);
        if (stray >= 0)
            return format("data frame byte %d after its %d payload bytes is 0x%02X, expected 0x00",
                          stray, carried, frame[stray]);
    }

    // Checked last, so a frame with a wrong field is reported by that field and not as a mere CRC
    // mismatch.
    const uint8_t expected = crc8(frame.data(), kFrameCrcOffset);
    if (frame[kFrameCrcOffset] != expected)
        return format("%s CRC 0x%02X, expected 0x%02X", name, frame[kFrameCrcOffset], expected);
    return std::string();
}

// Expects a frame that checkFrame has passed. A start frame wipes what its package held before,
// including the closed flag, so sending a package again begins from nothing.
void VirtualMonitor::applyFrame(const Bytes &frame, const Request &request)
{
    if (request.kind == RequestKind::Start) {
        Package &package = packages[request.binType];
        package = Package();
        package.header.assign(frame.begin() + kFrameContentOffset, frame.begin() + kHeaderEnd);
        package.expectedSize =
            static_cast<int>(readBeInt32(frame, kFrameContentOffset) + kSizeFieldBias);
        package.lastSequence = request.sequence;
        package.started = true;
        currentPackage = request.binType;
    } else if (request.kind == RequestKind::Data) {
        Package &package = packages[currentPackage];
        const int remaining = package.expectedSize - static_cast<int>(package.payload.size());
        const int carried = std::min(remaining, kFrameContentSize);
        package.payload.insert(package.payload.end(), frame.begin() + kFrameContentOffset,
                               frame.begin() + kFrameContentOffset + carried);
        package.lastSequence = request.sequence;
    } else if (request.kind == RequestKind::End) {
        // An end frame outside a package changes nothing. Inside one it always ends the transfer,
        // but the package counts as closed only if the payload has exactly the announced size.
        if (currentPackage >= 0) {
            Package &package = packages[currentPackage];
            package.closed = static_cast<int>(package.payload.size()) == package.expectedSize;
        }
        currentPackage = -1;
    }
}

VirtualMonitor::Bytes VirtualMonitor::identityReply(uint8_t status) const
{
    Bytes reply = junkReport();
    reply[0] = kIdentityCommand;
    reply[1] = status;
    if (status != kStatusAccepted)
        return reply; // a refused query carries no identity, only junk
    reply[kIdentityModelOffset] = ident.model;
    // A serial shorter than the field is filled up with zeros, so none of the junk pattern shows
    // through as extra characters.
    for (int i = 0; i < kIdentitySerialSize; ++i) {
        reply[kIdentitySerialOffset + i] =
            i < static_cast<int>(ident.serial.size()) ? uint8_t(ident.serial[i]) : 0;
    }
    reply[kIdentityRevisionOffset] = static_cast<uint8_t>(ident.hwRevision);
    // The version goes out low byte first: 0x010203 is sent as 03 02 01, and summary() prints it
    // as 1.2.3.
    reply[kIdentityFirmwareOffset] = uint8_t(ident.fwVersion & 0xFF);
    reply[kIdentityFirmwareOffset + 1] = uint8_t((ident.fwVersion >> 8) & 0xFF);
    reply[kIdentityFirmwareOffset + 2] = uint8_t((ident.fwVersion >> 16) & 0xFF);
    reply[kIdentityFirmwareOffset + 3] = kFirmwareUnusedByte;
    return reply;
}

VirtualMonitor::Bytes VirtualMonitor::frameReply(uint8_t status, int command) const
{
    Bytes reply = junkReport();
    reply[0] = kFrameMarker;
    reply[1] = status;
    // Echoes the command, so the updater can tell which kind of frame this status answers.
    reply[2] = static_cast<unsigned char>(command);
    return reply;
}

void VirtualMonitor::addViolation(size_t requestNumber, const std::string &text)
{
    // The text is appended rather than passed through format(), so a percent sign in it is
    // harmless and it is not cut a second time.
    problems.push_back(format("request %zu: ", requestNumber) + text);
}

// For callers outside the class: it takes the lock itself, so code that already holds it must use
// addViolation instead.
void VirtualMonitor::noteViolation(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::string line = text;
    // summary() writes one violation per line, and a line break inside the text would look like a
    // further entry.
    std::replace(line.begin(), line.end(), '\n', ' ');
    problems.push_back(line);
}

int VirtualMonitor::openCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return opens;
}

int VirtualMonitor::closeCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return closes;
}

int VirtualMonitor::reportsWritten() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Counts reports taken into a request; failed writes are left out, unlike in writtenReports().
    return writes;
}

std::vector<std::vector<unsigned char>> VirtualMonitor::writtenReports() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returned as a copy made under the lock, so the caller can go through it while transfers
    // continue.
    return recorded;
}

std::vector<VirtualMonitor::Request> VirtualMonitor::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return trace;
}

std::vector<VirtualMonitor::ReadCall> VirtualMonitor::reads() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return readTrace;
}

std::vector<std::string> VirtualMonitor::violations() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return problems;
}

std::vector<unsigned char> VirtualMonitor::receivedHeader(int binType) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (binType < 0 || binType >= kPackageCount)
        return {};
    return packages[binType].header;
}

std::vector<unsigned char> VirtualMonitor::receivedPayload(int binType) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (binType < 0 || binType >= kPackageCount)
        return {};
    return packages[binType].payload;
}

int VirtualMonitor::announcedPayloadSize(int binType) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // -1 means no start frame was accepted for this package, which sets it apart from an announced
    // size of 0.
    if (binType < 0 || binType >= kPackageCount || !packages[binType].started)
        return -1;
    return packages[binType].expectedSize;
}

bool VirtualMonitor::packageClosed(int binType) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (binType < 0 || binType >= kPackageCount)
        return false;
    return packages[binType].closed;
}

std::string VirtualMonitor::summary() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Brings in a comeback that is due, so its event appears in the text below.
    onBusLocked();
    std::ostringstream out;
    out << "requests=" << trace.size() << '\n';
    out << "violations=" << problems.size() << '\n';
    for (const std::string &text : problems)
        out << "violation=" << text << '\n';
    for (int binType = 0; binType < kPackageCount; ++binType)
        out << "closed-" << binType << '=' << (packages[binType].closed ? 1 : 0) << '\n';
    // Restarts stand between the requests they came between.
    auto event = restartTrace.begin();
    // Moves one shared position through the restart events, so each is written once. An event
    // after 3 requests comes out just before trace[3], the fourth request.
    const auto writeEventsUpTo = [&](size_t requests) {
        for (; event != restartTrace.end() && event->afterRequests <= requests; ++event) {
            if (event->step == RestartStep::Gone) {
                out << "restart=gone\n";
            } else if (!event->serial.empty()) {
                out << "restart=next serial=" << event->serial << '\n';
            } else {
                out << "restart=back fw=" << ((event->fwVersion >> 16) & 0xFF) << '.'
                    << ((event->fwVersion >> 8) & 0xFF) << '.' << (event->fwVersion & 0xFF) << '\n';
            }
        }
    };
    for (size_t i = 0; i < trace.size(); ++i) {
        writeEventsUpTo(i);
        const Request &request = trace[i];
        out << "request=" << kindName(request.kind) << " seq=" << request.sequence
            << " bin=" << request.binType << " status=" << request.status << '\n';
    }
    // Writes the events that came after the last request, which the loop does not reach.
    writeEventsUpTo(trace.size());
    out << "opens=" << opens << '\n';
    out << "closes=" << closes << '\n';
    out << "reports=" << writes << '\n';
    return out.str();
}

// Does not take the lock, because the getters and summary() each take it and std::mutex cannot be
// locked twice by one thread. The files are therefore separate snapshots and match each other only
// if no transfer runs meanwhile.
bool VirtualMonitor::dumpTo(const std::string &directory) const
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        return false;
    const auto writeFile = [&](const std::string &name, const void *bytes, size_t size) {
        std::ofstream file(fs::path(directory) / name, std::ios::binary | std::ios::trunc);
        file.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
        return bool(file);
    };
    bool ok = true;
    for (int binType = 0; binType < kPackageCount; ++binType) {
        const Bytes header = receivedHeader(binType);
        const Bytes payload = receivedPayload(binType);
        const std::string suffix = std::to_string(binType) + ".bin";
        // The write stands before "&& ok" so that it still happens after an earlier failure; the
        // other way round, the first error would skip the remaining files.
        ok = writeFile("header-" + suffix, header.data(), header.size()) && ok;
        ok = writeFile("payload-" + suffix, payload.data(), payload.size()) && ok;
    }
    const std::string text = summary();
    ok = writeFile("summary.txt", text.data(), text.size()) && ok;
    return ok;
}
