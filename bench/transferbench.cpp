/*
 * Times whole package transfers against the virtual monitor, once through the session's device on
 * its worker thread and once through the bare loop on the calling thread. Both runs clear the
 * shared monitor, attach it to the shim, send, and let summarize turn the monitor's record into
 * the figures of a Run. Everything except the wall time, the allocation counts and the final
 * result comes from that record. The monitor and the session are reused from run to run, so runs
 * must follow one another and never overlap.
 */
#include "transferbench.h"

#include "bareloop.h"

#include "config/config.h"
#include "session/updatesession.h"
#include "update/packageset.h"
#include "update/vantordevice.h"

#include "hidshim.h"
#include "updaterig.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Far beyond any whole update at 1 ms per report; only a hung run reaches it.
constexpr int kUpdateTimeoutMs = 120000;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

TransferBench::TransferBench(const QString &configPath, const QString &appPath,
                             const QString &langPath)
    : m_rig(std::make_unique<UpdateRig>(configPath, appPath, langPath)),
      m_session(m_rig->makeSession())
{
}

TransferBench::~TransferBench()
{
    // The shim holds a plain pointer to m_monitor, so it is detached before the members go. The
    // session goes before that, so that anything sent during its teardown still meets an attached
    // monitor.
    m_session.reset();
    vmshim::attach(nullptr);
}

bool TransferBench::valid() const
{
    return m_rig->isValid();
}

int TransferBench::pauseMs() const
{
    return m_rig->config().updateAppAndLang() ? VantorDevice::kBetweenPackagesPauseMs : 0;
}

qint64 TransferBench::packageBytes() const
{
    qint64 bytes = 0;
    // Both types are counted, even when the configuration sends only one of them.
    for (int binType : {0, 1}) {
        const UpdatePackage package = m_rig->packages().package(binType);
        bytes += package.header.size() + package.payload.size();
    }
    return bytes;
}

