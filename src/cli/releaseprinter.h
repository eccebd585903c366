#pragma once

#include <QCoreApplication>
#include <QJsonObject>

class Release;
class QTextStream;

// What the command line says of a release file: its manifest, key and verdict, as text or JSON,
// and the exit code a refusal is.
class ReleasePrinter
{
    Q_DECLARE_TR_FUNCTIONS(ReleasePrinter)

public:
    static void text(const Release &release, QTextStream &out);
    static QJsonObject json(const Release &release);
    // The refusal's text for stderr: which check failed and what it was about.
    static QString refusal(const Release &release);
    // ExitCode::kOk, kBadRelease or kUntrustedRelease.
    static int exitCode(const Release &release);
};
