/*
 * Connects a face of the updater with its local update history and the optional history server.
 * Reads go to either one through readEach(); most administrative calls go through onServer(),
 * which checks that a server is configured and turns its failure into a Failure. A default Failure
 * means success throughout. New rows reach the server through m_outbox, which exists only when a
 * server is set and pushing was asked for. finish() ends a run by letting local writes complete
 * before the push. Warnings found while constructing are held back and emitted by noteInsecure()
 * when the server is first used.
 */
#include "recordkeeper.h"

#include "history/historysignature.h"
#include "history/releasepolicycache.h"
#include "history/report/reportpage.h"
#include "history/server/historyoutbox.h"
#include "history/server/historyserver.h"
#include "history/server/historyserverreleases.h"
#include "history/server/historyserversettings.h"
#include "history/updatehistory.h"
#include "update/exitcode.h"
#include "update/packageset.h"
#include "update/updateresult.h"

#include <QFileInfo>

#include <QUuid>

#include <limits>

// Passes no history, so the other constructor opens one that this object owns.
RecordKeeper::RecordKeeper(const Config &config, const QString &source, const Options &options,
                           QObject *parent)
    : RecordKeeper(config, source, nullptr, options, parent)
{
}

// A history passed in stays the caller's and must outlive this object, as m_history and the outbox
// keep plain pointers to it. The configured station and operator are stored twice, so that the
// setters can return to them.
RecordKeeper::RecordKeeper(const Config &config, const QString &source, UpdateHistory *history,
                           const Options &options, QObject *parent)
    : QObject(parent), m_config(config), m_source(source),
      m_server(HistoryServerSettings::server(options.server).value),
      m_passwordWarning(
          HistoryServerSettings::passwordWarning(HistoryServerSettings::server(options.server))),
      m_configuredStation(HistoryServerSettings::station(options.station).value),
      m_configuredOperatorId(HistoryServerSettings::operatorId(options.operatorId).value),
      m_station(m_configuredStation), m_operatorId(m_configuredOperatorId),
      m_workOrder(options.workOrder.trimmed()),
      m_operatorRequired(HistoryServerSettings::requireOperator()), m_history(history)
{
    // m_ownHistory holds just a history opened here; the rest of the class uses m_history and need
    // not know who owns it.
    if (!m_history) {
        m_ownHistory = options.historyPath.isEmpty()
                           ? std::make_unique<UpdateHistory>()
                           : std::make_unique<UpdateHistory>(options.historyPath);
        m_history = m_ownHistory.get();
    }
    // Each row this station seals is signed with its key, when it has one.
    QString passphrase;
    const QString signingKey = HistoryServerSettings::signingKey(m_server, &passphrase);
    // A shared history may already carry this key, and then it is not loaded again. A key that
    // cannot be used does not stop anything: rows are still written, and the problem is kept for
    // noteInsecure().
    if (!signingKey.isEmpty() && m_history->signature().keyFile() != signingKey) {
        const HistorySignature signature(signingKey, passphrase);
        if (signature.isValid())
            m_history->setSignature(signature);
        else
            // The key's path is as secret as the connection string's sslkey: not said.
            m_signingProblem = tr("This station's signing key cannot be used (%1): its rows go "
                                  "unsigned, and only this station can tell if they are changed.")
                                   .arg(signature.problem());
    }
    // Without a server, m_outbox stays null and m_insecure unset; the methods that need a server
    // stop at needServer() or test m_server themselves.
    if (m_server.isEmpty())
        return;
    m_allowInsecure = HistoryServerSettings::allowInsecure(options.allowInsecure);
    // Set only when the override is allowed and this connection really makes use of it, so that an
    // unneeded override causes no warning.
    m_insecure = m_allowInsecure && HistoryServer(m_server, true).usesInsecureOverride();
    if (!options.push)
        return;
    // A null m_outbox is how pushPending(), finish() and pushAndWait() recognise that nothing is
    // to be sent.
    m_outbox = std::make_unique<HistoryOutbox>(m_history, m_server);
    m_outbox->setAllowInsecure(m_allowInsecure);
    // The server's failure text takes precedence; the local error is passed on when the server
    // reported none.
    connect(m_outbox.get(), &HistoryOutbox::finished, this,
            [this](const HistoryOutbox::Outcome &outcome) {
                onPushEnded(outcome.ok(),
                            outcome.failure.failed() ? outcome.failure.text : outcome.localError);
            });
}

