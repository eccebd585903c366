// Any bytes play the monitor's side of one package transfer: the first 64 bytes answer the
// identity query, the rest script the reply to every frame (scriptedhid.cpp). The real
// VantorDevice::installPackage runs over the real HidLink against that script, and the result and
// every frame written are checked against what the script allows.
//
// The expected frames are laid out here from the package files, with the product's offsets and
// CRC: what this checks is which frames go out and in what order, not the byte map, which the
// virtual monitor checks on its own.

#include "device/crc8.h"
#include "device/hidlink.h"
#include "device/protocol.h"
#include "update/updatepackage.h"
#include "update/updateresult.h"
#include "update/vantordevice.h"

#include "packagebuilder.h"
#include "scriptedhid.h"
#include "updaterig.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace protocol;

namespace {

constexpr int kConfiguredModel = 0x12; // hwtype 0x1200
constexpr int kRevisionLimit = 2;
constexpr int kAppMarkerCount = 57;
constexpr int kLangMarkerCount = 7;
// Byte 0 of the identity reply is not read by the updater, so it picks the package here.
constexpr std::array<int, 4> kPayloadSizes = {0, 1, kFrameContentSize, 2500};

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

// Payloads differ between the two packages, so a package sent under the other's type shows.
QByteArray packageFile(int binType, int payloadSize)
{
    const quint64 seed = quint64(2 * payloadSize + binType);
    PackageBuilder builder;
    builder.setCount(binType == kAppBinType ? kAppMarkerCount : kLangMarkerCount);
    builder.setMarker(binType == kAppBinType ? kAppMarker : kLangMarker);
    builder.setSeed(seed);
    builder.setPayload(PackageBuilder::generatePayload(seed, payloadSize));
    return builder.build();
}

std::vector<std::uint8_t> frame(std::uint8_t command, int sequence, int binType)
{
    std::vector<std::uint8_t> bytes(kFrameSize, 0);
    bytes[0] = kFrameMarker;
    bytes[kFrameCommandOffset] = command;
    bytes[kFrameSequenceOffset] = std::uint8_t(sequence & 0xFF);
    bytes[kFrameSequenceOffset + 1] = std::uint8_t(sequence >> 8);
    bytes[kFrameBinTypeOffset] = std::uint8_t(binType);
    return bytes;
}

void seal(std::vector<std::uint8_t> &bytes)
{
    bytes[kFrameCrcOffset] = crc8(bytes.data(), kFrameCrcOffset);
}

// The frames a whole package takes, start frame first; the end frame is separate.
std::vector<std::vector<std::uint8_t>> expectedFrames(const QByteArray &file, int binType)
{
    std::vector<std::vector<std::uint8_t>> frames;
    const QByteArray header = file.left(kHeaderSize);
    const QByteArray payload = file.mid(kHeaderSize);
    const int size = payload.size();
    std::vector<std::uint8_t> start = frame(kCommandStart, 1, binType);
    std::copy(header.begin(), header.end(), start.begin() + kFrameContentOffset);
    const std::uint32_t announced = std::uint32_t(size - kHeaderSize);
    for (int i = 0; i < 4; ++i)
        start[std::size_t(kFrameContentOffset + i)] = std::uint8_t(announced >> (24 - 8 * i));
    seal(start);
    frames.push_back(start);
    for (int sent = 0, sequence = 2; sent < size; sent += kFrameContentSize, ++sequence) {
        std::vector<std::uint8_t> data = frame(kCommandData, sequence, binType);
        const int length = std::min(kFrameContentSize, size - sent);
        std::copy(payload.begin() + sent, payload.begin() + sent + length,
                  data.begin() + kFrameContentOffset);
        seal(data);
        frames.push_back(data);
    }
    return frames;
}

std::vector<std::uint8_t> endFrame()
{
    std::vector<std::uint8_t> bytes = frame(kCommandEnd, 0, 0);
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

// A reply the updater can judge: it arrived and is long enough to carry the status byte.
bool replied(const ScriptedHid::Request &request)
{
    return request.complete && (request.reply == ScriptedHid::Reply::Full ||
                                (request.reply == ScriptedHid::Reply::Short &&
                                 request.replyBytes.size() >= std::size_t(kReplyMinSize)));
}

// One rig per payload size, each with its worker; the input picks one.
struct Rig
{
    std::array<std::unique_ptr<UpdateRig>, kPayloadSizes.size()> rigs;
    std::array<std::unique_ptr<VantorDevice>, kPayloadSizes.size()> devices;
    std::array<std::array<QByteArray, 2>, kPayloadSizes.size()> files; // [size][binType]
    std::vector<DeviceInfo> identities;
};

Rig *rig = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    rig = new Rig;
    for (std::size_t i = 0; i < kPayloadSizes.size(); ++i) {
        rig->files[i] = {packageFile(kAppBinType, kPayloadSizes[i]),
                         packageFile(kLangBinType, kPayloadSizes[i])};
        rig->rigs[i] = UpdateRig::fromContent("hwtype=0x1200\nhwlimit=2\n"
                                              "updateapp=true\nupdatelang=true",
                                              rig->files[i][0], rig->files[i][1]);
        check(rig->rigs[i]->isValid(), "fixture packages rejected");
        rig->devices[i] = rig->rigs[i]->makeDevice();
        QObject::connect(
            rig->devices[i].get(), &VantorDevice::devInfoChange, rig->devices[i].get(),
            [](const DeviceInfo &info) { rig->identities.push_back(info); }, Qt::DirectConnection);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int selector = size > 0 ? data[0] : 0;
    const int binType = selector & 1;
    const std::size_t sizeIndex = std::size_t(selector >> 1) % kPayloadSizes.size();
    VantorDevice *device = rig->devices[sizeIndex].get();
    rig->identities.clear();

    ScriptedHid &hid = ScriptedHid::instance();
    hid.load(data, size);
    check(device->connectDevice(), "connectDevice failed");
    const int result = device->installPackage(binType);
    device->link()->close();

    check(result == ResultOk || result == ResultModelMismatch || result == ResultHardwareRefused ||
              result == ResultLinkFailure || result == ResultDeviceRefused ||
              result == ResultNoDevice,
          "result outside 0, 1, 2, 5, 6, 7");
    for (const std::string &text : hid.misuses())
        fail(text.c_str());
    check(hid.opens() == 1 && hid.closes() == 1, "handle not opened and closed once");

    const auto &requests = hid.requests();
    check(!requests.empty(), "no identity query");
    const ScriptedHid::Request &identity = requests[0];
    std::vector<std::uint8_t> identityRequest(kIdentityRequestSize, 0);
    identityRequest[0] = kIdentityCommand;
    checkWritten(identity, identityRequest, 0);
    checkRead(identity, kIdentityReplyTimeoutMs, 0);

    if (!replied(identity) || identity.seen[kReplyStatusOffset] != kStatusOk) {
        check(result == ResultNoDevice, "failed identity query did not give 7");
        check(requests.size() == 1, "something was sent after a failed identity query");
        check(rig->identities.empty(), "identity reported after a failed query");
        return 0;
    }

    // The record the updater reports is the reply as it saw it.
    const auto &seen = identity.seen;
    check(rig->identities.size() == 1, "identity not reported once");
    const DeviceInfo &info = rig->identities.front();
    check(info.model == seen[kIdentityModelOffset], "model byte");
    check(info.hwRevision == std::int8_t(seen[kIdentityHwRevisionOffset]), "revision byte");
    std::uint32_t fwVersion = 0;
    for (int i = kIdentityFwVersionSize - 1; i >= 0; --i)
        fwVersion = fwVersion << 8 | seen[std::size_t(kIdentityFwVersionOffset + i)];
    check(info.fwVersion == fwVersion, "firmware version");
    int serialLength = 0;
    while (serialLength < kIdentitySerialSize &&
           seen[std::size_t(kIdentitySerialOffset + serialLength)] != 0)
        ++serialLength;
    check(std::memcmp(info.serial, seen.data() + kIdentitySerialOffset,
                      std::size_t(serialLength)) == 0 &&
              info.serial[serialLength] == 0 && info.serial[kIdentitySerialSize] == 0,
          "serial number");

    const int model = seen[kIdentityModelOffset];
    const int revision = int(std::int8_t(seen[kIdentityHwRevisionOffset])) - kFirstRevision;
    int expected = ResultOk;
    std::size_t next = 1;
    if (model != kConfiguredModel && model < kAnyModel) {
        expected = ResultModelMismatch;
    } else if (revision >= 0 && revision < kRevisionLimit) {
        expected = ResultHardwareRefused;
    } else {
        const auto frames = expectedFrames(rig->files[sizeIndex][std::size_t(binType)], binType);
        for (const auto &expectedFrame : frames) {
            check(next < requests.size(), "transfer stopped without a failure", next);
            const ScriptedHid::Request &request = requests[next];
            checkWritten(request, expectedFrame, next);
            checkRead(request, kDataReplyTimeoutMs, next);
            ++next;
            if (!replied(request)) {
                expected = ResultLinkFailure;
                break;
            }
            if (request.seen[kReplyStatusOffset] != kStatusOk) {
                expected = ResultDeviceRefused;
                break;
            }
        }
    }
    check(result == expected, "result differs from what the replies allow");
    // Whatever happened after the identity query, the package is closed with one end frame.
    check(requests.size() == next + 1, "not exactly one request after the last frame", next);
    checkWritten(requests[next], endFrame(), next);
    checkRead(requests[next], kEndReplyTimeoutMs, next);
    return 0;
}
