#pragma once

#include "history/historyentry.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

// The bench's history pane: the newest rows of the station's history, one line each, with the
// stored words (outcome, source) shown in the user's language. When the history cannot be read it
// holds a single line saying so instead.
class BenchHistoryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Started, Serial, Outcome, Message, Source, Path, Time, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void setEntries(const QList<HistoryEntry> &entries);
    // Replaces the rows with the one line that says why the history cannot be read.
    void setReadError(const QString &error);
    bool hasReadError() const { return m_failed; }
    const QList<HistoryEntry> &entries() const { return m_entries; }

    // The stored face in the user's language; a word this updater does not know is shown as
    // stored.
    static QString sourceText(const QString &source);
    // The row's message rendered from its outcome and facts in the user's language, whatever
    // language the session that wrote it spoke; the stored text is the tool tip.
    static QString messageText(const HistoryEntry &entry);

private:
    QList<HistoryEntry> m_entries;
    QString m_error;
    bool m_failed = false;
};