RecordKeeper::~RecordKeeper() = default;

// An empty name restores the configured station rather than clearing it.
void RecordKeeper::setStation(const QString &station)
{
    m_station = station.isEmpty() ? m_configuredStation : station;
}

// Works like setStation(): empty goes back to the configured operator.
void RecordKeeper::setOperatorId(const QString &operatorId)
{
    m_operatorId = operatorId.isEmpty() ? m_configuredOperatorId : operatorId;
}

QString RecordKeeper::historyFile() const
{
    return m_history->filePath();
}

namespace {

// Marks the failure as the server's, so a caller can tell it from a local one, and keeps the exit
// code the server class chose.
RecordKeeper::Failure serverFailure(const HistoryServer::Failure &failure)
{
    RecordKeeper::Failure result;
    result.exitCode = failure.exitCode();
    result.why = failure.text;
    result.server = true;
    return result;
}

// A file written on request that could not be: refused (kCantCreate) or failed (kIoError).
RecordKeeper::Failure writtenFailure(const SafeFileWriter::Result &written)
{
    RecordKeeper::Failure result;
    // A successful write falls through and returns the default Failure.
    if (!written.ok()) {
        result.why = written.reason;
        result.exitCode = written.outcome == SafeFileWriter::Outcome::IoError
                              ? ExitCode::kIoError
                              : ExitCode::kCantCreate;
    }
    return result;
}

// Used when the local history cannot be read; server is left at its default, unlike in
// serverFailure().
RecordKeeper::Failure fileFailure(const QString &why)
{
    RecordKeeper::Failure result;
    result.exitCode = ExitCode::kHistoryUnreadable;
    result.why = why;
    return result;
}

} // namespace

// Asked before a HistoryServer is made from m_server, so that a missing setting is reported as a
// usage error and not as a failed connection.
RecordKeeper::Failure RecordKeeper::needServer() const
{
    Failure result;
    if (m_server.isEmpty()) {
        result.exitCode = ExitCode::kUsage;
        result.why = noServerText();
        result.server = true;
    }
    return result;
}

// Hands over rows one at a time; onRow returns true to go on and false to stop. The two sources
// honour different parts of the filter: station applies to the server alone, forListing to the
// local file alone.
RecordKeeper::Failure RecordKeeper::readEach(const ReadFilter &filter, const EachRow &onRow)
{
    if (!filter.server) {
        UpdateHistory::Filter local;
        local.serial = filter.serial;
        local.uid = filter.uid;
        local.limit = filter.limit;
        local.inWrittenOrder = filter.inWrittenOrder;
        local.forListing = filter.forListing;
        QString error;
        return m_history->readEach(local, onRow, &error) ? Failure() : fileFailure(error);
    }
    const Failure missing = needServer();
    if (missing.failed())
        return missing;
    HistoryServer source(m_server, m_allowInsecure);
    // Warnings come before the first query, so they are also seen when that query fails.
    noteInsecure();
    HistoryServer::Filter remote;
    remote.station = filter.station;
    remote.serial = filter.serial;
    remote.uid = filter.uid;
    remote.limit = filter.limit;
    remote.oldestFirst = filter.inWrittenOrder;
    HistoryServer::Failure failure;
    return source.readEach(remote, onRow, &failure) ? Failure() : serverFailure(failure);
}

