/*
 * Carries out the words under `history release`: it checks a word's options, passes the work to a
 * RecordKeeper and prints the outcome as a sentence or as compact JSON. Except for words, the
 * entry points first go through prepare, which yields a keeper with a server or the exit code to
 * leave with. approve, withdraw, haltRule and resume only pick a decision and share decide;
 * publish and list have bodies of their own. A failure reported by the keeper goes to err through
 * failed, and its exit code is handed back, so out then stays empty.
 */
#include "releasecommand.h"

#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "config/config.h"
#include "history/releasepolicy.h"
#include "release/release.h"
#include "session/recordkeeper.h"
#include "update/exitcode.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <memory>

namespace {

using Option = CommandTable::Option;
using Id = CommandTable::Id;

// Hex digits of the digest shown in the text list: 12 of the 64. JSON output and the sentences
// after a decision carry the full digest.
constexpr int kShortDigest = 12;
// An exclusive limit for --above: 99.9 is taken, 100 is refused.
constexpr double kMaxPercent = 100.0;

// Parses the options; kContinue and a keeper with a server, or the exit code.
int prepare(const QStringList &arguments, const Config &config, QTextStream &out, QTextStream &err,
            CommandOptions *options, std::unique_ptr<RecordKeeper> *keeper)
{
    // Parsing comes first, so a command line that parse settles by itself ends here before a
    // keeper is made. Callers compare with kContinue and pass anything else on as the exit code.
    const int parsed = options->parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    *keeper = options->recordKeeper(config, err);
    // By now *keeper is filled whether or not it has a server. Callers go on to use it only after
    // kContinue, which is what lets them call it without asking for the server again.
    if ((*keeper)->hasServer())
        return CommandOptions::kContinue;
    err << RecordKeeper::noServerText() << '\n';
    return ExitCode::kUsage;
}

// Takes a Failure the caller has already tested with failed(). Prints its reason and returns its
// exit code, so that a caller can report and leave in one statement.
int failed(const RecordKeeper::Failure &failure, QTextStream &err)
{
    err << ReleaseCommand::tr("The organisation's release policy cannot be changed or read: %1")
               .arg(failure.why)
        << '\n';
    return failure.exitCode;
}

// Compact form holds the object on one line and the newline ends it, so a script can read one line
// as one result.
void printJson(const QJsonObject &object, QTextStream &out)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

// One decision on one release, said the same way by each word.
int decide(Id id, RecordKeeper::ReleaseDecision decision, const QStringList &arguments,
           const Config &config, QTextStream &out, QTextStream &err)
{
    // `id` selects which options are parsed and checked below, while decision.decision selects the
    // sentence printed at the end. The two have to name the same word, which the four callers see
    // to.
    CommandOptions options(id, 1);
    std::unique_ptr<RecordKeeper> keeper;
    const int ready = prepare(arguments, config, out, err, &options, &keeper);
    if (ready != CommandOptions::kContinue)
        return ready;
    // value(0) gives an empty string instead of failing when the list holds no word.
    decision.release = options.words().value(0);
    // Only these two words read --group. For halt-rule and resume the group stays empty, which the
    // JSON below shows as null.
    if (id == Id::HistoryReleaseApprove || id == Id::HistoryReleaseWithdraw)
        decision.group = options.value(Option::Group);
    // An approval has to name its group. An empty group means "every group" to withdraw further
    // down, so approve refuses it rather than let it through with such a meaning.
    if (id == Id::HistoryReleaseApprove) {
        if (decision.group.isEmpty()) {
            err << ReleaseCommand::tr("approve needs --group GROUP.") << '\n';
            return ExitCode::kUsage;
        }
        // Without --from, decision.from keeps the value it was constructed with; only a time that
        // was given is parsed and can be refused.
        if (options.isSet(Option::From)) {
            // Qt reads an ISO time with Z as UTC and one with neither Z nor an offset as local
            // time, so the same digits can mean different instants on two stations.
            decision.from = QDateTime::fromString(options.value(Option::From), Qt::ISODate);
            if (!decision.from.isValid()) {
                err << ReleaseCommand::tr("--from takes a time such as 2027-01-05T09:00:00Z, "
                                          "not \"%1\".")
                           .arg(options.value(Option::From))
                    << '\n';
                return ExitCode::kUsage;
            }
        }
    }
    // Both numbers are required: an option left out gives an empty string, which does not convert
    // and leaves its flag false.
    if (id == Id::HistoryReleaseHaltRule) {
        bool aboveOk = false;
        bool afterOk = false;
        decision.abovePercent = options.value(Option::Above).toDouble(&aboveOk);
        decision.afterAttempts = options.value(Option::After).toInt(&afterOk);
        // The flags are tested because a failed conversion returns 0, and 0 is a valid --above.
        // For example --above 0 --after 1 passes, while --above 100 or --after 0 is a usage error.
        if (!aboveOk || decision.abovePercent < 0 || decision.abovePercent >= kMaxPercent ||
            !afterOk || decision.afterAttempts < 1) {
            err << ReleaseCommand::tr("halt-rule needs --above PERCENT (0 up to, not including, "
                                      "100) and --after N (1 or more).")
                << '\n';
            return ExitCode::kUsage;
        }
    }
    // Both are filled by decideRelease. The sentences use this sha256 and not the word typed on
    // the command line; count is used only when a release is withdrawn for every group.
    QString sha256;
    int count = 0;
    const RecordKeeper::Failure failure = keeper->decideRelease(decision, &sha256, &count);
    if (failure.failed())
        return failed(failure, err);
    // One object shape serves the four decisions. The group is null for halt-rule, resume and a
    // withdrawal from every group; the halt rule's numbers are not repeated here.
    if (options.json()) {
        printJson(QJsonObject{{"release", sha256},
                              {"group", decision.group.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                 : QJsonValue(decision.group)}},
                  out);
        return ExitCode::kOk;
    }
    // Escaped for the text output only; the JSON above carries the group as it was given and
    // leaves escaping to QJsonDocument.
    const QString group = TextEscape::printable(decision.group);
    switch (decision.decision) {
    case RecordKeeper::Decision::Approve:
        out << ReleaseCommand::tr("Release %1 approved for the group %2.").arg(sha256, group)
            << '\n';
        break;
    case RecordKeeper::Decision::Withdraw:
        // An empty group is the withdrawal from every group, and count then goes in the brackets.
        out << (decision.group.isEmpty()
                    ? ReleaseCommand::tr("Release %1 withdrawn for every group (%2).")
                          .arg(sha256)
                          .arg(count)
                    : ReleaseCommand::tr("Release %1 withdrawn for the group %2.")
                          .arg(sha256, group))
            << '\n';
        break;
    case RecordKeeper::Decision::HaltRule:
        // The last % in the sentence is a plain percent sign after the place marker: --above 5
        // --after 20 reads "once 20 attempts or more fail more often than 5%".
        out << ReleaseCommand::tr("Release %1 halts once %2 attempts or more fail more often "
                                  "than %3%.")
                   .arg(sha256)
                   .arg(decision.afterAttempts)
                   .arg(decision.abovePercent)
            << '\n';
        break;
    case RecordKeeper::Decision::Resume:
        out << ReleaseCommand::tr("Release %1 resumed: its attempts are counted afresh.")
                   .arg(sha256)
            << '\n';
        break;
    }
    return ExitCode::kOk;
}

// Gives the time in UTC, so 10:00 at an offset of +01:00 becomes 09:00:00Z. An invalid time
// becomes an empty string, which list relies on for an approval without a start time.
QString timeText(const QDateTime &at)
{
    return at.isValid() ? at.toUTC().toString(Qt::ISODate) : QString();
}

} // namespace

