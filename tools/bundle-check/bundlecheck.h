#pragma once

#include <QString>
#include <QStringList>

// Checks a build's configuration and packages and explains every problem in one line each.
class BundleCheck
{
public:
    BundleCheck(const QString &configPath, const QString &appPath, const QString &langPath,
                const QString &resDir);

    QStringList problems() const { return m_problems; }
    // What was checked, problems included, for a person to read.
    QStringList report() const;

private:
    void checkConfig(const QString &configPath, const QString &resDir);
    void checkPackage(const char *what, const QString &path);
    void problem(const QString &text);

    QStringList m_problems;
    QStringList m_lines;
};