// Writes source only on success: the file's path for a local report, the server's description
// otherwise.
RecordKeeper::Failure RecordKeeper::report(const HistoryReport::Period &period,
                                           const QString &station, bool server,
                                           HistoryReport *report, QString *source)
{
    if (!server) {
        const QString file = m_history->filePath();
        QString error;
        if (!HistoryReport::fromFile(file, period, station, report, &error))
            return fileFailure(error);
        *source = file;
        return Failure();
    }
    const Failure missing = needServer();
    if (missing.failed())
        return missing;
    HistoryServer target(m_server, m_allowInsecure);
    noteInsecure();
    HistoryServer::Failure failure;
    if (!HistoryReport::fromServer(target, period, station, report, &failure))
        return serverFailure(failure);
    *source = target.description();
    return Failure();
}

RecordKeeper::Failure RecordKeeper::writeReportPage(const HistoryReport &report,
                                                    const QString &source, const QString &path)
{
    return writtenFailure(ReportPage::write(report, source, path));
}

// Looks up one row by uid, locally or on the server. row is written only when a match is found.
RecordKeeper::Failure RecordKeeper::findRow(const QString &uid, bool server, HistoryEntry *row)
{
    Failure result;
    // Parsing also normalises the text: surrounding blanks and braces go and capitals become lower
    // case, so {123E4567-...} is searched for as 123e4567-... A null UUID is refused like
    // malformed text.
    const QUuid parsed(uid.trimmed());
    if (parsed.isNull()) {
        result.exitCode = ExitCode::kUsage;
        result.why = tr("\"%1\" is not a row's uid (a UUID such as "
                        "123e4567-e89b-12d3-a456-426614174000)")
                         .arg(uid);
        return result;
    }
    ReadFilter filter;
    filter.server = server;
    filter.uid = parsed.toString(QUuid::WithoutBraces);
    filter.limit = 1;
    bool found = false;
    // Copies the first row and stops. found is needed because a read that finds nothing is still a
    // successful read.
    result = readEach(filter, [row, &found](const HistoryEntry &entry) {
        *row = entry;
        found = true;
        return false;
    });
    // A failed read is passed on as it is; kNotFound below is kept for a source that was read and
    // lacks the row.
    if (result.failed() || found)
        return result;
    result.exitCode = ExitCode::kNotFound;
    result.server = server;
    result.why = server ? tr("the history server has no row %1").arg(filter.uid)
                        : tr("this station's history has no row %1").arg(filter.uid);
    return result;
}

bool RecordKeeper::makesServiceRecords()
{
    return ServiceRecord::available();
}

QString RecordKeeper::noServiceRecordsText()
{
    return tr("This build makes no service records: it lacks the QR code library (libqrencode) "
              "or Qt's PDF writer. Make them with the updater on Linux, from this station's or the "
              "server's rows.");
}

RecordKeeper::Failure RecordKeeper::writeServiceRecord(const HistoryEntry &row, const QString &path,
                                                       ServiceRecord::Paper paper)
{
    Failure result;
    // Checked before writing, so a build without the needed libraries answers with an explanation
    // and creates no file.
    if (!makesServiceRecords()) {
        result.exitCode = ExitCode::kUsage;
        result.why = noServiceRecordsText();
        return result;
    }
    return writtenFailure(ServiceRecord::write(row, path, paper));
}

void RecordKeeper::paintServiceRecord(QPainter *painter, QPagedPaintDevice *device,
                                      const HistoryEntry &row)
{
    ServiceRecord::paint(painter, device, row);
}

