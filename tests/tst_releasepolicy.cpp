// The station's verdict on what it is about to install, from one read of the organisation's
// release policy, and the kept copy that serves it offline.

#include "history/releasepolicy.h"
#include "history/releasepolicycache.h"

#include <QtTest>

namespace {

// Every time in these tests is an offset from this one, and it is passed in as the current time,
// so no verdict depends on the clock of the machine.
const QDateTime kNow(QDate(2027, 1, 5), QTime(9, 0), Qt::UTC);
const QString kRelease(64, QLatin1Char('a'));
const QString kOther(64, QLatin1Char('b'));
const QString kApp(64, QLatin1Char('1'));
const QString kLang(64, QLatin1Char('2'));

// One release published and approved for `pilot` an hour ago; the group is this station's.
ReleasePolicy policyFor(const QString &group)
{
    ReleasePolicy policy;
    policy.held = true;
    policy.group = group;
    policy.read = kNow.addSecs(-60);
    ReleasePolicy::Entry entry;
    entry.sha256 = kRelease;
    entry.version = QStringLiteral("V2.4.0");
    entry.hwType = 0x1200;
    entry.appSha256 = kApp;
    entry.langSha256 = kLang;
    // The approval is for pilot whatever `group` is, so a policy made for the group line belongs
    // to a station outside it. A null last time means the approval has not been withdrawn.
    entry.approvals.append({QStringLiteral("pilot"), kNow.addSecs(-3600), QDateTime()});
    policy.releases.append(entry);
    return policy;
}

} // namespace

// Each test builds what it needs afresh, from policyFor() or in a temporary folder of its own, and
// changes only that, so none depends on another.
class TestReleasePolicy : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void approvedReleaseSkipsHaltedAndOtherTypes();
    void keptCopyReadsBackWhole();
    void keptReleaseMustKeepItsDigest();
};

void TestReleasePolicy::verdict_data()
{
    // How the one release's policy is changed, what the station asks about, the verdict and a
    // word of its reason.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("release"); // empty: the build's own packages
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("said");
    using V = ReleasePolicy::Verdict;
    QTest::newRow("approved for the group")
        << ""
        << "pilot" << kRelease << int(V::Allowed) << "approved for the group pilot";
    QTest::newRow("another group")
        << ""
        << "line" << kRelease << int(V::NotApproved) << "not approved for the group line";
    QTest::newRow("no group") << ""
                              << "" << kRelease << int(V::NotApproved) << "no group";
    QTest::newRow("not published")
        << ""
        << "pilot" << kOther << int(V::NotApproved) << "is not published";
    // No release is named here; the packages are recognised by their digests, kApp and kLang,
    // which the published entry lists.
    QTest::newRow("the build's packages, same as the release")
        << ""
        << "pilot"
        << "" << int(V::Allowed) << "approved";
    QTest::newRow("the build's packages, others")
        << "other-packages"
        << "pilot"
        << "" << int(V::NotApproved) << "this build's packages";
    // The approval starts 60 seconds after kNow: being listed is not enough until its start has
    // passed.
    QTest::newRow("approved only later")
        << "later"
        << "pilot" << kRelease << int(V::NotApproved) << "only from";
    QTest::newRow("withdrawn") << "withdrawn"
                               << "pilot" << kRelease << int(V::Withdrawn)
                               << "withdrawn for the group pilot";
    QTest::newRow("halted") << "halted"
                            << "pilot" << kRelease << int(V::Halted)
                            << "halted: 3 of 4 attempts failed";
    // The order of the checks shows here: both reasons hold, and the one about the group is told.
    QTest::newRow("halted, and not approved here: not approved is said")
        << "halted"
        << "line" << kRelease << int(V::NotApproved) << "not approved";
    // Without a policy nothing is held back: kOther, which is not published, is allowed all the
    // same.
    QTest::newRow("no policy held") << "not-held"
                                    << "" << kOther << int(V::Allowed) << "";
}

