// The virtual monitor behind the kernel's /dev/uhid: the kernel makes a HID device of it, hidraw
// gives that device a node, and the real hidapi in another process talks to it as it would to the
// monitor on a USB cable.
//
// Driven by the test, one command a line on stdin, each answered with "ok" or "error <why>" on
// stdout once it is done:
//   plug               create the HID device (again, after an unplug)
//   identity M R       answer with model byte M and hardware-revision byte R (decimal)
//   unplug-at R N      pull the cable while report N (from 0) of request R (from 1) is written
//   reset              forget what was received, the faults, the unplug and the identity
//   dump DIR           write what was received into DIR (VirtualMonitor::dumpTo)
//   quit

#include "virtualmonitor.h"

#include <linux/uhid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t kVendorId = 0xC257;
constexpr uint32_t kProductId = 0x330B;
constexpr uint32_t kDeviceVersion = 0x0100;
constexpr const char *kDeviceName = "Vantor virtual monitor";
constexpr const char *kUhidPath = "/dev/uhid";
constexpr size_t kCommandLineMax = 4096;

// One unnumbered 64-byte input report and one 64-byte output report on a vendor usage page.
const unsigned char kReportDescriptor[] = {
    0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x02,       //   Usage (2)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x03,       //   Usage (3)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

struct Session
{
    int uhid = -1;
    bool created = false;
    VirtualMonitor monitor;
};

bool sendEvent(int fd, const uhid_event &event)
{
    const ssize_t written = write(fd, &event, sizeof event);
    if (written != static_cast<ssize_t>(sizeof event)) {
        std::fprintf(stderr, "uhidmonitor: uhid event %u not taken: %s\n", event.type,
                     std::strerror(errno));
        return false;
    }
    return true;
}

bool createDevice(Session &session)
{
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req &create = event.u.create2;
    std::snprintf(reinterpret_cast<char *>(create.name), sizeof create.name, "%s", kDeviceName);
    std::snprintf(reinterpret_cast<char *>(create.uniq), sizeof create.uniq, "%s",
                  session.monitor.identity().serial.c_str());
    create.rd_size = sizeof kReportDescriptor;
    std::memcpy(create.rd_data, kReportDescriptor, sizeof kReportDescriptor);
    create.bus = BUS_USB;
    create.vendor = kVendorId;
    create.product = kProductId;
    create.version = kDeviceVersion;
    session.created = sendEvent(session.uhid, event);
    return session.created;
}

void destroyDevice(Session &session)
{
    uhid_event event{};
    event.type = UHID_DESTROY;
    sendEvent(session.uhid, event);
    session.created = false;
}

void sendInput(Session &session, const unsigned char *data, int length)
{
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<uint16_t>(length);
    std::memcpy(event.u.input2.data, data, static_cast<size_t>(length));
    sendEvent(session.uhid, event);
}

void onOutput(Session &session, const uhid_output_req &output)
{
    // uhid hands the report over as hidapi wrote it: the report ID 0 in front of the 64 bytes.
    session.monitor.writeReport(output.data, output.size);
    if (!session.monitor.isPlugged()) {
        // Reports the kernel had queued before the cable was pulled still arrive; they are lost.
        if (session.created)
            destroyDevice(session);
        return;
    }
    unsigned char reply[VirtualMonitor::kReportSize];
    int length;
    while ((length = session.monitor.readReport(reply, sizeof reply, 0)) > 0)
        sendInput(session, reply, length);
}

// Feature and set-report requests are not part of the dialogue; refusing them at once spares the
// kernel its wait for an answer.
void refuseReportRequest(Session &session, const uhid_event &request)
{
    uhid_event reply{};
    if (request.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = request.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
    } else {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
    }
    sendEvent(session.uhid, reply);
}

// Returns false when the uhid device cannot be read any more.
bool drainUhid(Session &session)
{
    uhid_event event;
    for (;;) {
        const ssize_t got = read(session.uhid, &event, sizeof event);
        if (got < 0)
            return errno == EAGAIN || errno == EINTR;
        if (got == 0)
            return false;
        switch (event.type) {
        case UHID_OPEN:
            session.monitor.open();
            break;
        case UHID_CLOSE:
            session.monitor.close();
            break;
        case UHID_OUTPUT:
            onOutput(session, event.u.output);
            break;
        case UHID_GET_REPORT:
        case UHID_SET_REPORT:
            refuseReportRequest(session, event);
            break;
        default: // start, stop
            break;
        }
    }
}

std::string runCommand(Session &session, const std::string &line, bool &quit)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "plug") {
        // Whatever the old device left in the queue belongs to it, not to the new one.
        if (!drainUhid(session))
            return "error uhid closed";
        session.monitor.replug();
        if (!session.created && !createDevice(session))
            return "error create failed";
        return "ok";
    }
    if (verb == "identity") {
        int model = -1;
        int revision = -1;
        in >> model >> revision;
        if (!in || model < 0 || model > 0xFF || revision < 0 || revision > 0xFF)
            return "error usage: identity MODEL REVISION";
        VirtualMonitor::Identity identity = session.monitor.identity();
        identity.model = static_cast<uint8_t>(model);
        identity.hwRevision = static_cast<int8_t>(revision);
        session.monitor.setIdentity(identity);
        return "ok";
    }
    if (verb == "unplug-at") {
        int request = 0;
        int report = -1;
        in >> request >> report;
        if (!in || request < 1 || report < 0 || report >= VirtualMonitor::kFrameReports)
            return "error usage: unplug-at REQUEST REPORT";
        session.monitor.setFault(request, VirtualMonitor::Fault::WriteFailure, report);
        return "ok";
    }
    if (verb == "reset") {
        session.monitor.reset();
        return "ok";
    }
    if (verb == "dump") {
        std::string directory;
        in >> directory;
        if (directory.empty())
            return "error usage: dump DIR";
        return session.monitor.dumpTo(directory) ? "ok" : "error cannot write " + directory;
    }
    if (verb == "quit") {
        quit = true;
        return "ok";
    }
    return "error unknown command: " + line;
}

void answer(const std::string &text)
{
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

int main()
{
    Session session;
    session.uhid = open(kUhidPath, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (session.uhid < 0) {
        std::fprintf(stderr, "uhidmonitor: cannot open %s: %s\n", kUhidPath, std::strerror(errno));
        return 1;
    }

    std::string pending;
    bool quit = false;
    while (!quit) {
        pollfd fds[2] = {{session.uhid, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("uhidmonitor: poll");
            return 1;
        }
        // The device first: a command that follows traffic sees it handled.
        if (fds[0].revents != 0 && !drainUhid(session)) {
            std::fprintf(stderr, "uhidmonitor: uhid closed\n");
            return 1;
        }
        if (fds[1].revents == 0)
            continue;
        char chunk[256];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0)
            break; // the test went away
        pending.append(chunk, static_cast<size_t>(got));
        if (pending.size() > kCommandLineMax) {
            answer("error command too long");
            pending.clear();
        }
        size_t end;
        while (!quit && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            answer(runCommand(session, line, quit));
        }
    }
    if (session.created)
        destroyDevice(session);
    close(session.uhid);
    return 0;
}