// Checks the local chain, and with server set also the server's rows, their signatures and their
// agreement with the local file. With server set, chains and breaks end up describing the server's
// rows, which replace the local result. If the server read fails, they still hold the local one.
RecordKeeper::Failure RecordKeeper::verify(bool server, const QString &station,
                                           QList<HistoryChain::Chain> *chains,
                                           QList<HistoryChain::Break> *breaks)
{
    // The station's own file, in the order its rows were written.
    HistoryChain::Checker local;
    ReadFilter everyRow;
    // The checker is fed in written order, here and for the server's rows, since a chain depends
    // on the sequence of its rows.
    everyRow.inWrittenOrder = true;
    Failure failure = readEach(everyRow, [&local](const HistoryEntry &entry) {
        local.add(entry);
        return true;
    });
    // chains and breaks have not been touched yet when the local read fails.
    if (failure.failed())
        return failure;
    *chains = local.chains();
    *breaks = local.breaks();
    if (!server)
        return Failure();

    // The registered certificates, by station; a server without stations yet has none.
    QList<Station> registered;
    // The result is deliberately not checked: with no certificates, rows count as unsigned, and a
    // server that cannot be reached makes the read below fail anyway.
    stations(&registered);
    QHash<QString, QString> certificates;
    for (const Station &each : qAsConst(registered))
        certificates.insert(each.name, each.certificate);

    ReadFilter serverRows;
    serverRows.server = true;
    serverRows.station = station;
    serverRows.inWrittenOrder = true;
    HistoryChain::Checker remote;
    // Signature results are kept apart from the checker: unsignedRows counts per station, and
    // forged lists rows whose signature does not verify.
    QHash<QString, int> unsignedRows;
    QList<HistoryChain::Break> forged;
    failure = readEach(serverRows, [&](const HistoryEntry &entry) {
        remote.add(entry);
        // A row without a hash has nothing a signature could cover, so it counts as neither
        // unsigned nor forged.
        if (entry.rowHash.isEmpty())
            return true;
        // A station without a certificate gives an empty string. Its rows then count as unsigned
        // even when they carry a signature, as there is nothing to check it against.
        const QString certificate = certificates.value(entry.station);
        if (entry.signature.isEmpty() || certificate.isEmpty())
            ++unsignedRows[entry.station];
        // A station that signs its rows signs the read it appends to them too.
        else if (!HistorySignature::verify(certificate, entry.rowHash, entry.signature) ||
                 (!entry.readBackHash.isEmpty() &&
                  !HistorySignature::verify(certificate, entry.readBackHash,
                                            entry.readBackSignature)))
            forged.append({entry.station, entry.uid, HistoryChain::Fault::BadSignature});
        return true;
    });
    if (failure.failed())
        return failure;
    *chains = remote.chains();
    *breaks = remote.breaks() + forged;
    // The checker knows nothing of signatures, so its totals are completed here: a station with 2
    // broken links and 1 forged row ends with 3 breaks.
    for (HistoryChain::Chain &chain : *chains) {
        chain.unsignedRows = unsignedRows.value(chain.station);
        for (const HistoryChain::Break &each : qAsConst(forged))
            if (each.station == chain.station)
                ++chain.breaks;
    }
    // This station's rows on the server must be the ones it wrote: a chain rewritten whole on
    // the server is whole there, and differs from the station's.
    if (station.isEmpty() || station == m_station) {
        // Done only when the server read included this station. With another station's filter,
        // remote would hold none of its rows, and each local row would look missing.
        QStringList lastUids;
        for (const HistoryChain::Chain &chain : qAsConst(*chains))
            if (chain.station == m_station)
                lastUids = chain.lastUids;
        const QList<HistoryChain::Break> differences = HistoryChain::compare(
            m_station, local.rowsOf(m_station), remote.rowsOf(m_station), lastUids);
        *breaks += differences;
        // The differences are added to the chain's own count too, so that it agrees with the
        // breaks listed for the station.
        for (HistoryChain::Chain &chain : *chains)
            if (chain.station == m_station)
                chain.breaks += differences.size();
    }
    return Failure();
}

int RecordKeeper::serverSchemaVersion()
{
    return HistoryServer::kSchemaVersion;
}

// before is handed through to the server's schema set-up, which fills it.
RecordKeeper::Failure RecordKeeper::initServer(int *before)
{
    return onServer([before](HistoryServer &target, HistoryServer::Failure *failed) {
        return target.initSchema(failed, before);
    });
}

