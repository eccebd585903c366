#pragma once

#include "device/deviceinfo.h"
#include "update/packageset.h"
#include "update/updatereport.h"

#include <QObject>

#include <atomic>

class Config;
class HidLink;
class QThread;

// The worker: owns the link to the monitor and runs whole updates on a thread of its own.
//
// The update session opens the link with connectDevice() on its own thread and then queues
// startUpdate(); from there the worker alone uses the link and closes it before it reports
// updateEnd, so the hand-over needs no lock.
class VantorDevice : public QObject
{
    Q_OBJECT

public:
    static constexpr int kAppOnlyPauseMs = 3000;
    static constexpr int kBetweenPackagesPauseMs = 200;

    // Reads this configuration and package set, which must outlive the worker. The worker moves
    // to a thread of its own, which an object with a parent cannot do: a parent is refused with a
    // warning.
    VantorDevice(const Config &config, PackageSource packages, QObject *parent = nullptr);
    ~VantorDevice() override;

    bool connectDevice();
    // The monitor at that path (MonitorDiscovery); the command line picks monitors this way.
    bool connectDevice(const QByteArray &path);

    // Thread-safe. The update stops after the reply to the frame on the wire, closes the package
    // with its end frame and ends with ResultStopped; nothing later is sent.
    void requestStop();

    // Whether the monitor's firmware is compared with the build's version before the first frame.
    // Off unless set: the window flashes whatever is attached.
    enum VersionPolicyFlag {
        VersionPolicyOff = 0,
        CompareVersions = 0x1,
        ReinstallCurrent = 0x2, // flash a monitor that already runs the build's version
        AllowOlder = 0x4,       // flash a monitor that runs a newer version than the build's
    };
    // Thread-safe; takes effect at the next startUpdate().
    void setVersionPolicy(int flags) { m_versionPolicy.store(flags, std::memory_order_relaxed); }
    // ResultOk (flash it), ResultCurrent or ResultOlderPackage for this monitor under `flags`;
    // ResultOk whenever the policy is off or the build's version is not of the form V1.2.3.
    static int checkVersion(const Config &config, const DeviceInfo &info, int flags,
                            QString *reason = nullptr);

    // One package: identity, model and revision gates, start and data frames, end frame.
    int installPackage(int binType);
    int streamPackage(int binType);
    bool queryDeviceInfo();
    void sendEndFrame();

    // For tests that watch the link itself; the session and the faces never touch it.
    HidLink *link() const { return m_link; }
    // Where the link is open (empty before an open), and why the last connectDevice() failed:
    // the user may not open the monitor, or it is not there; hidapi's words.
    QByteArray devicePath() const;
    bool openWasDenied() const;
    QString openError() const;
    // The record of the last identity reply. Read it from another thread only after
    // devInfoChange, or while no update runs.
    const DeviceInfo &deviceInfo() const { return m_devInfo; }

    // This build's model and revision gates for a monitor: ResultOk, ResultModelMismatch or
    // ResultHardwareRefused; `reason` gets the values compared when the monitor is refused.
    static int checkGates(const Config &config, const DeviceInfo &info, QString *reason = nullptr);

signals:
    void updateProgress(int binType, int state, int byteWritten, int totalByte);
    void updateEnd(int errorCode);
    // Carries a copy of the record, so the receiver never reads it while the worker rewrites it.
    void devInfoChange(const DeviceInfo &info);
    // After each frame the monitor accepted: its sequence number and the package's payload bytes
    // accepted so far. Only queued receivers: the worker never waits for them.
    void frameAcknowledged(int binType, int frame, qint64 bytes);
    // Once per update, just before updateEnd, with the detail behind its result.
    void updateFinished(const UpdateReport &report);

public slots:
    void startUpdate();

private:
    void waitMs(int ms);
    const PackageSet &packages() const { return *m_packages(); }
    int fail(int code, int binType, int sequence, const QString &reason);
    bool stopRequested() const { return m_stopRequested.load(std::memory_order_relaxed); }

    HidLink *m_link;
    DeviceInfo m_devInfo;
    QThread *m_workerThread;
    const Config &m_config;
    PackageSource m_packages;
    UpdateReport m_report;         // of the update running now; worker thread only
    bool m_versionChecked = false; // in this update; worker thread only
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_versionPolicy{VersionPolicyOff};
};
