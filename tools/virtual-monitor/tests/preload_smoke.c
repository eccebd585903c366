/* Talks to "the monitor" through the system's own hidapi. Run with the shim preloaded it must find
 * the virtual monitor; without the preload there is no device and every mode fails. */
#define _POSIX_C_SOURCE 200809L

#include <hidapi.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

/* A report is 64 bytes on the wire; buffers for hid_write have one byte more, for the report ID in
   front. */
enum { kReportSize = 64, kReplyTimeoutMs = 1000, kSummaryMax = 65536 };
/* Must match VMON_3_APPEAR_MS of the multi test; the wait for it is bounded by kAppearDeadlineMs.
 */
enum { kAppearMs = 300, kAppearDeadlineMs = 30000, kPollMs = 50 };
/* Must match VMON_RESTART_MS of the restart test; its wait is bounded by kAppearDeadlineMs too. */
enum { kRestartMs = 300 };

/* Checks that failed so far. Each mode turns it into its exit status at the end, so one run can
   report several failures. */
static int failures = 0;

/* Reports and carries on. Where later steps need what was checked, such as an open handle, the
   caller has to test it again and leave. */
static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

/* One identity query; returns the status byte, or -1 when the exchange itself failed. */
static int queryIdentity(hid_device *dev, unsigned char reply[kReportSize])
{
    /* hidapi takes the report ID as the first byte of a write, 0 for a device without numbered
       reports. The command byte therefore sits at index 1, while the reply comes back without an
       ID and starts at index 0. */
    unsigned char report[kReportSize + 1];
    memset(report, 0, sizeof report);
    report[1] = 0x43;
    if (hid_write(dev, report, sizeof report) != (int)sizeof report)
        return -1;
    /* A timeout returns 0 and an error -1, so both end as -1 here. `reply` is worth reading only
       when the result is not -1. */
    if (hid_read_timeout(dev, reply, kReportSize, kReplyTimeoutMs) != kReportSize)
        return -1;
    return reply[1];
}

/* With a NULL serial the first listed device with these IDs is opened. They have to match
   kVendorId and kProductId in hidshim.h, a C++ header this C program cannot include. */
static hid_device *openMonitor(void)
{
    return hid_open(0xC257, 0x330B, NULL);
}

static int identityMode(unsigned model, const char *serial, const char *dumpDir)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/summary.txt", dumpDir);
    /* A summary left by an earlier run would otherwise pass the checks below even if this run
       wrote none. */
    remove(path);

    hid_device *dev = openMonitor();
    check(dev != NULL, "hid_open found the monitor (is the preload in effect?)");
    if (dev == NULL)
        return 1;
    unsigned char reply[kReportSize];
    check(queryIdentity(dev, reply) == 0, "identity query answered with status 0");
    check(reply[7] == model, "model byte from VMON_MODEL");
    check(memcmp(reply + 8, serial, strlen(serial)) == 0, "serial from VMON_SERIAL");
    /* The version is sent lowest byte first: 4.5.6 is 0x040506, so the 6 is at 40 and the 4 at 42. */
    check(reply[42] == 4 && reply[41] == 5 && reply[40] == 6, "firmware 4.5.6 from VMON_FW");
    /* The close is what makes the preload write the dump, so it has to come before the file is
       read. */
    hid_close(dev);

    static char summary[kSummaryMax];
    FILE *file = fopen(path, "r");
    check(file != NULL, "hid_close wrote summary.txt into VMON_DUMP_DIR");
    if (file == NULL)
        return 1;
    const size_t length = fread(summary, 1, sizeof summary - 1, file);
    fclose(file);
    summary[length] = '\0';
    /* The line end belongs to the pattern: without it "requests=1" would also match a count of 10. */
    check(strstr(summary, "requests=1\n") != NULL, "summary counts one request");
    check(strstr(summary, "violations=0\n") != NULL, "summary counts no violation");
    check(strstr(summary, "request=identity seq=-1 bin=-1 status=0\n") != NULL,
          "summary lists the identity query");
    return failures != 0;
}

static int absentMode(void)
{
    hid_device *dev = openMonitor();
    check(dev == NULL, "hid_open fails with VMON_ABSENT=1");
    if (dev != NULL)
        hid_close(dev);
    return failures != 0;
}

static int refuseMode(void)
{
    hid_device *dev = openMonitor();
    check(dev != NULL, "hid_open found the monitor (is the preload in effect?)");
    if (dev == NULL)
        return 1;
    unsigned char reply[kReportSize];
    /* The fault is bound to a request number, counted from 1. The third query shows that the
       refusal hit that one request and left the handle usable. */
    check(queryIdentity(dev, reply) == 0, "request 1 accepted");
    check(queryIdentity(dev, reply) == 1, "request 2 refused as VMON_FAULTS=2:refuse asks");
    check(queryIdentity(dev, reply) == 0, "request 3 accepted");
    hid_close(dev);
    return failures != 0;
}