// setUp is filled only after the check itself has succeeded. A successful return does not mean
// that the set-up is right: that is what setUp->holds says.
RecordKeeper::Failure RecordKeeper::checkServer(ServerSetUp *setUp)
{
    const Failure missing = needServer();
    if (missing.failed())
        return missing;
    HistoryServer target(m_server, m_allowInsecure);
    noteInsecure();
    HistoryServer::Failure failure;
    HistoryServer::SetUp found;
    if (!target.checkSetUp(&found, &failure))
        return serverFailure(failure);
    setUp->tls = found.tls;
    setUp->socket = found.socket;
    setUp->transport = found.transport;
    setUp->host = found.host;
    setUp->address = found.address;
    setUp->role = found.role;
    setUp->version = found.version;
    setUp->insert = found.insert;
    setUp->update = found.update;
    setUp->remove = found.remove;
    setUp->holds = found.holds();
    return Failure();
}

namespace {

// For requests the server answered but could not carry out as asked, such as a name already in
// use. server is set although the exit code is that of a usage error.
RecordKeeper::Failure usageFailure(const QString &why)
{
    RecordKeeper::Failure result;
    result.exitCode = ExitCode::kUsage;
    result.why = why;
    result.server = true;
    return result;
}

} // namespace

// Runs one call against a connection object that lives only until this returns, so call must not
// keep a reference to it. call returns true on success and fills the failure otherwise.
RecordKeeper::Failure
RecordKeeper::onServer(const std::function<bool(HistoryServer &, HistoryServer::Failure *)> &call)
{
    const Failure missing = needServer();
    if (missing.failed())
        return missing;
    HistoryServer target(m_server, m_allowInsecure);
    noteInsecure();
    HistoryServer::Failure failure;
    return call(target, &failure) ? Failure() : serverFailure(failure);
}

// station is taken by value because the certificate read from the file is stored in it before it
// is sent.
RecordKeeper::Failure RecordKeeper::addStation(Station station, const QString &certificateFile)
{
    QString why;
    // The file is read before the server is contacted, so a bad certificate changes nothing there.
    if (!HistoryServerStations::readCertificate(certificateFile, &station.certificate, &why)) {
        Failure result =
            usageFailure(tr("the certificate %1 cannot be used: %2").arg(certificateFile, why));
        // The fault lies with a local file, so the mark usageFailure() sets is taken back.
        result.server = false;
        return result;
    }
    // There are two levels of result: failure says whether the server could be asked, outcome what
    // it decided. A taken name is a successful call with an outcome other than Done, so both must
    // be looked at.
    HistoryServer::StationOutcome outcome = HistoryServer::StationOutcome::Done;
    const Failure failure = onServer([&](HistoryServer &target, HistoryServer::Failure *failed) {
        return target.addStation(station, &outcome, failed);
    });
    if (failure.failed())
        return failure;
    if (outcome == HistoryServer::StationOutcome::NameTaken)
        return usageFailure(
            tr("a station named %1 is registered already (a retired one keeps its name)")
                .arg(station.name));
    if (outcome == HistoryServer::StationOutcome::NoSuchRole)
        return usageFailure(tr("the history server has no login role %1").arg(station.loginRole));
    return Failure();
}

// Has the same two levels as addStation(). Only NoSuchStation is turned into an error here.
RecordKeeper::Failure RecordKeeper::retireStation(const QString &name)
{
    HistoryServer::StationOutcome outcome = HistoryServer::StationOutcome::Done;
    const Failure failure = onServer([&](HistoryServer &target, HistoryServer::Failure *failed) {
        return target.retireStation(name, &outcome, failed);
    });
    if (failure.failed())
        return failure;
    if (outcome == HistoryServer::StationOutcome::NoSuchStation)
        return usageFailure(tr("no station named %1 is registered and at work").arg(name));
    return Failure();
}

RecordKeeper::Failure RecordKeeper::stations(QList<Station> *stations)
{
    return onServer([stations](HistoryServer &target, HistoryServer::Failure *failed) {
        return target.stations(stations, failed);
    });
}

// Cached policies and releases are kept beside the history file, so a different history path also
// means a different cache.
QString RecordKeeper::policyFolder() const
{
    return QFileInfo(m_history->filePath()).absolutePath();
}

