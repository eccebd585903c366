// A planted data race, for ThreadSanitizer to catch: the worker's queued identity (or report)
// reaches a slot with the product's signature on the main thread, and the slot and another thread
// write one unrelated global with nothing ordering them. The suppressions once matched any frame
// naming `DeviceInfo const&` or `UpdateReport const&` and silenced exactly this.
//   tsan_planted_race devinfo|report
// Exits 0 only when TSan let the run end; tests/tsan/expect-race.sh wants TSan's exit code.
#include "device/deviceinfo.h"
#include "fixtures.h"
#include "hidshim.h"
#include "session/updatesession.h"
#include "update/updatereport.h"
#include "update/vantordevice.h"
#include "updaterig.h"
#include "virtualmonitor.h"

#include <QCoreApplication>

#include <thread>

namespace {

int planted = 0; // the unrelated global

constexpr const char *kConfig =
    "hwtype=0x1200\r\nversion=V2.3.6\r\nlanguage=JP\r\nupdateapp=true\r\nupdatelang=true\r\n";

} // namespace

class Receiver : public QObject
{
    Q_OBJECT

public slots:
    void onDevInfoChange(const DeviceInfo &info) { planted += info.model; }
    void onUpdateFinished(const UpdateReport &report) { planted += report.code + 1; }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool report = argc == 2 && qstrcmp(argv[1], "report") == 0;
    if (argc != 2 || (!report && qstrcmp(argv[1], "devinfo") != 0)) {
        qCritical("usage: tsan_planted_race devinfo|report");
        return 2;
    }

    VirtualMonitor monitor;
    monitor.reset();
    vmshim::attach(&monitor);
    const auto rig =
        UpdateRig::fromContent(kConfig, fixtures::package(3000, 57, fixtures::kAppMarker),
                               fixtures::package(1500, 7, fixtures::kLangMarker));
    if (!rig->isValid()) {
        qCritical("%s", qPrintable(rig->problem()));
        return 1;
    }
    std::unique_ptr<UpdateSession> session = rig->makeSession();
    VantorDevice *device = session->worker();
    Receiver receiver;
    if (report)
        QObject::connect(device, &VantorDevice::updateFinished, &receiver,
                         &Receiver::onUpdateFinished);
    else
        QObject::connect(device, &VantorDevice::devInfoChange, &receiver,
                         &Receiver::onDevInfoChange);
    QObject::connect(device, &VantorDevice::updateEnd, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!UpdateRig::start(*session))
        return 1;
    // The other side of the race: a thread of its own, joined only after the slot has run.
    std::thread other([] { planted = 1; });
    app.exec();
    other.join();
    session.reset();
    vmshim::attach(nullptr);
    return 0;
}

#include "plantedrace.moc"