// Needs neither config nor keeper. Once parse has nothing to settle by itself, the outcome is a
// usage error, because the bare command does no work.
int ReleaseCommand::words(const QStringList &arguments, const Config &, QTextStream &out,
                          QTextStream &err)
{
    CommandOptions options(Id::HistoryRelease);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    err << tr("history release takes a word: publish, approve, withdraw, halt-rule, resume or "
              "list; see %1 --help.")
               .arg(CommandTable::qualifiedName(Id::HistoryRelease))
        << '\n';
    return ExitCode::kUsage;
}

// The options and the server are checked before the file is opened, so a station without a server
// gets the usage error even when the path is wrong as well.
int ReleaseCommand::publish(const QStringList &arguments, const Config &config, QTextStream &out,
                            QTextStream &err)
{
    CommandOptions options(Id::HistoryReleasePublish, 1);
    std::unique_ptr<RecordKeeper> keeper;
    const int ready = prepare(arguments, config, out, err, &options, &keeper);
    if (ready != CommandOptions::kContinue)
        return ready;
    const QString path = options.words().value(0);
    QFile file(path);
    // isFile keeps a directory out, and because it is tested first, open is not tried on one.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        err << tr("The release file %1 cannot be read: %2").arg(path, file.errorString()) << '\n';
        return ExitCode::kBadRelease;
    }
    // The whole file goes into one buffer. The check, the digest and the upload below all use
    // these same bytes, so a file changed on disk meanwhile cannot make them disagree.
    const QByteArray bytes = file.read(QFileInfo(path).size());
    ReleaseManifest manifest;
    ReleasePolicy::Entry release;
    QString why;
    // describe fills the manifest and the key id, or `why` on refusal. The fields copied from the
    // manifest below depend on its success, and a refused file is not handed to the keeper.
    if (!Release::describe(bytes, &manifest, &release.keyId, &why)) {
        err << tr("The release file %1 is refused: %2").arg(path, why) << '\n';
        return ExitCode::kBadRelease;
    }
    // The release is identified by the SHA-256 of the complete file, as 64 lower-case hex digits.
    // appSha256 and langSha256 are separate digests taken from the manifest.
    release.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    release.version = manifest.version;
    release.hwType = manifest.hwType;
    release.appSha256 = manifest.appSha256;
    release.langSha256 = manifest.langSha256;
    // Publishing the same release again is no failure: `already` changes the wording and the JSON
    // flag, but the exit code stays kOk, so a script may repeat the command.
    bool already = false;
    const RecordKeeper::Failure failure = keeper->publishRelease(release, bytes, &already);
    if (failure.failed())
        return failed(failure, err);
    if (options.json())
        printJson(QJsonObject{{"release", release.sha256},
                              {"version", release.version},
                              {"key", release.keyId},
                              {"already", already}},
                  out);
    else
        out << (already ? tr("Release %1 (%2) was published already.")
                        : tr("Release %1 (%2) published; no group is approved for it yet."))
                   .arg(release.sha256, TextEscape::printable(release.version))
            << '\n';
    return ExitCode::kOk;
}