// Tries the server first and falls back to the cached copy. A fresh read has cached and stale at
// their defaults; a fallback sets cached and serverProblem, and stale depends on the copy's age.
// Without a configured server a default result is returned.
RecordKeeper::PolicyRead RecordKeeper::readPolicy()
{
    PolicyRead result;
    if (m_server.isEmpty())
        return result;
    result.maxAgeS = HistoryServerSettings::policyMaxAgeS();
    const ReleasePolicyCache cache(policyFolder());
    HistoryServer server(m_server, m_allowInsecure);
    noteInsecure();
    HistoryServer::Failure failure;
    // A connection string that could not be parsed is not tried at all; its parse error is then
    // the one reported below.
    if (server.isValid() &&
        HistoryServerReleases::read(server, m_station, &result.policy, &failure)) {
        QString why;
        // A copy that cannot be kept only makes the next offline start stricter.
        cache.save(result.policy, &why);
        return result;
    }
    result.serverProblem = server.isValid() ? failure.text : server.parseFailure().text;
    result.cached = true;
    if (!cache.load(&result.policy)) {
        // Never read: this station has not heard of a policy, and behaves as before one.
        result.policy = ReleasePolicy();
        return result;
    }
    // The limit itself still counts as fresh: with maxAgeS at 3600, a copy read 3600 seconds ago
    // is usable and one read 3601 seconds ago is stale.
    result.stale = result.policy.read.secsTo(QDateTime::currentDateTimeUtc()) > result.maxAgeS;
    return result;
}

// Tells whether the policy lets these packages be installed, as ResultOk or ResultNotApproved.
// Without a server, or when the policy is not held, there is nothing to enforce and the answer is
// ResultOk.
int RecordKeeper::releaseVerdict(const PackageSet &packages, QString *why)
{
    if (m_server.isEmpty())
        return ResultOk;
    const PolicyRead read = readPolicy();
    if (!read.policy.held)
        return ResultOk;
    // Tested before the verdict, so an outdated copy approves nothing, not even a release it
    // lists. A stale copy matters only if the policy is held.
    if (read.stale) {
        *why = read.policy.staleText(read.maxAgeS);
        return ResultNotApproved;
    }
    const ReleasePolicy::Verdict verdict =
        read.policy.verdict(packages.origin().releaseSha256, packages.sha256(kAppBinType),
                            packages.sha256(kLangBinType), QDateTime::currentDateTimeUtc(), why);
    return verdict == ReleasePolicy::Verdict::Allowed ? ResultOk : ResultNotApproved;
}

// Finds the approved release for a hardware type and delivers its bytes, from the cache if
// possible. sha256 is set as soon as a release is chosen, so it may be filled even when the fetch
// then fails.
RecordKeeper::Failure RecordKeeper::releaseFromServer(int hwType, QByteArray *file, QString *sha256)
{
    const Failure missing = needServer();
    if (missing.failed())
        return missing;
    const PolicyRead read = readPolicy();
    // Prepared once for the refusals that follow; each adds its reason, and the unreadable policy
    // also changes the exit code.
    Failure refused;
    refused.exitCode = ExitCode::kNotApproved;
    refused.server = true;
    if (read.stale) {
        refused.why = read.policy.staleText(read.maxAgeS);
        return refused;
    }
    // No valid read time means that neither the server nor the cache supplied a policy.
    // readPolicy() does not mark that case as stale, so it needs its own test.
    if (!read.policy.read.isValid()) {
        refused.why =
            tr("the organisation's release policy cannot be read: %1").arg(read.serverProblem);
        refused.exitCode = ExitCode::kServerUnreachable;
        return refused;
    }
    const ReleasePolicy::Entry *chosen =
        read.policy.approvedRelease(hwType, QDateTime::currentDateTimeUtc());
    // The two texts separate a station without a group from a group without an approved release.
    // The type is shown with four hex digits, 26 as 0x001a.
    if (!chosen) {
        refused.why = read.policy.group.isEmpty()
                          ? tr("the organisation approves no release for this station: it has no "
                               "group on the history server")
                          : tr("the organisation approves no release for the group %1 and the "
                               "hardware type 0x%2")
                                .arg(read.policy.group)
                                .arg(hwType, 4, 16, QLatin1Char('0'));
        return refused;
    }
    *sha256 = chosen->sha256;
    // Files are cached by digest, so a release fetched earlier is found again as long as the
    // policy names the same digest, even if the policy itself came from the cache.
    const ReleasePolicyCache cache(policyFolder());
    if (cache.loadRelease(chosen->sha256, file))
        return Failure();
    HistoryServer server(m_server, m_allowInsecure);
    HistoryServer::Failure failure;
    if (!HistoryServerReleases::fetch(server, chosen->sha256, file, &failure))
        return serverFailure(failure);
    // The reason is dropped on purpose: the caller already has the file, and a failed save costs
    // another fetch next time.
    QString why;
    cache.saveRelease(chosen->sha256, *file, &why);
    return Failure();
}

