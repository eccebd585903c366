#pragma once

#include "allocationcounter.h"
#include "virtualmonitor.h"

#include <QString>

#include <memory>

class UpdateRig;
class UpdateSession;
class VantorDevice;

// Whole updates against the virtual monitor: the real VantorDevice on its worker thread, and the
// bare reference loop over the same packages and the same shim.
class TransferBench
{
public:
    struct Run
    {
        bool ok = false;    // result 0, no protocol violation, every package closed
        double wallMs = 0;  // the window's start (connectDevice) until updateEnd
        double hostMs = 0;  // identity query to end frame, summed over the packages
        int frames = 0;     // start, data and end frames
        int reportsOut = 0; // 64-byte reports written
        int repliesIn = 0;  // 64-byte reports read
        double pauseMs = 0; // end frame of one package to the identity query of the next
        AllocationCounter::Counts allocations; // on the sending thread, when counted
    };

    TransferBench(const QString &configPath, const QString &appPath, const QString &langPath);
    ~TransferBench();

    // progressReceiver: updateProgress and devInfoChange are delivered to an object on this
    // thread, as the window receives them; otherwise nothing listens to them.
    Run runUpdate(int reportIntervalUs, bool progressReceiver, bool countAllocations = false);
    Run runBareLoop(int reportIntervalUs, bool countAllocations = false);

    bool valid() const;
    // The pause the worker takes between the packages of this configuration.
    int pauseMs() const;
    // Bytes of both package files as loaded.
    qint64 packageBytes() const;

private:
    void summarize(Run &run) const;

    VirtualMonitor m_monitor;
    std::unique_ptr<UpdateRig> m_rig;
    std::unique_ptr<UpdateSession> m_session;
};
