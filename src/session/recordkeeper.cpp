/*
 * Keeps the record settings that a face's sessions share and moves rows on their two steps: into
 * the history file through UpdateHistory, then to the server through HistoryOutbox, which exists
 * only when a server is set. pushPending() starts a push and returns, while finish() and
 * pushAndWait() also wait for it. What the user should hear goes out through notice(), with
 * members that remember what was already said.
 */
#include "recordkeeper.h"

#include "history/server/historyoutbox.h"
#include "history/server/historyserver.h"
#include "history/server/historyserversettings.h"
#include "history/updatehistory.h"
#include "update/exitcode.h"

#include <limits>

// The null history makes the other constructor create one that the keeper owns.
RecordKeeper::RecordKeeper(const Config &config, const QString &source, const Options &options,
                           QObject *parent)
    : RecordKeeper(config, source, nullptr, options, parent)
{
}

// With options.push false the server stays empty, so no outbox is built below. m_station and
// m_operatorId copy the configured values, which must therefore stay declared before them.
RecordKeeper::RecordKeeper(const Config &config, const QString &source, UpdateHistory *history,
                           const Options &options, QObject *parent)
    : QObject(parent), m_config(config), m_source(source),
      m_server(options.push ? HistoryServerSettings::server(options.server).value : QString()),
      m_passwordWarning(options.push ? HistoryServerSettings::passwordWarning(
                                           HistoryServerSettings::server(options.server))
                                     : QString()),
      m_configuredStation(HistoryServerSettings::station(options.station).value),
      m_configuredOperatorId(HistoryServerSettings::operatorId(options.operatorId).value),
      m_station(m_configuredStation), m_operatorId(m_configuredOperatorId),
      m_operatorRequired(HistoryServerSettings::requireOperator()), m_history(history)
{
    // A history passed in is only pointed to; one made here is also held by m_ownHistory, which
    // deletes it.
    if (!m_history) {
        m_ownHistory = options.historyPath.isEmpty()
                           ? std::make_unique<UpdateHistory>()
                           : std::make_unique<UpdateHistory>(options.historyPath);
        m_history = m_ownHistory.get();
    }
    if (m_server.isEmpty())
        return;
    m_outbox = std::make_unique<HistoryOutbox>(m_history, m_server);
    // Allowing the override is not enough for a warning: m_insecure is set only when this server
    // address really depends on it.
    if (HistoryServerSettings::allowInsecure(options.allowInsecure)) {
        m_outbox->setAllowInsecure(true);
        m_insecure = HistoryServer(m_server, true).usesInsecureOverride();
    }
    connect(m_outbox.get(), &HistoryOutbox::finished, this,
            [this](const HistoryOutbox::Outcome &outcome) {
                // The server's failure text goes ahead of a local error when both are there.
                onPushEnded(outcome.ok(),
                            outcome.failure.failed() ? outcome.failure.text : outcome.localError);
            });
}

// Defined here because the unique_ptr members need the complete UpdateHistory and HistoryOutbox to
// delete them.
RecordKeeper::~RecordKeeper() = default;

void RecordKeeper::setStation(const QString &station)
{
    m_station = station.isEmpty() ? m_configuredStation : station;
}

void RecordKeeper::setOperatorId(const QString &operatorId)
{
    m_operatorId = operatorId.isEmpty() ? m_configuredOperatorId : operatorId;
}

bool RecordKeeper::recentRows(QList<HistoryEntry> *rows, int limit, QString *error) const
{
    return m_history->read(rows, QString(), limit, error);
}

void RecordKeeper::pushPending()
{
    noteInsecure();
    if (m_outbox)
        m_outbox->pushPending();
}

bool RecordKeeper::hasPendingWrites() const
{
    return m_history->hasPendingWrites();
}

void RecordKeeper::finish()
{
    if (m_finished)
        return;
    // Set before the waits, so a slot that calls finish() again from a notice below returns at
    // once.
    m_finished = true;
    // A row is usually on disk a moment after its update ends; say why only when it is not.
    if (m_history->hasPendingWrites() && !m_history->settle(UpdateHistory::kQuietWaitMs)) {
        // The quiet wait is over by now, and this announces the longer one. The division drops any
        // part of a second.
        emit notice(QStringLiteral("history-waiting"), QString(),
                    waitingText(UpdateHistory::kExitWaitMs / 1000));
        QString why;
        if (!m_history->flush(UpdateHistory::kExitWaitMs, &why))
            emit notice(QStringLiteral("not-recorded"), why, notRecordedText(why));
    }
    if (!m_outbox)
        return;
    noteInsecure();
    // Every pending row, this run's and those an earlier run kept, in one bounded attempt.
    m_outbox->pushPending();
    // A push that outlasts this wait is reported as kept; if it fails later, m_keptNoted holds
    // back a second notice.
    if (!m_outbox->wait(HistoryOutbox::kAttemptWaitMs))
        onPushEnded(false, HistoryOutbox::noAnswerText());
}

RecordKeeper::PushOutcome RecordKeeper::pushAndWait()
{
    // Without a server this goes back as it is: nothing pushed, nothing kept, exit code 0.
    PushOutcome result;
    if (!m_outbox)
        return result;
    // A later finish() then returns at once, so it skips its wait for the file as well as its
    // push.
    m_finished = true;
    noteInsecure();
    m_outbox->pushPending();
    // The limit is almost 25 days in milliseconds, so in practice the outbox's own end decides
    // when this returns.
    m_outbox->wait(std::numeric_limits<int>::max());
    const HistoryOutbox::Outcome &outcome = m_outbox->outcome();
    result.pushed = outcome.pushed;
    result.kept = outcome.kept;
    // A server failure decides the text and exit code; a local error counts only without one.
    if (outcome.failure.failed()) {
        result.why = outcome.failure.text;
        result.exitCode = outcome.failure.exitCode();
    } else if (!outcome.localError.isEmpty()) {
        result.why = outcome.localError;
        result.exitCode = ExitCode::kHistoryUnreadable;
    }
    return result;
}

void RecordKeeper::noteInsecure()
{
    if (!m_passwordWarning.isEmpty()) {
        const QString text = m_passwordWarning;
        // Cleared before the emission, so a slot that starts another push does not bring the
        // warning again.
        m_passwordWarning.clear();
        emit notice(QStringLiteral("history-password"), QString(), text);
    }
    if (!m_insecure)
        return;
    m_insecure = false;
    const QString text = HistoryServer::insecureOverrideText();
    emit notice(QStringLiteral("history-insecure"), QString(), text);
}

void RecordKeeper::onPushEnded(bool ok, const QString &why)
{
    // Once per face: the rows stay in the outbox whatever the server says.
    if (ok || m_keptNoted)
        return;
    m_keptNoted = true;
    emit notice(QStringLiteral("history-kept"), why, keptForLaterText(why));
}

// Static like the three texts below, so code without a keeper can use the same wording.
QString RecordKeeper::notRecordedText(const QString &reason)
{
    return tr("This update is not being recorded in the update history: %1").arg(reason);
}

QString RecordKeeper::movedAsideText(const QString &keptAs)
{
    return tr("The update history file could not be used; it was kept as %1 and a new history "
              "was started.")
        .arg(keptAs);
}

QString RecordKeeper::waitingText(int seconds)
{
    return tr("The update history is locked by another program; waiting up to %1 seconds to "
              "record the update...")
        .arg(seconds);
}

QString RecordKeeper::keptForLaterText(const QString &why)
{
    return tr("The history server did not take the update's record (%1); it is kept here and sent "
              "later.")
        .arg(why);
}