// Only sets the kind of decision; release, group and start time are filled in by decide from the
// arguments.
int ReleaseCommand::approve(const QStringList &arguments, const Config &config, QTextStream &out,
                            QTextStream &err)
{
    RecordKeeper::ReleaseDecision decision;
    decision.decision = RecordKeeper::Decision::Approve;
    return decide(Id::HistoryReleaseApprove, decision, arguments, config, out, err);
}

// Unlike approve, it accepts a missing --group and then withdraws the release for every group.
int ReleaseCommand::withdraw(const QStringList &arguments, const Config &config, QTextStream &out,
                             QTextStream &err)
{
    RecordKeeper::ReleaseDecision decision;
    decision.decision = RecordKeeper::Decision::Withdraw;
    return decide(Id::HistoryReleaseWithdraw, decision, arguments, config, out, err);
}

// The percentage and the number of attempts are read and range-checked in decide, under this id.
int ReleaseCommand::haltRule(const QStringList &arguments, const Config &config, QTextStream &out,
                             QTextStream &err)
{
    RecordKeeper::ReleaseDecision decision;
    decision.decision = RecordKeeper::Decision::HaltRule;
    return decide(Id::HistoryReleaseHaltRule, decision, arguments, config, out, err);
}

// Reads neither group nor numbers; the decision consists of its kind and the release.
int ReleaseCommand::resume(const QStringList &arguments, const Config &config, QTextStream &out,
                           QTextStream &err)
{
    RecordKeeper::ReleaseDecision decision;
    decision.decision = RecordKeeper::Decision::Resume;
    return decide(Id::HistoryReleaseResume, decision, arguments, config, out, err);
}