void TestReleasePolicy::verdict()
{
    QFETCH(QString, change);
    QFETCH(QString, group);
    QFETCH(QString, release);
    QFETCH(int, verdict);
    QFETCH(QString, said);
    ReleasePolicy policy = policyFor(group);
    // The reference points into the list, so the branches below change the policy itself. It stays
    // good only while nothing is appended to the list.
    ReleasePolicy::Entry &entry = policy.releases.first();
    if (change == QLatin1String("other-packages"))
        entry.appSha256 = QString(64, QLatin1Char('9'));
    else if (change == QLatin1String("later"))
        entry.approvals.first().from = kNow.addSecs(60);
    else if (change == QLatin1String("withdrawn"))
        entry.approvals.first().withdrawn = kNow.addSecs(-60);
    else if (change == QLatin1String("halted")) {
        entry.halted = true;
        entry.attempts = 4;
        entry.failures = 3;
        entry.haltAbove = 50;
        entry.haltAfter = 4;
    } else if (change == QLatin1String("not-held"))
        policy.held = false;
    QString why;
    QCOMPARE(int(policy.verdict(release, kApp, kLang, kNow, &why)), verdict);
    QVERIFY2(why.contains(said), qPrintable(why));
}

void TestReleasePolicy::approvedReleaseSkipsHaltedAndOtherTypes()
{
    ReleasePolicy policy = policyFor(QStringLiteral("pilot"));
    // A copy, so the first entry keeps its own values. The newer one leads by version, by approval
    // time and by place in the list, so the test does not tell which of them decides.
    ReleasePolicy::Entry newer = policy.releases.first();
    newer.sha256 = kOther;
    newer.version = QStringLiteral("V2.5.0");
    newer.approvals.first().from = kNow.addSecs(-60);
    policy.releases.append(newer);
    QCOMPARE(policy.approvedRelease(0x1200, kNow)->sha256, kOther);
    // Halted, the one before it is the newest that may go.
    policy.releases.last().halted = true;
    QCOMPARE(policy.approvedRelease(0x1200, kNow)->sha256, kRelease);
    // No release has hardware type 0x1300, and the answer is then a null pointer, which a caller
    // has to test for before reading through it.
    QVERIFY(!policy.approvedRelease(0x1300, kNow));
}

void TestReleasePolicy::keptCopyReadsBackWhole()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ReleasePolicy policy = policyFor(QStringLiteral("pilot"));
    ReleasePolicy::Entry &entry = policy.releases.first();
    entry.approvals.append({QStringLiteral("line"), kNow.addSecs(-30), kNow.addSecs(-10)});
    // These values differ from one another and from zero, so a field that is dropped or swapped on
    // the way shows in the comparison. 12.5 also catches a limit kept as a whole number.
    entry.haltAbove = 12.5;
    entry.haltAfter = 8;
    entry.attempts = 9;
    entry.failures = 2;
    entry.units = 7;
    entry.resumed = kNow.addSecs(-20);
    const ReleasePolicyCache cache(folder.path());
    QString why;
    QVERIFY2(cache.save(policy, &why), qPrintable(why));
    ReleasePolicy read;
    QVERIFY(cache.load(&read));
    QCOMPARE(read.toJson(), policy.toJson());
    // Asked for directly as well: the JSON on both sides would also be equal if toJson() left a
    // field out.
    QCOMPARE(read.read, policy.read);
    QCOMPARE(read.releases.first().approvals.at(1).withdrawn, kNow.addSecs(-10));
    // Private to the station's user, as its history is.
    QCOMPARE(QFile(folder.filePath(QLatin1String(ReleasePolicyCache::kPolicyFile))).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    // A copy that is no policy is none.
    QFile broken(folder.filePath(QLatin1String(ReleasePolicyCache::kPolicyFile)));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // This parses as JSON and even has held set, so load() has to look for the rest of a policy
    // and not stop at the parsing.
    broken.write("{\"held\": true}");
    broken.close();
    QVERIFY(!cache.load(&read));
}

void TestReleasePolicy::keptReleaseMustKeepItsDigest()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const ReleasePolicyCache cache(folder.path());
    const QByteArray file("a release file's bytes");
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
    QString why;
    // The cache goes by the digest alone: these bytes are no release file and are kept all the
    // same.
    QVERIFY2(cache.saveRelease(sha256, file, &why), qPrintable(why));
    QByteArray read;
    QVERIFY(cache.loadRelease(sha256, &read));
    QCOMPARE(read, file);
    // Changed where it is kept, it is fetched again rather than used.
    QFile kept(folder.filePath(QStringLiteral("releases/") + sha256 + QStringLiteral(".vrel")));
    // The name still carries the old digest while the content no longer has it, so loadRelease()
    // has to hash what it reads rather than go by the name.
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("another release's bytes");
    kept.close();
    QVERIFY(!cache.loadRelease(sha256, &read));
    // A name that is no digest never becomes a path.
    QVERIFY(!cache.saveRelease(QStringLiteral("../escape"), file, &why));
}

QTEST_GUILESS_MAIN(TestReleasePolicy)
#include "tst_releasepolicy.moc"
