#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class Config;
class PackageSet;
class RecordKeeper;
class UpdateHistory;
class UpdateSession;
class VantorDevice;

namespace fixtures {
class Files;
}

// The configuration and package set a worker reads, and workers and sessions over them: the set-up
// the transfer and worker tests, the fault matrix, the transfer benchmark and the device fuzzer
// share.
// It checks nothing itself; callers check isValid() where they can report a failure.
class UpdateRig
{
public:
    // The configuration and the two package files at these paths.
    UpdateRig(const QString &configPath, const QString &appPath, const QString &langPath);
    ~UpdateRig();
    UpdateRig(const UpdateRig &) = delete;
    UpdateRig &operator=(const UpdateRig &) = delete;

    // The same from contents: the lines under [General] and the two package files, written into a
    // temporary directory that lives as long as the rig.
    static std::unique_ptr<UpdateRig> fromContent(const QByteArray &configLines,
                                                  const QByteArray &appFile,
                                                  const QByteArray &langFile);

    // Whether every package the configuration asks for loaded; problem() says why not.
    bool isValid() const;
    QString problem() const;

    const Config &config() const { return *m_config; }
    const PackageSet &packages() const { return *m_packages; }

    // A worker on its own thread over this configuration and package set. It reads both while it
    // runs, so it must be destroyed before the rig.
    std::unique_ptr<VantorDevice> makeDevice() const;

    // An update session over this configuration and package set, the way every face runs an
    // update; it records in `history` when one is given, through a keeper of the rig's (named
    // "command line", station and operator from the settings). Destroy it before the rig.
    std::unique_ptr<UpdateSession> makeSession(UpdateHistory *history = nullptr) const;
    // The same through this keeper, which must outlive the session.
    std::unique_ptr<UpdateSession> makeSession(RecordKeeper *keeper) const;
    // The keeper of the last session made with a history, which tells its record notices.
    RecordKeeper *lastKeeper() const
    {
        return m_keepers.empty() ? nullptr : m_keepers.back().get();
    }

    // What the window does when its button is pressed: opens the first monitor on this thread,
    // then has the session queue the update. False (with the reason logged) when nothing opened.
    [[nodiscard]] static bool start(UpdateSession &session);

private:
    std::unique_ptr<fixtures::Files> m_files; // only when made from contents
    std::unique_ptr<Config> m_config;
    std::unique_ptr<PackageSet> m_packages;
    // The keepers of the sessions made with a history; they go with the rig.
    mutable std::vector<std::unique_ptr<RecordKeeper>> m_keepers;
};