static double nowMs(void)
{
    /* The monotonic clock does not jump when the system time is set, so the waits measured with it
       stay right. Only differences between two results mean anything. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

/* The whole of a small text file, or an empty string when it cannot be read. */
static const char *readText(const char *dir, const char *name)
{
    /* One buffer serves every call, so a result has to be used up before the next readText(). */
    static char text[kSummaryMax];
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    text[0] = '\0';
    FILE *file = fopen(path, "r");
    if (file == NULL)
        return text;
    const size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = '\0';
    return text;
}

/* How many monitors hid_enumerate lists, and whether one has this path and serial. */
static int listed(const char *path, const wchar_t *serial, int *found)
{
    /* Counts every monitor with these IDs, matching or not. `found` is cleared on each call, so a
       polling loop sees the latest listing only. */
    int count = 0;
    *found = 0;
    struct hid_device_info *list = hid_enumerate(0xC257, 0x330B);
    for (struct hid_device_info *info = list; info != NULL; info = info->next) {
        ++count;
        if (strcmp(info->path, path) == 0 && info->serial_number != NULL &&
            wcscmp(info->serial_number, serial) == 0)
            *found = 1;
    }
    hid_free_enumeration(list);
    return count;
}

/* The identity query on a handle; returns 1 when the reply carries this serial. */
static int answersAs(hid_device *dev, const char *serial)
{
    unsigned char reply[kReportSize];
    /* The bytes are compared only after a good status, since a failed query may leave `reply`
       unset. Just the length of `serial` is compared, not what follows it in the reply. */
    return queryIdentity(dev, reply) == 0 && memcmp(reply + 8, serial, strlen(serial)) == 0;
}

/* VMON_COUNT=3, VMON_2_DENY=1, VMON_3_APPEAR_MS=300: monitor 1 is opened by serial, monitor 2
 * refuses, monitor 3 turns up late and is opened by path. Each one's dump tells its own story. */
static int multiMode(const char *dumpDir)
{
    /* These have to go before the first hid_* call. That call makes the preload write monitors.txt
       and the starting dumps, and removing them later would delete the new files. */
    const char *const stale[] = {"1/summary.txt", "2/summary.txt", "3/summary.txt", "monitors.txt"};
    for (size_t i = 0; i < sizeof stale / sizeof stale[0]; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", dumpDir, stale[i]);
        remove(path);
    }

    int found = 0;
    /* Taken before the first hid_* call, from which the delay of monitor 3 is counted. The delay
       therefore cannot end earlier than kAppearMs after `start`, which the lower bound checked
       further down relies on. */
    const double start = nowMs();
    const int count = listed("vmon:1", L"VM2612160001", &found);
    const double listedAt = nowMs();
    check(found, "monitor 1 listed as vmon:1 with serial VM2612160001");
    listed("vmon:2", L"VM2612160002", &found);
    check(found, "monitor 2 listed as vmon:2 with serial VM2612160002 although it refuses");
    /* If the listing took 300 ms or longer, monitor 3 may rightly be in it, so the count is judged
       only on a quick enough run. */
    if (listedAt - start < kAppearMs)
        check(count == 2, "monitor 3 not listed before VMON_3_APPEAR_MS");

    char monitorDir[4096];
    snprintf(monitorDir, sizeof monitorDir, "%s/2", dumpDir);
    const char *summary = readText(monitorDir, "summary.txt");
    check(strstr(summary, "requests=0\n") != NULL && strstr(summary, "opens=0\n") != NULL &&
              strstr(summary, "reports=0\n") != NULL,
          "a dump for monitor 2 before anything was opened");
    check(strstr(readText(dumpDir, "monitors.txt"),
                 "monitor=2 path=vmon:2 serial=VM2612160002\n") != NULL,
          "monitors.txt names monitor 2");

    /* Cleared so that a value left by an earlier call cannot pass for the result of this open. */
    errno = 0;
    check(hid_open_path("vmon:2") == NULL, "VMON_2_DENY=1 refuses the open");
    check(errno == EACCES, "errno is EACCES after the refused open");
    /* hid_error(NULL) speaks of the last call made without a handle, so it is read before the next
       failing open replaces the text. */
    const wchar_t *error = hid_error(NULL);
    check(error != NULL && wcsstr(error, L"Permission denied") != NULL &&
              wcsstr(error, L"'vmon:2'") != NULL,
          "hid_error(NULL) names the path and says Permission denied");
    errno = 0;
    check(hid_open_path("vmon:9") == NULL && errno == ENOENT, "an unknown path fails with ENOENT");

    hid_device *first = hid_open(0xC257, 0x330B, L"VM2612160001");
    check(first != NULL, "monitor 1 opened by its serial");
    if (first != NULL) {
        check(answersAs(first, "VM2612160001"), "monitor 1 answers with its own serial");
        hid_close(first);
    }

    int late = 0;
    /* Polls every 50 ms and gives up after 30 s, so a monitor that never appears fails the check
       below instead of hanging the test. */
    while (!late && nowMs() - start < kAppearDeadlineMs) {
        listed("vmon:3", L"VM2612160003", &late);
        if (!late)
            nanosleep(&(struct timespec){0, kPollMs * 1000000L}, NULL);
    }
    check(late, "monitor 3 listed after its delay");
    check(nowMs() - start >= kAppearMs, "monitor 3 not listed before its delay");
    hid_device *third = hid_open_path("vmon:3");
    check(third != NULL, "monitor 3 opened by path");
    if (third != NULL) {
        check(answersAs(third, "VM2612160003"), "monitor 3 answers with its own serial");
        hid_close(third);
    }

    /* Monitors 1 and 3 were each opened once and sent one query, which fits a single report. The
       refused open of monitor 2 gave no handle to close, so its starting dump still stands, with
       zeros. */
    for (int k = 1; k <= 3; ++k) {
        snprintf(monitorDir, sizeof monitorDir, "%s/%d", dumpDir, k);
        summary = readText(monitorDir, "summary.txt");
        const int opened = k != 2;
        char what[128];
        snprintf(what, sizeof what, "dump of monitor %d: %s", k,
                 opened ? "one identity query, one open" : "no byte, no open");
        check(strstr(summary, opened ? "requests=1\n" : "requests=0\n") != NULL &&
                  strstr(summary, opened ? "opens=1\n" : "opens=0\n") != NULL &&
                  strstr(summary, opened ? "reports=1\n" : "reports=0\n") != NULL,
              what);
    }
    return failures != 0;
}

enum { kFrameSize = 1152, kCrcPolynomial = 0x07 };

/* Highest bit first, starting from 0 and with no final inversion. For the single byte 0x01, seven
   shifts give 0x80, and the eighth pushes the top bit out and leaves 0x07. */
static unsigned char crc8(const unsigned char *data, size_t length)
{
    unsigned char crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? (unsigned char)((crc << 1) ^ kCrcPolynomial)
                               : (unsigned char)(crc << 1);
    }
    return crc;
}

