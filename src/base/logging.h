#pragma once

#include <QLoggingCategory>

// The reasons behind outcomes. Silent by default; QT_LOGGING_RULES="vantor.*=true" (or the command
// line's --verbose) turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcLink)     // vantor.link: opening, enumeration, hidapi's errors
Q_DECLARE_LOGGING_CATEGORY(lcTransfer) // vantor.transfer: frames, replies, gates
Q_DECLARE_LOGGING_CATEGORY(lcWorker)   // vantor.worker: whole updates and their results
Q_DECLARE_LOGGING_CATEGORY(lcPackage)  // vantor.package: why a package file was refused
Q_DECLARE_LOGGING_CATEGORY(lcHistory)  // vantor.history: the update record

// The monitor (its serial, else its path) that the calling thread's vantor.* lines are about while
// this lives: each such line then starts with "[name] ", so that the lines of several monitors
// updated at once can be told apart. Nested subjects restore the outer one.
class LogSubject
{
public:
    explicit LogSubject(const QString &name);
    ~LogSubject();
    LogSubject(const LogSubject &) = delete;
    LogSubject &operator=(const LogSubject &) = delete;

    // Replaces the calling thread's subject until the innermost LogSubject ends (or for good,
    // outside of any).
    static void set(const QString &name);
    static QString current();

private:
    QString m_outer;
};