// already is handed through to the publish call, which reports by it.
RecordKeeper::Failure RecordKeeper::publishRelease(const ReleasePolicy::Entry &release,
                                                   const QByteArray &file, bool *already)
{
    return onServer([&](HistoryServer &server, HistoryServer::Failure *failure) {
        return HistoryServerReleases::publish(server, release, file, already, failure);
    });
}

// Asks the server directly and, unlike readPolicy(), does not fall back to a cached copy.
RecordKeeper::Failure RecordKeeper::listReleases(ReleasePolicy *policy)
{
    return onServer([&](HistoryServer &server, HistoryServer::Failure *failure) {
        return HistoryServerReleases::read(server, m_station, policy, failure);
    });
}

// Turns the release the user named into exactly one digest, then applies the decision to that
// digest. The list and the decision are two separate server calls. count is passed on for Withdraw
// only, so its value means nothing after the other decisions.
RecordKeeper::Failure RecordKeeper::decideRelease(const ReleaseDecision &decision, QString *sha256,
                                                  int *count)
{
    ReleasePolicy policy;
    Failure listed = listReleases(&policy);
    if (listed.failed())
        return listed;
    const QList<const ReleasePolicy::Entry *> named = policy.named(decision.release);
    Failure usage;
    usage.exitCode = ExitCode::kUsage;
    if (named.isEmpty()) {
        usage.why = tr("no release %1 is published on the history server (history release "
                       "publish FILE)")
                        .arg(decision.release);
        return usage;
    }
    // Several releases can share a name, so nothing is decided on a guess; the message lists their
    // digests for the user to choose from.
    if (named.size() > 1) {
        QStringList digests;
        for (const ReleasePolicy::Entry *each : named)
            digests << each->sha256;
        usage.why = tr("several releases are published as %1: name one by its digest: %2")
                        .arg(decision.release, digests.join(QLatin1String(", ")));
        return usage;
    }
    *sha256 = named.first()->sha256;
    // From here on the digest alone identifies the release, whatever name was typed.
    const QString chosen = *sha256;
    return onServer([&](HistoryServer &server, HistoryServer::Failure *failure) {
        switch (decision.decision) {
        case Decision::Approve:
            return HistoryServerReleases::approve(server, chosen, decision.group, decision.from,
                                                  failure);
        case Decision::Withdraw:
            return HistoryServerReleases::withdraw(server, chosen, decision.group, count, failure);
        case Decision::HaltRule:
            return HistoryServerReleases::setHaltRule(server, chosen, decision.abovePercent,
                                                      decision.afterAttempts, failure);
        case Decision::Resume:
            return HistoryServerReleases::resume(server, chosen, failure);
        }
        // Reached only when the decision is none of the four above.
        return false;
    });
}

bool RecordKeeper::recentRows(QList<HistoryEntry> *rows, int limit, QString *error) const
{
    return m_history->read(rows, QString(), limit, error);
}

// Starts a push and does not wait for it. Pending warnings are emitted even when there is no
// outbox.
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

// A notice has three parts: a fixed identifier, the bare detail, and the translated sentence for
// the user.
void RecordKeeper::tellNotRecorded(const QString &reason)
{
    emit notice(QStringLiteral("not-recorded"), reason, notRecordedText(reason));
}

