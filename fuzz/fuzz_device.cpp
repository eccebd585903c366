// Any bytes play the monitor's side of one package transfer: the first 64 bytes answer the
// identity query, the rest script the reply to every frame (scriptedhid.cpp). The real
// VantorDevice::installPackage runs over the real HidLink against that script, and the result and
// every frame written are checked against what the script allows.

#include "config/config.h"
#include "device/hidlink.h"
#include "update/packageset.h"
#include "update/vantordevice.h"

#include "scriptedhid.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kReportSize = ScriptedHid::kReportSize;
constexpr int kFrameSize = 1152;
constexpr int kContentOffset = 15;
constexpr int kContentSize = 1136;
constexpr int kHeaderSize = 128;
constexpr int kIdentityTimeoutMs = 8000;
constexpr int kFrameTimeoutMs = 30000;
constexpr int kEndTimeoutMs = 8000;
constexpr int kConfiguredModel = 0x12; // hwtype 0x1200
constexpr int kRevisionLimit = 2;
constexpr int kAnyModel = 0xF0;
constexpr int kFirstRevision = 64;
// Byte 0 of the identity reply is not read by the updater, so it picks the package here.
constexpr std::array<int, 4> kPayloadSizes = {0, 1, kContentSize, 2500};

[[noreturn]] void fail(const char *what, std::size_t request = 0)
{
    std::fprintf(stderr, "fuzz_device: %s (request %zu)\n", what, request);
    std::abort();
}

void check(bool condition, const char *what, std::size_t request = 0)
{
    if (!condition)
        fail(what, request);
}

std::uint8_t crc8(const std::uint8_t *data, std::size_t length)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? std::uint8_t((crc << 1) ^ 0x07) : std::uint8_t(crc << 1);
    }
    return crc;
}