/* One 1152-byte frame in 18 reports, then its reply; returns the status, or -1. */
static int sendFrame(hid_device *dev, const unsigned char frame[kFrameSize])
{
    /* Offsets run 0, 64, ... 1088, which makes 18 reports. The reply is read only after the last
       one, as the frame is answered as a whole. */
    for (int offset = 0; offset < kFrameSize; offset += kReportSize) {
        unsigned char report[kReportSize + 1];
        report[0] = 0;
        memcpy(report + 1, frame + offset, kReportSize);
        if (hid_write(dev, report, sizeof report) != (int)sizeof report)
            return -1;
    }
    unsigned char reply[kReportSize];
    if (hid_read_timeout(dev, reply, kReportSize, kReplyTimeoutMs) != kReportSize)
        return -1;
    return reply[1];
}

/* The smallest whole update of the application package: an empty payload, so a start frame
 * announcing 0 bytes (the size field holds minus 128) and the end frame. 1 when all was accepted.
 */
static int updateApp(hid_device *dev)
{
    static unsigned char frame[kFrameSize];
    memset(frame, 0, sizeof frame);
    frame[0] = 0xAC;
    frame[1] = 1;
    frame[2] = 1;
    /* Bytes 15 to 18 are the size field, highest byte first: 0xFFFFFF80 is -128 in two's
       complement. */
    frame[15] = 0xFF;
    frame[16] = 0xFF;
    frame[17] = 0xFF;
    frame[18] = 0x80;
    /* The checksum covers the first 1151 bytes and goes into the last, so it has to be computed
       after all other bytes are set. */
    frame[kFrameSize - 1] = crc8(frame, kFrameSize - 1);
    if (sendFrame(dev, frame) != 0)
        return 0;
    /* The buffer is used for both frames, so the size field and the checksum of the start frame
       have to be wiped first. */
    memset(frame, 0, sizeof frame);
    frame[0] = 0xAC;
    frame[1] = 4;
    frame[kFrameSize - 1] = crc8(frame, kFrameSize - 1);
    return sendFrame(dev, frame) == 0;
}

