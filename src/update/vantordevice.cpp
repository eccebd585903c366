#include "vantordevice.h"

#include "config/config.h"
#include "device/hidlink.h"
#include "device/protocol.h"
#include "device/updateframe.h"
#include "update/packageset.h"
#include "update/updateresult.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace protocol;

namespace {

constexpr int kAnyModel = 0xF0;    // model bytes from here on pass for every hardware type
constexpr int kFirstRevision = 64; // '@': revision bytes count from here

} // namespace

VantorDevice::VantorDevice(QObject *parent) : VantorDevice(nullptr, nullptr, parent) {}

VantorDevice::VantorDevice(const Config *config, PackageSource packages, QObject *parent)
    : QObject(parent), m_link(new HidLink), m_workerThread(new QThread(this)), m_config(config),
      m_packages(std::move(packages))
{
    qRegisterMetaType<DeviceInfo>();
    moveToThread(m_workerThread);
    m_workerThread->start(QThread::InheritPriority);
}

VantorDevice::~VantorDevice()
{
    delete m_link;
    m_link = nullptr;
    m_workerThread->quit();
    m_workerThread->wait();
}

bool VantorDevice::connectDevice()
{
    m_link->open();
    return m_link->isOpen();
}

const Config &VantorDevice::config() const
{
    return m_config ? *m_config : *Config::instance();
}

const PackageSet &VantorDevice::packages() const
{
    return m_packages ? *m_packages() : *PackageSet::instance();
}

void VantorDevice::startUpdate()
{
    const Config &cfg = config();
    int result = ResultOk;
    if (cfg.updateApp())
        result = installPackage(kAppBinType);

    if (result == ResultOk) {
        if (cfg.updateAppOnly())
            waitMs(kAppOnlyPauseMs);
        else if (cfg.updateAppAndLang())
            waitMs(kBetweenPackagesPauseMs);
        if (cfg.updateLang())
            result = installPackage(kLangBinType);
    }

    m_link->close();
    emit updateEnd(result);
}

void VantorDevice::waitMs(int ms)
{
    QTimer timer;
    QEventLoop loop;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the monitor needs the whole pause.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

int VantorDevice::installPackage(int binType)
{
    if (!queryDeviceInfo())
        return ResultNoDevice;

    const Config &cfg = config();
    int result;
    const int model = m_devInfo.model;
    const int revision = int(m_devInfo.hwRevision) - kFirstRevision;
    if ((cfg.hwType() >> 8) != model && model < kAnyModel)
        result = ResultModelMismatch;
    else if (revision >= 0 && revision < cfg.hwLimit())
        result = ResultHardwareRefused;
    else
        result = streamPackage(binType);

    sendEndFrame();
    return result;
}

int VantorDevice::streamPackage(int binType)
{
    // A shared copy: the arrays stay alive and unchanged for the whole transfer.
    const UpdatePackage package = packages().package(binType);
    const int total = package.payloadSize;
    const auto *payload = reinterpret_cast<const std::uint8_t *>(package.payload.constData());
    // An empty package (none loaded) still needs a header for its start frame.
    std::uint8_t emptyHeader[kHeaderSize] = {};
    const auto *header = package.header.size() >= kHeaderSize
                             ? reinterpret_cast<const std::uint8_t *>(package.header.constData())
                             : emptyHeader;

    std::uint8_t frame[kFrameSize];
    std::uint8_t reply[kReplySize] = {}; // a short report leaves no stack bytes behind
    UpdateFrame::prepare(frame, binType);

    int sent = 0;
    for (std::uint16_t sequence = 1;; ++sequence) {
        if (sequence == 1) {
            UpdateFrame::setStart(frame, sequence, header, total);
            emit updateProgress(binType, ProgressErasing, 0, total);
        } else {
            const int remaining = total - sent;
            if (remaining <= 0) {
                emit updateProgress(binType, ProgressDone, sent, total);
                return ResultOk;
            }
            const int length = std::min(remaining, kFrameContentSize);
            UpdateFrame::setData(frame, sequence, payload + sent, length);
            sent += length;
            emit updateProgress(binType, ProgressWriting, sent, total);
        }

        if (m_link->write(frame, kFrameSize, kWriteTimeoutMs) < 0)
            return ResultLinkFailure;
        if (m_link->read(reply, kReplySize, kDataReplyTimeoutMs) < 0)
            return ResultLinkFailure;
        if (!UpdateFrame::accepted(reply))
            return ResultDeviceRefused;
    }
}

bool VantorDevice::queryDeviceInfo()
{
    std::uint8_t request[kIdentityRequestSize];
    std::uint8_t reply[kReplySize] = {}; // a short report leaves no stack bytes behind
    buildIdentityRequest(request);
    if (m_link->write(request, kIdentityRequestSize, kWriteTimeoutMs) < 0)
        return false;
    if (m_link->read(reply, kReplySize, kIdentityReplyTimeoutMs) < 0)
        return false;
    if (!parseIdentityReply(reply, &m_devInfo))
        return false;
    emit devInfoChange(m_devInfo);
    return true;
}

void VantorDevice::sendEndFrame()
{
    std::uint8_t frame[kFrameSize];
    std::uint8_t reply[kReplySize];
    UpdateFrame::buildEnd(frame);
    if (m_link->write(frame, kFrameSize, kWriteTimeoutMs) < 0)
        return;
    m_link->read(reply, kReplySize, kEndReplyTimeoutMs); // the end frame's outcome changes nothing
}