void RecordKeeper::tellMovedAside(const QString &keptAs)
{
    emit notice(QStringLiteral("history-moved-aside"), keptAs, movedAsideText(keptAs));
}

// Ends a run: first local writes, then one push. The order matters, because a row still waiting to
// be written locally is not yet there for the outbox to send.
void RecordKeeper::finish()
{
    if (m_finished)
        return;
    // Set before the waiting starts, so a second call returns at once, even one made from a slot
    // during a notice.
    m_finished = true;
    // A row is usually on disk a moment after its update ends; say why only when it is not.
    if (m_history->hasPendingWrites() && !m_history->settle(UpdateHistory::kQuietWaitMs)) {
        // Emitted only after the quiet wait has run out. The limit is given in milliseconds and
        // shown in whole seconds.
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
    // An attempt that ends in time reports through the finished signal. Only a timeout has to be
    // reported here, and the rows stay for a later push.
    if (!m_outbox->wait(HistoryOutbox::kAttemptWaitMs))
        onPushEnded(false, HistoryOutbox::noAnswerText());
}

// Pushes on request and waits for the result. Without an outbox it returns a default outcome at
// once.
RecordKeeper::PushOutcome RecordKeeper::pushAndWait()
{
    PushOutcome result;
    if (!m_outbox)
        return result;
    // The push finish() would make is made here, so a later finish() does nothing.
    m_finished = true;
    noteInsecure();
    m_outbox->pushPending();
    // In effect no time limit: the largest int is 2147483647 milliseconds, nearly 25 days.
    m_outbox->wait(std::numeric_limits<int>::max());
    const HistoryOutbox::Outcome &outcome = m_outbox->outcome();
    result.pushed = outcome.pushed;
    result.kept = outcome.kept;
    // A server failure is reported ahead of a local error. pushed and kept are filled in either
    // case, since some rows may have gone through before the failure.
    if (outcome.failure.failed()) {
        result.why = outcome.failure.text;
        result.exitCode = outcome.failure.exitCode();
    } else if (!outcome.localError.isEmpty()) {
        result.why = outcome.localError;
        result.exitCode = ExitCode::kHistoryUnreadable;
    }
    return result;
}

// Emits each stored warning at most once. They wait until the server is used because no receiver
// can be connected while the constructor runs.
void RecordKeeper::noteInsecure()
{
    if (!m_passwordWarning.isEmpty()) {
        // Copied and cleared before the signal goes out, so a slot that calls back into this
        // object does not trigger the same notice again.
        const QString text = m_passwordWarning;
        m_passwordWarning.clear();
        emit notice(QStringLiteral("history-password"), QString(), text);
    }
    if (!m_signingProblem.isEmpty()) {
        const QString text = m_signingProblem;
        m_signingProblem.clear();
        emit notice(QStringLiteral("history-unsigned"), QString(), text);
    }
    if (!m_insecure)
        return;
    // Cleared for the same reason; m_allowInsecure keeps its value and still applies to later
    // connections.
    m_insecure = false;
    const QString text = HistoryServer::insecureOverrideText();
    emit notice(QStringLiteral("history-insecure"), QString(), text);
}

// Called by the outbox's finished signal and by finish() on a timeout. m_keptNoted keeps the two
// from both telling the user.
void RecordKeeper::onPushEnded(bool ok, const QString &why)
{
    // Once per face: the rows stay in the outbox whatever the server says.
    if (ok || m_keptNoted)
        return;
    m_keptNoted = true;
    emit notice(QStringLiteral("history-kept"), why, keptForLaterText(why));
}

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

QString RecordKeeper::noServerText()
{
    return tr("No history server is configured: give --history-server URI, set "
              "VANTOR_HISTORY_SERVER, or the setting history/server.");
}

// why may be the server's message, a local error or the text for a missing answer, whichever
// onPushEnded() was given.
QString RecordKeeper::keptForLaterText(const QString &why)
{
    return tr("The history server did not take the update's record (%1); it is kept here and sent "
              "later.")
        .arg(why);
}
