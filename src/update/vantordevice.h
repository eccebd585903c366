#pragma once

#include "device/deviceinfo.h"

#include <QObject>

#include <functional>

class Config;
class HidLink;
class PackageSet;
class QThread;

// The worker: owns the link to the monitor and runs whole updates on a thread of its own.
//
// The window opens the link with connectDevice() on its own thread and then queues startUpdate();
// from there the worker alone uses the link and closes it before it reports updateEnd, so the
// hand-over needs no lock.
class VantorDevice : public QObject
{
    Q_OBJECT

public:
    using PackageSource = std::function<const PackageSet *()>;

    // The `state` of updateProgress.
    enum ProgressState : int { ProgressErasing = 0, ProgressWriting = 1, ProgressDone = 2 };

    static constexpr int kAppOnlyPauseMs = 3000;
    static constexpr int kBetweenPackagesPauseMs = 200;

    // Reads the process-wide configuration and package set.
    explicit VantorDevice(QObject *parent = nullptr);
    // Reads the given ones instead; tests run the worker against fixtures through it.
    VantorDevice(const Config *config, PackageSource packages, QObject *parent = nullptr);
    ~VantorDevice() override;

    bool connectDevice();

    // One package: identity, model and revision gates, start and data frames, end frame.
    int installPackage(int binType);
    int streamPackage(int binType);
    bool queryDeviceInfo();
    void sendEndFrame();

    HidLink *link() const { return m_link; }

signals:
    void updateProgress(int binType, int state, int byteWritten, int totalByte);
    void updateEnd(int errorCode);
    // Carries a copy of the record, so the receiver never reads it while the worker rewrites it.
    void devInfoChange(const DeviceInfo &info);

public slots:
    void startUpdate();

private:
    void waitMs(int ms);
    const Config &config() const;
    const PackageSet &packages() const;

    HidLink *m_link;
    DeviceInfo m_devInfo;
    QThread *m_workerThread;
    const Config *m_config = nullptr;
    PackageSource m_packages;
};
