/* Talks to "the monitor" through the system's own hidapi. Run with the shim preloaded it must find
 * the virtual monitor; without the preload there is no device and every mode fails. */
#include <hidapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kReportSize = 64, kReplyTimeoutMs = 1000, kSummaryMax = 65536 };

static int failures = 0;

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
    unsigned char report[kReportSize + 1];
    memset(report, 0, sizeof report);
    report[1] = 0x43;
    if (hid_write(dev, report, sizeof report) != (int)sizeof report)
        return -1;
    if (hid_read_timeout(dev, reply, kReportSize, kReplyTimeoutMs) != kReportSize)
        return -1;
    return reply[1];
}

static hid_device *openMonitor(void)
{
    return hid_open(0xC257, 0x330B, NULL);
}

static int identityMode(unsigned model, const char *serial, const char *dumpDir)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/summary.txt", dumpDir);
    remove(path);

    hid_device *dev = openMonitor();
    check(dev != NULL, "hid_open found the monitor (is the preload in effect?)");
    if (dev == NULL)
        return 1;
    unsigned char reply[kReportSize];
    check(queryIdentity(dev, reply) == 0, "identity query answered with status 0");
    check(reply[7] == model, "model byte from VMON_MODEL");
    check(memcmp(reply + 8, serial, strlen(serial)) == 0, "serial from VMON_SERIAL");
    check(reply[42] == 4 && reply[41] == 5 && reply[40] == 6, "firmware 4.5.6 from VMON_FW");
    hid_close(dev);

    static char summary[kSummaryMax];
    FILE *file = fopen(path, "r");
    check(file != NULL, "hid_close wrote summary.txt into VMON_DUMP_DIR");
    if (file == NULL)
        return 1;
    const size_t length = fread(summary, 1, sizeof summary - 1, file);
    fclose(file);
    summary[length] = '\0';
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
    check(queryIdentity(dev, reply) == 0, "request 1 accepted");
    check(queryIdentity(dev, reply) == 1, "request 2 refused as VMON_FAULTS=2:refuse asks");
    check(queryIdentity(dev, reply) == 0, "request 3 accepted");
    hid_close(dev);
    return failures != 0;
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "identity") == 0)
        return identityMode((unsigned)strtoul(argv[2], NULL, 0), argv[3], argv[4]);
    if (argc == 2 && strcmp(argv[1], "absent") == 0)
        return absentMode();
    if (argc == 2 && strcmp(argv[1], "refuse") == 0)
        return refuseMode();
    fprintf(stderr, "usage: %s identity <model> <serial> <dump dir> | absent | refuse\n", argv[0]);
    return 2;
}
