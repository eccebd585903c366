#pragma once

#include <QObject>
#include <QString>

template <typename T>
class Singleton;

// The build configuration, read once from the bundle. Read-only after construction, so any thread
// may call the accessors without locking.
class Config : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kPath = ":/config.ini";
    static constexpr int kCelvaneHwType = 0x0400;

    // The same fields from elsewhere: a release file's manifest.
    struct Fields
    {
        bool updateApp = false;
        bool updateLang = false;
        QString version;
        QString language;
        int hwType = 0;
        int hwLimit = 0;
        QString guideImage;
        QString minFrom; // empty: any firmware may be updated
    };

    explicit Config(QObject *parent = nullptr);
    // Reads another file with the same rules; tests feed fixtures through it.
    Config(const QString &path, QObject *parent);
    Config(const Fields &fields, QObject *parent);

    static Config *instance();

    bool updateApp() const { return m_updateApp; }
    bool updateLang() const { return m_updateLang; }
    QString version() const { return m_version; }
    QString language() const { return m_language; }
    int hwType() const { return m_hwType; }
    QString guideImage() const { return m_guideImage; }
    int hwLimit() const { return m_hwLimit; }
    // The lowest firmware a release may update from; empty for the build's own packages.
    QString minFrom() const { return m_minFrom; }

    QString modelName() const;
    QString appTitle() const;
    bool updateAppAndLang() const { return m_updateApp && m_updateLang; }
    bool updateAppOnly() const { return m_updateApp && !m_updateLang; }

private:
    friend class Singleton<Config>;
    static Config *create() { return new Config(nullptr); }

    bool m_updateApp = false;
    bool m_updateLang = false;
    QString m_version;
    QString m_language;
    int m_hwType = 0;
    QString m_guideImage;
    int m_hwLimit = 0;
    QString m_minFrom;
};
