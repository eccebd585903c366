#pragma once

#include "update/updatereport.h"
#include "update/updateresult.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QVector>

class QTextStream;

// How `update` tells what happens: bars redrawn in place on a terminal, plain lines without
// control characters on a pipe, or JSON Lines (one object per event) for scripts.
class ProgressPrinter
{
    Q_DECLARE_TR_FUNCTIONS(ProgressPrinter)

public:
    enum class Mode { Terminal, Lines, Json };

    // At most this often per monitor a progress event goes out; the start and the end of a
    // package always do.
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kLineStepPercent = 10;
    static constexpr int kBarWidth = 30;

    ProgressPrinter(Mode mode, QTextStream &out, QTextStream &err);

    // Terminal when stdout is one, unless JSON was asked for.
    static Mode modeFor(bool json);

    void identity(const QString &serial, const QString &path, const DeviceInfo &info);
    void progress(const QString &serial, int binType, int state, qint64 bytes, qint64 total);
    // The outcome of one monitor; its `code` is shown as the exit code it stands for.
    void result(const QString &serial, const QString &path, const UpdateReport &report);
    // A message for the person at the bench; on stderr, so JSON on stdout stays parseable.
    void note(const QString &text);

private:
    struct Row
    {
        QString serial;
        int binType = 0;
        int state = 0;
        qint64 bytes = 0;
        qint64 total = 0;
        int lastStepPercent = -1;
        QElapsedTimer lastEmit;
        QElapsedTimer writing; // since the first data frame
        qint64 writingFromBytes = 0;
    };

    Row &row(const QString &serial, int binType);
    void redraw(bool force);
    void clearBars();
    QString barLine(const Row &row) const;

    Mode m_mode;
    QTextStream &m_out;
    QTextStream &m_err;
    QVector<Row> m_rows;
    int m_barsDrawn = 0;
    QElapsedTimer m_lastRedraw;
};
