#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of a program to its end, as the whole-program tests see it: its exit code and what it
// printed, byte for byte and as text.
struct ProgramRun
{
    int code = -1; // -1: it did not start, did not end in time, or crashed
    QByteArray outBytes;
    QByteArray errBytes;
    QString out; // as UTF-8
    QString err;

    // Runs `program` in `env` (in `folder` when one is given, with `input` on its standard input)
    // and waits up to timeoutMs for its end; one that does not end is killed.
    static ProgramRun of(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &env, int timeoutMs,
                         const QString &folder = QString(), const QByteArray &input = QByteArray())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        if (!folder.isEmpty())
            process.setWorkingDirectory(folder);
        process.start(program, arguments);
        if (!process.waitForStarted()) {
            ProgramRun failed;
            failed.err = process.errorString();
            return failed;
        }
        process.write(input);
        process.closeWriteChannel();
        return finish(process, timeoutMs);
    }

    // The end of a process already started.
    static ProgramRun finish(QProcess &process, int timeoutMs)
    {
        ProgramRun run;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            run.err = QStringLiteral("did not end within %1 ms").arg(timeoutMs);
            return run;
        }
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.outBytes = process.readAllStandardOutput();
        run.errBytes = process.readAllStandardError();
        run.out = QString::fromUtf8(run.outBytes);
        run.err = QString::fromUtf8(run.errBytes);
        return run;
    }

    QString all() const { return out + err; }

    // For a failure message: Qt Test cuts a long one, so the code and standard error come first.
    QString why() const
    {
        constexpr int kOutputTail = 800;
        return QStringLiteral("exit %1; stderr: %2; stdout ends: %3")
            .arg(code)
            .arg(err, out.right(kOutputTail));
    }

    // The JSON Lines events of that kind ("result", "history-kept", ...) on standard output;
    // every line when `kind` is empty. None at all when a line is not a JSON object: the caller,
    // which expects events, sees that output was broken.
    QList<QJsonObject> events(const QString &kind = QString()) const
    {
        return eventsIn(outBytes, kind);
    }
    // The same, of output read from a process as it ran.
    static QList<QJsonObject> eventsIn(const QByteArray &output, const QString &kind = QString())
    {
        QList<QJsonObject> found;
        for (const QByteArray &line : output.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                return {};
            const QJsonObject event = document.object();
            if (kind.isEmpty() || event.value(QLatin1String("event")).toString() == kind)
                found << event;
        }
        return found;
    }
};
