/*
 * Owns one configuration and one package set and builds devices and sessions over them. Both get
 * the configuration by reference and the packages through a callback returning the rig's own set,
 * so they share what was loaded once. A session made with a history also gets a record keeper,
 * which the rig stores. Starting a session opens the monitor first and goes on only if that
 * succeeded.
 */
#include "updaterig.h"

#include "fixtures.h"

#include "config/config.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "update/packageset.h"
#include "update/updatepackage.h"
#include "update/vantordevice.h"

#include <QStringList>

UpdateRig::UpdateRig(const QString &configPath, const QString &appPath, const QString &langPath)
    : m_config(std::make_unique<Config>(configPath, nullptr)),
      m_packages(std::make_unique<PackageSet>(*m_config, appPath, langPath))
{
}

UpdateRig::~UpdateRig() = default;

std::unique_ptr<UpdateRig> UpdateRig::fromContent(const QByteArray &configLines,
                                                  const QByteArray &appFile,
                                                  const QByteArray &langFile)
{
    auto files = std::make_unique<fixtures::Files>();
    auto rig = std::make_unique<UpdateRig>(files->config(configLines),
                                           files->write(QStringLiteral("app.bin"), appFile),
                                           files->write(QStringLiteral("lang.bin"), langFile));
    // Declared first in the class, m_files is destroyed last, after the packages and configuration
    // made from its paths.
    rig->m_files = std::move(files);
    return rig;
}

bool UpdateRig::isValid() const
{
    return m_packages->isValid();
}

QString UpdateRig::problem() const
{
    // Stays empty when neither package gives a reason; when both do, the application's comes
    // first, then "; " and the language's.
    QStringList reasons;
    if (!m_packages->reason(kAppBinType).isEmpty())
        reasons << QStringLiteral("application package: ") + m_packages->reason(kAppBinType);
    if (!m_packages->reason(kLangBinType).isEmpty())
        reasons << QStringLiteral("language package: ") + m_packages->reason(kLangBinType);
    return reasons.join(QStringLiteral("; "));
}

std::unique_ptr<VantorDevice> UpdateRig::makeDevice() const
{
    const PackageSet *packages = m_packages.get();
    return std::make_unique<VantorDevice>(*m_config, [packages] { return packages; });
}

std::unique_ptr<UpdateSession> UpdateRig::makeSession(UpdateHistory *history) const
{
    // The cast picks the keeper overload; a bare nullptr would fit both and not compile.
    if (!history)
        return makeSession(static_cast<RecordKeeper *>(nullptr));
    // Each keeper sits behind its own pointer, so growing the vector leaves the addresses given to
    // earlier sessions valid.
    m_keepers.push_back(std::make_unique<RecordKeeper>(
        *m_config, QLatin1String(RecordKeeper::kSourceCommandLine), history));
    return makeSession(m_keepers.back().get());
}

std::unique_ptr<UpdateSession> UpdateRig::makeSession(RecordKeeper *keeper) const
{
    const PackageSet *packages = m_packages.get();
    return std::make_unique<UpdateSession>(
        *m_config, [packages] { return packages; }, keeper);
}

bool UpdateRig::start(UpdateSession &session)
{
    const UpdateResult opened = session.open();
    if (opened != ResultOk) {
        qWarning("no monitor opened: outcome %d", int(opened));
        return false;
    }
    session.start();
    return true;
}