// Fetches the policy once and prints it whole, as one JSON object or as a few lines for each
// release.
int ReleaseCommand::list(const QStringList &arguments, const Config &config, QTextStream &out,
                         QTextStream &err)
{
    CommandOptions options(Id::HistoryReleaseList);
    std::unique_ptr<RecordKeeper> keeper;
    const int ready = prepare(arguments, config, out, err, &options, &keeper);
    if (ready != CommandOptions::kContinue)
        return ready;
    ReleasePolicy policy;
    const RecordKeeper::Failure failure = keeper->listReleases(&policy);
    if (failure.failed())
        return failed(failure, err);
    // Taken once, so that the state of each release is judged at the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (options.json()) {
        QJsonArray releases;
        for (const ReleasePolicy::Entry &each : policy.releases) {
            QJsonArray groups;
            // Withdrawn approvals stay in the list with their time. `withdrawn` is null while the
            // approval stands, whereas a missing start time is an empty string.
            for (const ReleasePolicy::Approval &approval : each.approvals)
                groups.append(
                    QJsonObject{{"group", approval.group},
                                {"from", timeText(approval.from)},
                                {"withdrawn", approval.withdrawn.isValid()
                                                  ? QJsonValue(timeText(approval.withdrawn))
                                                  : QJsonValue(QJsonValue::Null)}});
            // A negative haltAbove means that there is no halt rule, so both halt fields become
            // null together. 0 is a real rule and is written as a number.
            releases.append(
                QJsonObject{{"release", each.sha256},
                            {"version", each.version},
                            {"hwtype", each.hwType},
                            {"key", each.keyId},
                            {"published", timeText(each.published)},
                            {"groups", groups},
                            {"state", each.state(now)},
                            {"attempts", each.attempts},
                            {"failures", each.failures},
                            {"units", each.units},
                            {"halt_above", each.haltAbove < 0 ? QJsonValue(QJsonValue::Null)
                                                              : QJsonValue(each.haltAbove)},
                            {"halt_after", each.haltAbove < 0 ? QJsonValue(QJsonValue::Null)
                                                              : QJsonValue(each.haltAfter)},
                            {"halted", each.halted}});
        }
        printJson(QJsonObject{{"held", policy.held},
                              {"group", policy.group.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                               : QJsonValue(policy.group)},
                              {"releases", releases}},
                  out);
        return ExitCode::kOk;
    }
    // With no releases the loop below does nothing, and an empty policy still ends with kOk.
    if (policy.releases.isEmpty())
        out << tr("No release is published on the history server.") << '\n';
    for (const ReleasePolicy::Entry &each : policy.releases) {
        // The hardware type is padded to four hex digits, so 18 is shown as 0x0012. The failure
        // percentage has one decimal.
        out << tr("%1  %2  hwtype 0x%3  %4  attempts %5, failed %6 (%7%), units on it %8")
                   .arg(TextEscape::printable(each.version), each.sha256.left(kShortDigest))
                   .arg(each.hwType, 4, 16, QLatin1Char('0'))
                   .arg(each.state(now))
                   .arg(each.attempts)
                   .arg(each.failures)
                   .arg(each.failurePercent(), 0, 'f', 1)
                   .arg(each.units)
            << '\n';
        QStringList groups;
        for (const ReleasePolicy::Approval &approval : each.approvals)
            groups << (approval.withdrawn.isValid()
                           ? tr("%1 (withdrawn %2)")
                                 .arg(TextEscape::printable(approval.group),
                                      timeText(approval.withdrawn))
                           : tr("%1 (from %2)")
                                 .arg(TextEscape::printable(approval.group),
                                      timeText(approval.from)));
        out << "  " << tr("groups: %1").arg(groups.isEmpty() ? tr("none") : groups.join(", "))
            << '\n';
        // The test is >= 0 because a rule of 0 percent counts as set; a release without a rule
        // gets no such line.
        if (each.haltAbove >= 0)
            out << "  "
                << tr("halt rule: above %1% after %2 attempts%3")
                       .arg(each.haltAbove)
                       .arg(each.haltAfter)
                       .arg(each.halted ? tr(" — HALTED") : QString())
                << '\n';
    }
    return ExitCode::kOk;
}
