#pragma once

#include "device/deviceinfo.h"
#include "history/historyentry.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QVector>

// Where one monitor of the bench stands. The row keeps its last state after the monitor is
// unplugged; `attached` says whether it is still there.
enum class BenchState {
    Waiting,  // attached, fits the build, not started since it was plugged in
    Unfit,    // this build does not fit it (the verdict says why)
    NoAnswer, // it did not answer the identity question
    Updating,
    Done,
    Failed,
    InUse,   // another updater process holds it
    Denied,  // this user may not open it
    Current, // it already runs the build's version: not flashed unless overridden
    Newer,   // it runs a newer version than the build's: refused unless overridden
};

// One monitor seen since the bench window opened; a plain value the window edits and hands back.
struct BenchRow
{
    QByteArray path;
    QString serial; // enumeration's, until the monitor answered
    bool identityRead = false;
    DeviceInfo info;
    QString verdict; // as `list` prints it; the Verdict column shows it translated
    BenchState state = BenchState::Waiting;
    int code = 0;             // the outcome of a Failed row (an UpdateResult)
    int failedPackage = -1;   // where a failed update stopped: the package's binType
    int failedFrame = -1;     // and the frame (0: its start frame)
    QString reason;           // the whole reason, for the details
    QString buildTarget;      // what the build is for, when it does not fit this monitor
    int binType = -1;         // the package being sent while Updating; -1 before the first
    bool erasing = false;     // the package is being erased
    int percent = 0;          // of the package being sent
    qint64 durationMs = -1;   // of the last finished update
    QString holder;           // who holds an InUse monitor
    bool attached = true;     // still listed
    bool updated = false;     // updated since it was plugged in
    bool autoPending = false; // to be started by the automatic mode as soon as it can be
    // After a successful update: read again once it restarts, not flashed until readUntilMs (the
    // controller's clock) has passed.
    bool restarting = false; // its session waits for it to come back
    qint64 readUntilMs = -1;
    QString firmwareAfter;
    HistoryEntry::Verification verification = HistoryEntry::Verification::None;
    bool flashAnyway = false; // the version policy overridden for this row
    QString uid;              // the history row of its last update; empty before one
    // The bench asks for each unit's label: nothing is sent to it while it waits for one that
    // matches its USB serial (`serial`). `label` is the last one scanned for it.
    bool awaitingScan = false;
    QString label;
    qint64 seenAtMs = -1; // when this unit was plugged in (the controller's clock)
};

// The bench's table: one row per monitor path, in the order they were first seen.
class BenchTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        Path,
        Serial,
        Model,
        HwRevision,
        Firmware,
        FirmwareAfter,
        Verdict,
        State,
        Time,
        ColumnCount
    };
    // The percent of the package being sent (State column of an Updating row), -1 otherwise.
    static constexpr int ProgressRole = Qt::UserRole + 1;
    // The row's BenchState as an int, in every column.
    static constexpr int StateRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // -1 when no row has that path.
    int rowOf(const QByteArray &path) const;
    const BenchRow &row(int index) const { return m_rows.at(index); }
    // Appends and returns the new row's index.
    int append(const BenchRow &row);
    void setRow(int index, const BenchRow &row);
    // Removes the rows of monitors no longer attached, not updating and not restarting; returns
    // how many went.
    int removeUnplugged();
    void removeAt(int index);

    // What the State column says about a row: what happened, where, and the next step.
    static QString stateText(const BenchRow &row);
    // The State column's line, the whole reason and the fix, for the details panel.
    static QString detailsText(const BenchRow &row);
    // Which rows are in which state, for the status line (waiting: attached only; a monitor
    // already current counts in none).
    struct Counts
    {
        int waiting = 0;
        int updating = 0;
        int updated = 0;
        int failed = 0;
    };
    Counts counts() const;

private:
    static QString headerToolTip(int section);

    QVector<BenchRow> m_rows;
};
