#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// A file the user asked for, written whole or not at all: the bytes go to a private file beside
// the path and take its place only once every write and the close have succeeded. A path that is
// a symbolic link, a device, a FIFO or a folder is refused rather than followed or replaced. The
// file is private (0600), as the history it comes from.
class SafeFileWriter
{
    Q_DECLARE_TR_FUNCTIONS(SafeFileWriter)

public:
    enum class Outcome {
        Written,
        Refused, // the path cannot be made a regular file of ours: nothing was written
        IoError, // a write, the flush or the close failed: the path is left as it was
    };

    struct Result
    {
        Outcome outcome = Outcome::Written;
        QString reason; // what failed, for the user; empty when written
        bool ok() const { return outcome == Outcome::Written; }
    };

    static Result write(const QString &path, const QByteArray &bytes);
};
