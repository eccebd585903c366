#pragma once

#include "history/historyentry.h"
#include "update/updatereport.h"
#include "update/updateresult.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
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

    // One monitor as the lines and the events name it.
    struct Monitor
    {
        QString name;   // in text lines: its serial, else its path
        QString serial; // "" when unknown
        QString path;
    };

    // At most this often per monitor a progress event goes out; the start and the end of a
    // package always do.
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kLineStepPercent = 10;
    static constexpr int kBarWidth = 30;
    static constexpr int kMinBarWidth = 10; // narrower than this, the bar is left out
    static constexpr int kDefaultColumns = 80;

    ProgressPrinter(Mode mode, QTextStream &out, QTextStream &err);

    // Terminal when stdout is one, unless JSON was asked for.
    static Mode modeFor(bool json);
    // The build's version, which the read after a restart is judged against.
    void setBuildVersion(const QString &version) { m_buildVersion = version; }
    // The terminal's width; 0 (the default) asks the terminal before every redraw.
    void setColumns(int columns) { m_columns = columns; }

    void identity(const Monitor &monitor, const DeviceInfo &info);
    void progress(const Monitor &monitor, int binType, int state, qint64 bytes, qint64 total);
    // The outcome of one monitor: its row as the session recorded it (the read after the
    // restart included, when there was one); its `code` is shown as the exit code it stands for.
    void result(const Monitor &monitor, const HistoryEntry &row);
    // `update --loop`: a monitor that came back after its update was read, not updated. One that
    // did not come back is a failure only when `notBackFails` (the read was asked for).
    void verification(const Monitor &monitor, HistoryEntry::Verification verification,
                      const QString &firmwareAfter, const QString &buildVersion,
                      bool notBackFails = true);
    // The line a person reads for the read after the restart; empty for None.
    static QString verificationText(HistoryEntry::Verification verification,
                                    const QString &firmwareAfter, const QString &buildVersion);
    // A message for the person at the bench; on stderr, so JSON on stdout stays parseable.
    void note(const QString &text);
    // A message a script needs as well: the text on stderr and, with JSON, an event of this kind
    // carrying `fields` and the text as `message`.
    void event(const QString &kind, const QJsonObject &fields, const QString &text);

    // Columns a text takes on a terminal (East Asian wide characters take two).
    static int displayWidth(const QString &text);
    // The text cut to at most `columns` columns.
    static QString fitted(const QString &text, int columns);

private:
    struct Row
    {
        QString name;
        int binType = 0;
        int state = 0;
        qint64 bytes = 0;
        qint64 total = 0;
        bool failed = false;
        int lastStepPercent = -1;
        QElapsedTimer lastEmit;
        QElapsedTimer writing; // since the first data frame
        qint64 writingFromBytes = 0;
    };

    Row &row(const QString &name, int binType);
    int columns() const;
    bool writable() const;
    void print(const QString &line);
    void printJson(const QJsonObject &event);
    void redraw(bool force);
    void clearBars();
    QString barLine(const Row &row, int columns) const;

    Mode m_mode;
    QTextStream &m_out;
    QTextStream &m_err;
    QVector<Row> m_rows;
    QVector<int> m_drawnWidths; // the bars on screen, for clearing them
    int m_columns = 0;
    QElapsedTimer m_lastRedraw;
    QString m_buildVersion;
};