TransferBench::Run TransferBench::runUpdate(int reportIntervalUs, bool progressReceiver,
                                            bool countAllocations)
{
    m_monitor.reset();
    m_monitor.setReportIntervalUs(reportIntervalUs);
    vmshim::attach(&m_monitor);

    VantorDevice *device = m_session->worker();
    QObject receiver; // stands in for the window, on this thread
    // Plain ints are enough: these lambdas belong to an object on this thread, so signals from the
    // worker are queued and run inside loop.exec().
    int lastByteWritten = 0;
    int identities = 0;
    if (progressReceiver) {
        QObject::connect(
            device, &VantorDevice::updateProgress, &receiver,
            [&lastByteWritten](int, int, int byteWritten, int) { lastByteWritten = byteWritten; });
        QObject::connect(device, &VantorDevice::devInfoChange, &receiver,
                         [&identities](const DeviceInfo &) { ++identities; });
    }

    Run run;
    // -1 means that updateEnd has not come. The worker stores the code last, after endedAt and the
    // counts, so a value seen here also makes those two visible.
    std::atomic<int> result{-1};
    Clock::time_point endedAt;
    // Direct, so the moment and the counts are taken on the worker as it reports the end.
    QObject::connect(
        device, &VantorDevice::updateEnd, &receiver,
        [&](int code) {
            endedAt = Clock::now();
            run.allocations = AllocationCounter::counts();
            AllocationCounter::countThisThread(false);
            result = code;
        },
        Qt::DirectConnection);
    QEventLoop loop;
    // Connected after the direct handler, so the result is stored before quit is posted. Being
    // queued, a quit posted before exec() starts is not lost, and progress and identity signals
    // queued earlier arrive first.
    QObject::connect(device, &VantorDevice::updateEnd, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QTimer::singleShot(kUpdateTimeoutMs, &loop, &QEventLoop::quit);

    if (countAllocations) {
        // Counting is switched per thread, so the switch has to run on the worker; blocking makes
        // sure it is on before the update starts.
        QMetaObject::invokeMethod(
            device, [] { AllocationCounter::countThisThread(true); }, Qt::BlockingQueuedConnection);
        AllocationCounter::reset();
    }

    // What the window does when its button is pressed.
    const Clock::time_point startedAt = Clock::now();
    if (!UpdateRig::start(*m_session))
        return run;
    loop.exec();
    if (result.load() == -1)
        return run; // timed out; the worker is still busy and the object cannot be reused safely

    // endedAt was taken on the worker, so the time this thread needs to wake up is not included.
    run.wallMs = msBetween(startedAt, endedAt);
    summarize(run);
    // summarize assigns ok, so further conditions can only be added after it.
    run.ok = run.ok && result.load() == 0;
    // Each configured package must have delivered one identity: 2 for app and language, 1 for a
    // single package.
    if (progressReceiver)
        run.ok = run.ok && identities == (m_rig->config().updateApp() ? 1 : 0) +
                                             (m_rig->config().updateLang() ? 1 : 0);
    return run;
}

TransferBench::Run TransferBench::runBareLoop(int reportIntervalUs, bool countAllocations)
{
    m_monitor.reset();
    m_monitor.setReportIntervalUs(reportIntervalUs);
    vmshim::attach(&m_monitor);

    // Copies of the packages keep the byte arrays referenced below alive.
    std::vector<std::pair<int, UpdatePackage>> held;
    if (m_rig->config().updateApp())
        held.emplace_back(0, m_rig->packages().package(0));
    if (m_rig->config().updateLang())
        held.emplace_back(1, m_rig->packages().package(1));
    std::vector<BareLoop::Package> packages;
    for (const auto &[binType, package] : held)
        packages.push_back(BareLoop::Package{
            binType, reinterpret_cast<const std::uint8_t *>(package.header.constData()),
            reinterpret_cast<const std::uint8_t *>(package.payload.constData()),
            package.payloadSize});

    Run run;
    // Counting starts after both vectors are built, which keeps their allocations out of the
    // figures.
    if (countAllocations) {
        AllocationCounter::reset();
        AllocationCounter::countThisThread(true);
    }
    const Clock::time_point startedAt = Clock::now();
    const bool ok = BareLoop::run(packages);
    run.wallMs = msBetween(startedAt, Clock::now());
    if (countAllocations) {
        run.allocations = AllocationCounter::counts();
        AllocationCounter::countThisThread(false);
    }
    summarize(run);
    run.ok = run.ok && ok;
    return run;
}

void TransferBench::summarize(Run &run) const
{
    // An identity query opens a package and the next end frame closes it. With queries at 10 and
    // 160 ms and ends at 110 and 260 ms, hostMs is 100 + 100 = 200 and pauseMs is 160 - 110 = 50.
    const std::vector<VirtualMonitor::Request> requests = m_monitor.requests();
    double lastEndMs = -1;
    for (size_t i = 0; i < requests.size(); ++i) {
        const VirtualMonitor::Request &request = requests[i];
        if (request.kind == VirtualMonitor::RequestKind::Identity) {
            if (lastEndMs >= 0)
                run.pauseMs = request.atMs - lastEndMs;
            // A query with no end frame after it adds nothing to hostMs.
            for (size_t j = i + 1; j < requests.size(); ++j) {
                if (requests[j].kind == VirtualMonitor::RequestKind::End) {
                    run.hostMs += requests[j].atMs - request.atMs;
                    lastEndMs = requests[j].atMs;
                    break;
                }
            }
        } else {
            ++run.frames;
        }
    }
    run.reportsOut = m_monitor.reportsWritten();
    // Reads that timed out or failed return 0 or less and are not replies.
    for (const VirtualMonitor::ReadCall &read : m_monitor.reads())
        run.repliesIn += read.result > 0 ? 1 : 0;

    bool closed = true;
    if (m_rig->config().updateApp())
        closed = closed && m_monitor.packageClosed(0);
    if (m_rig->config().updateLang())
        closed = closed && m_monitor.packageClosed(1);
    run.ok = closed && m_monitor.violations().empty();
}