QByteArray packagePayload(int size, int binType)
{
    QByteArray payload(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        payload[i] = char(i * 31 + 7 + 101 * binType);
    return payload;
}

QByteArray packageHeader(int binType)
{
    QByteArray header(kHeaderSize, Qt::Uninitialized);
    for (int i = 0; i < kHeaderSize; ++i)
        header[i] = char(0x40 + i);
    const char signature[] = {char(0xCA), char(0xAB), char(0xBA), char(0xAC)};
    header.replace(0, 4, signature, 4);
    // application: 57 words ending in 0xFEED; language: 7 words ending in 0xBEEF
    const int count = binType == 0 ? 57 : 7;
    header[4] = char(count);
    header[5] = 0;
    header[4 + 2 * count] = char(binType == 0 ? 0xED : 0xEF);
    header[5 + 2 * count] = char(binType == 0 ? 0xFE : 0xBE);
    return header;
}

std::vector<std::uint8_t> frame(int command, int sequence, int binType)
{
    std::vector<std::uint8_t> bytes(kFrameSize, 0);
    bytes[0] = 0xAC;
    bytes[1] = std::uint8_t(command);
    bytes[2] = std::uint8_t(sequence & 0xFF);
    bytes[3] = std::uint8_t(sequence >> 8);
    bytes[4] = std::uint8_t(binType);
    return bytes;
}

void seal(std::vector<std::uint8_t> &bytes)
{
    bytes[kFrameSize - 1] = crc8(bytes.data(), kFrameSize - 1);
}

// The frames a whole package takes, start frame first; the end frame is separate.
std::vector<std::vector<std::uint8_t>> expectedFrames(int size, int binType)
{
    std::vector<std::vector<std::uint8_t>> frames;
    const QByteArray header = packageHeader(binType);
    const QByteArray payload = packagePayload(size, binType);
    std::vector<std::uint8_t> start = frame(1, 1, binType);
    std::copy(header.begin(), header.end(), start.begin() + kContentOffset);
    const std::uint32_t announced = std::uint32_t(size - kHeaderSize);
    for (int i = 0; i < 4; ++i)
        start[kContentOffset + i] = std::uint8_t(announced >> (24 - 8 * i));
    seal(start);
    frames.push_back(start);
    for (int sent = 0, sequence = 2; sent < size; sent += kContentSize, ++sequence) {
        std::vector<std::uint8_t> data = frame(2, sequence, binType);
        const int length = std::min(kContentSize, size - sent);
        std::copy(payload.begin() + sent, payload.begin() + sent + length,
                  data.begin() + kContentOffset);
        seal(data);
        frames.push_back(data);
    }
    return frames;
}

std::vector<std::uint8_t> endFrame()
{
    std::vector<std::uint8_t> bytes = frame(4, 0, 0);
    seal(bytes);
    return bytes;
}

// What went out must be the expected request as far as it went.
void checkWritten(const ScriptedHid::Request &request, const std::vector<std::uint8_t> &expected,
                  std::size_t index)
{
    check(request.bytes.size() <= expected.size() &&
              std::equal(request.bytes.begin(), request.bytes.end(), expected.begin()),
          "request bytes differ from the expected frame", index);
    check(request.complete == (request.bytes.size() == expected.size()),
          "request incomplete without a failed write", index);
}

// A complete request is read exactly once with its time-out; a failed one is never read.
void checkRead(const ScriptedHid::Request &request, int timeoutMs, std::size_t index)
{
    if (!request.complete) {
        check(request.reads == 0, "reply read after a failed write", index);
        return;
    }
    check(request.reads == 1, "reply not read once", index);
    check(request.readTimeoutMs == timeoutMs, "wrong reply time-out", index);
}

bool replied(const ScriptedHid::Request &request)
{
    return request.complete && (request.reply == ScriptedHid::Reply::Full ||
                                request.reply == ScriptedHid::Reply::Short);
}

struct Rig
{
    QTemporaryDir dir;
    Config *config = nullptr;
    std::array<PackageSet *, kPayloadSizes.size()> sets{};
    const PackageSet *current = nullptr;
    VantorDevice *device = nullptr;
    std::vector<DeviceInfo> identities;
};

Rig *rig = nullptr;

QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = rig->dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail("cannot write a fixture file");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    rig = new Rig;
    check(rig->dir.isValid(), "no temporary directory");
    rig->config = new Config(writeFile("config.ini", "[General]\nhwtype=0x1200\nhwlimit=2\n"
                                                     "updateapp=true\nupdatelang=true\n"),
                             nullptr);
    check(rig->config->hwType() >> 8 == kConfiguredModel, "configuration not read");
    for (std::size_t i = 0; i < kPayloadSizes.size(); ++i) {
        const int size = kPayloadSizes[i];
        const QString app = writeFile(QStringLiteral("app-%1.bin").arg(size),
                                      packageHeader(0) + packagePayload(size, 0));
        const QString lang = writeFile(QStringLiteral("lang-%1.bin").arg(size),
                                       packageHeader(1) + packagePayload(size, 1));
        rig->sets[i] = new PackageSet(*rig->config, app, lang);
        check(rig->sets[i]->isValid(), "fixture packages rejected");
    }
    rig->device = new VantorDevice(rig->config, [] { return rig->current; });
    QObject::connect(
        rig->device, &VantorDevice::devInfoChange, rig->device,
        [](const DeviceInfo &info) { rig->identities.push_back(info); }, Qt::DirectConnection);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int selector = size > 0 ? data[0] : 0;
    const int binType = selector & 1;
    const int payloadSize = kPayloadSizes[(selector >> 1) % kPayloadSizes.size()];
    rig->current = rig->sets[(selector >> 1) % kPayloadSizes.size()];
    rig->identities.clear();

    ScriptedHid &hid = ScriptedHid::instance();
    hid.load(data, size);
    check(rig->device->connectDevice(), "connectDevice failed");
    const int result = rig->device->installPackage(binType);
    rig->device->link()->close();

    check(result == 0 || result == 1 || result == 2 || result == 5 || result == 6 || result == 7,
          "result outside 0, 1, 2, 5, 6, 7");
    for (const std::string &text : hid.misuses())
        fail(text.c_str());
    check(hid.opens() == 1 && hid.closes() == 1, "handle not opened and closed once");

    const auto &requests = hid.requests();
    check(!requests.empty(), "no identity query");
    const ScriptedHid::Request &identity = requests[0];
    std::vector<std::uint8_t> identityRequest(kReportSize, 0);
    identityRequest[0] = ScriptedHid::kIdentityCommand;
    checkWritten(identity, identityRequest, 0);
    checkRead(identity, kIdentityTimeoutMs, 0);

    if (!replied(identity) || identity.seen[1] != 0) {
        check(result == 7, "failed identity query did not give 7");
        check(requests.size() == 1, "something was sent after a failed identity query");
        check(rig->identities.empty(), "identity reported after a failed query");
        return 0;
    }

    // The record the updater reports is the reply as it saw it.
    const auto &seen = identity.seen;
    check(rig->identities.size() == 1, "identity not reported once");
    const DeviceInfo &info = rig->identities.front();
    check(info.model == seen[7], "model byte");
    check(info.hwRevision == std::int8_t(seen[20]), "revision byte");
    check(info.fwVersion == (std::uint32_t(seen[40]) | std::uint32_t(seen[41]) << 8 |
                             std::uint32_t(seen[42]) << 16 | std::uint32_t(seen[43]) << 24),
          "firmware version");
    int serialLength = 0;
    while (serialLength < 12 && seen[8 + serialLength] != 0)
        ++serialLength;
    check(std::memcmp(info.serial, seen.data() + 8, std::size_t(serialLength)) == 0 &&
              info.serial[serialLength] == 0 && info.serial[12] == 0,
          "serial number");

    const int model = seen[7];
    const int revision = int(std::int8_t(seen[20])) - kFirstRevision;
    int expected = 0;
    std::size_t next = 1;
    if (model != kConfiguredModel && model < kAnyModel) {
        expected = 1;
    } else if (revision >= 0 && revision < kRevisionLimit) {
        expected = 2;
    } else {
        const auto frames = expectedFrames(payloadSize, binType);
        for (const auto &expectedFrame : frames) {
            check(next < requests.size(), "transfer stopped without a failure", next);
            const ScriptedHid::Request &request = requests[next];
            checkWritten(request, expectedFrame, next);
            checkRead(request, kFrameTimeoutMs, next);
            ++next;
            if (!replied(request)) {
                expected = 5;
                break;
            }
            if (request.seen[1] != 0) {
                expected = 6;
                break;
            }
        }
    }
    check(result == expected, "result differs from what the replies allow");
    // Whatever happened after the identity query, the package is closed with one end frame.
    check(requests.size() == next + 1, "not exactly one request after the last frame", next);
    checkWritten(requests[next], endFrame(), next);
    checkRead(requests[next], kEndTimeoutMs, next);
    return 0;
}
