/*
 * Fills the build configuration either from an INI file or from ready-made fields, and derives the
 * model name and window title from the hardware type. Both ways set the members once, in the
 * constructor.
 */
#include "config.h"

#include "base/singleton.h"
#include "config/devfilter.h"

#include <QSettings>
#include <QVariant>

namespace {

// A failed parse and an out-of-range value both come back as 0, which is what the build wants.
int parseInt(const QVariant &value, int base)
{
    // Goes through the string because QVariant::toInt takes no base.
    return value.toString().toInt(nullptr, base);
}

} // namespace

Config::Config(QObject *parent) : Config(QString::fromLatin1(kPath), parent) {}

// A missing key leaves an empty string, false or 0. m_minFrom is not read here and stays empty, so
// no lowest firmware applies.
Config::Config(const QString &path, QObject *parent) : QObject(parent)
{
    const QSettings settings(path, QSettings::IniFormat);
    m_updateApp = settings.value(QStringLiteral("updateapp")).toBool();
    m_updateLang = settings.value(QStringLiteral("updatelang")).toBool();
    m_version = settings.value(QStringLiteral("version")).toString();
    m_language = settings.value(QStringLiteral("language")).toString();
    // Hexadecimal, unlike hwlimit below: "0400" gives 0x0400, which is kCelvaneHwType.
    m_hwType = parseInt(settings.value(QStringLiteral("hwtype")), 16);
    m_guideImage = settings.value(QStringLiteral("guideimage")).toString();
    m_hwLimit = parseInt(settings.value(QStringLiteral("hwlimit")), 10);
}

Config::Config(const Fields &fields, QObject *parent)
    : QObject(parent), m_updateApp(fields.updateApp), m_updateLang(fields.updateLang),
      m_version(fields.version), m_language(fields.language), m_hwType(fields.hwType),
      m_guideImage(fields.guideImage), m_hwLimit(fields.hwLimit), m_minFrom(fields.minFrom)
{
}

Config *Config::instance()
{
    return Singleton<Config>::instance();
}

QString Config::modelName() const
{
    return DevFilter::modelName(m_hwType);
}

QString Config::appTitle() const
{
    return m_hwType == kCelvaneHwType ? tr("Celvane Updater") : tr("Vantor Updater");
}