/* VMON_COUNT=2 VMON_RESTART_MS=300 VMON_RESTART_FIRMWARE=2.3.6 VMON_RESTART_AFTER=app
 * VMON_1_RESTART_PATH=vmon:5 VMON_2_RESTART_MS=never: after an update monitor 1 comes back as
 * vmon:5 with its serial and 2.3.6, monitor 2 never comes back. */
static int restartMode(const char *dumpDir)
{
    /* Both handles are opened before either update, so each is still open when its monitor
       restarts. */
    hid_device *first = hid_open_path("vmon:1");
    hid_device *second = hid_open_path("vmon:2");
    check(first != NULL && second != NULL, "both monitors opened (is the preload in effect?)");
    if (first == NULL || second == NULL)
        return 1;
    check(updateApp(first), "monitor 1 accepted the update");
    check(updateApp(second), "monitor 2 accepted the update");
    const double updatedAt = nowMs();
    unsigned char reply[kReportSize];
    check(queryIdentity(first, reply) == -1, "monitor 1's handle is dead after its restart");
    check(queryIdentity(second, reply) == -1, "monitor 2's handle is dead after its restart");
    int found = 0;
    const int count = listed("vmon:5", L"VM2612160001", &found);
    /* Judged only when the listing was quick enough; after 300 ms monitor 1 may rightly be back. */
    if (nowMs() - updatedAt < kRestartMs)
        check(count == 0, "neither monitor listed while they restart");
    hid_close(first);
    hid_close(second);

    /* Skipped when the listing above already found monitor 1 on a slow run. */
    while (!found && nowMs() - updatedAt < kAppearDeadlineMs) {
        nanosleep(&(struct timespec){0, kPollMs * 1000000L}, NULL);
        listed("vmon:5", L"VM2612160001", &found);
    }
    check(found, "monitor 1 back as vmon:5 with its serial");
    check(nowMs() - updatedAt >= kRestartMs, "monitor 1 not back before VMON_RESTART_MS");
    int secondBack = 0;
    /* The count of 1 also rules out monitor 2 under some other path. listed() sets secondBack
       before the right side of the && reads it. */
    check(listed("vmon:2", L"VM2612160002", &secondBack) == 1 && !secondBack,
          "monitor 2 stays away with VMON_2_RESTART_MS=never");
    hid_device *again = hid_open_path("vmon:5");
    check(again != NULL, "monitor 1 opened under its new path");
    if (again != NULL) {
        check(queryIdentity(again, reply) == 0 && reply[42] == 2 && reply[41] == 3 &&
                  reply[40] == 6,
              "monitor 1 reports firmware 2.3.6 after its restart");
        /* This close writes the dump again, now including the restart and the query made after it,
           which the next check reads. */
        hid_close(again);
    }

    char monitorDir[4096];
    snprintf(monitorDir, sizeof monitorDir, "%s/1", dumpDir);
    /* Matched as one block, so the order counts too: the failed query on the dead handle must
       leave no line between the end frame and the return. */
    check(strstr(readText(monitorDir, "summary.txt"),
                 "request=end seq=0 bin=0 status=0\nrestart=gone\nrestart=back fw=2.3.6\n"
                 "request=identity seq=-1 bin=-1 status=0\n") != NULL,
          "monitor 1's summary tells of its restart between the requests");
    snprintf(monitorDir, sizeof monitorDir, "%s/2", dumpDir);
    const char *summary = readText(monitorDir, "summary.txt");
    check(strstr(summary, "restart=gone\n") != NULL && strstr(summary, "restart=back") == NULL,
          "monitor 2's summary tells it went and never came back");
    return failures != 0;
}

/* Exits with 0 when every check passed, 1 when one failed and 2 for wrong arguments. The model is
   read with base 0, so 0x12 and 18 are the same. */
int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "identity") == 0)
        return identityMode((unsigned)strtoul(argv[2], NULL, 0), argv[3], argv[4]);
    if (argc == 2 && strcmp(argv[1], "absent") == 0)
        return absentMode();
    if (argc == 2 && strcmp(argv[1], "refuse") == 0)
        return refuseMode();
    if (argc == 3 && strcmp(argv[1], "multi") == 0)
        return multiMode(argv[2]);
    if (argc == 3 && strcmp(argv[1], "restart") == 0)
        return restartMode(argv[2]);
    fprintf(stderr,
            "usage: %s identity <model> <serial> <dump dir> | absent | refuse | multi <dump dir> | "
            "restart <dump dir>\n",
            argv[0]);
    return 2;
}
