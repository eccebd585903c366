/*
 * Checks the texts the updater shows under several locales: in the window, in its message boxes
 * and on Qt's standard buttons. windowTexts() builds a window over the virtual monitor, brings it
 * into the scene its data row names and reads the text back; the other tests look translations up
 * directly. Translations have to be installed before the window or box is built. cleanup() removes
 * the translators after each row, because they hang on the application object that all rows share.
 */
#include "base/qtcompat.h"
#include "base/translations.h"
#include "config/config.h"
#include "ui/mainwindow.h"
#include "update/packageset.h"

#include "fixtures.h"
#include "hidshim.h"
#include "testpolicy.h"
#include "virtualmonitor.h"
#include "windowrig.h"

#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// The situations windowTexts() can bring about. A scene whose name ends in Box leaves its text in
// a message box; the others show it in the window itself, as title, label or accessible name.
enum Scene {
    Title,
    ModelName,
    Erasing,
    WritingApplication,
    WritingLanguage,
    FileFormatBox,
    NoDeviceBox,
    EndBox,
    CloseRefusedBox,
    StartButtonName,
    ProgressBarName,
};

const QString kEnglishBoxTitle = QStringLiteral("Error");
const QString kJapaneseBoxTitle = QStringLiteral("エラー");

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowTexts_data();
    void windowTexts();
    void languageChoice_data();
    void languageChoice();
    void qtStandardButtons_data();
    void qtStandardButtons();

private:
    MainWindow &makeWindow(const QByteArray &hwType = "0x1200",
                           const QByteArray &appFile = WindowRig::defaultApp());
    template <typename T>
    T *child(const char *name)
    {
        return namedChild<T>(m_window.get(), name);
    }
    // The context is the class name a text is filed under, such as MainWindow or Config.
    QString translated(const char *context, const char *text)
    {
        return QCoreApplication::translate(context, text);
    }

    VirtualMonitor m_monitor;
    WindowRig m_rig;
    // Declared last, so it is destroyed before the rig and the monitor it works with.
    std::unique_ptr<MainWindow> m_window;
};

void TestTranslations::init()
{
    m_monitor.reset();
    vmshim::attach(&m_monitor);
}

void TestTranslations::cleanup()
{
    // The window goes first, while its rig and the attached monitor still exist.
    m_window.reset();
    m_rig.clear();
    vmshim::attach(nullptr);
    // The translators are the application's children: deleting them uninstalls them.
    qDeleteAll(qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly));
}

// The returned reference is good until the next call or cleanup(), either of which destroys the
// window.
MainWindow &TestTranslations::makeWindow(const QByteArray &hwType, const QByteArray &appFile)
{
    m_window = m_rig.makeWindow("hwtype=" + hwType, appFile);
    return *m_window;
}

void TestTranslations::windowTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("scene");
    QTest::addColumn<QByteArray>("detail"); // hwtype, or the result code for EndBox
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("boxTitle"); // empty when the text is not in a box

    // Holds both languages side by side, so the loop below can pick one for each locale.
    struct Row
    {
        const char *name;
        Scene scene;
        QByteArray detail;
        QString english;
        QString japanese;
        bool inBox;
    };
    const QString closeRefusal =
        QStringLiteral("Updating,please wait...\r\nIf you really need to quit, disconnect USB "
                       "cable \r\nor Power off device.");
    const Row rows[] = {
        {"title", Title, "0x1200", "Vantor Updater", "Vantor アップデートツール", false},
        {"Celvane title", Title, "0x0400", "Celvane Updater", "Celvane アップデートツール", false},
        {"product name stays", ModelName, "0x1200", "Vantor Brevo", "Vantor Brevo", false},
        {"unknown model", ModelName, "0x0A00", "Unknown", "不明", false},
        {"erasing", Erasing, "", "Erasing FLASH...,DO NOT Power off.",
         "FLASHを消去しています。電源を切らないでください。", false},
        {"application package", WritingApplication, "", "Updating Application Package...",
         "アプリケーションパッケージを更新しています…", false},
        {"language package", WritingLanguage, "", "Updating Language Package...",
         "言語パッケージを更新しています…", false},
        {"file format box", FileFormatBox, "", "File format error.",
         "更新ファイルの形式が正しくありません。", true},
        {"no device box", NoDeviceBox, "", "No device", "機器が見つかりません。", true},
        {"model box", EndBox, "1", "Model does not match.", "機種が一致しません。", true},
        {"hardware box", EndBox, "2", "Hardware does not match.", "ハードウェアが一致しません。",
         true},
        {"link failure box", EndBox, "5", "Communication failed.", "通信に失敗しました。", true},
        {"refused frame box", EndBox, "6", "Communication failed.", "通信に失敗しました。", true},
        {"lost device box", EndBox, "7", "Can't connect to device.", "機器に接続できません。",
         true},
        {"close refused box", CloseRefusedBox, "", closeRefusal,
         "更新中です。しばらくお待ちください。\r\nどうしても終了する場合は、USBケーブルを外すか\r\n"
         "機器の電源を切ってください。",
         true},
        {"start button name", StartButtonName, "", "Start update", "更新を開始", false},
        {"progress bar name", ProgressBarName, "", "Update progress", "更新の進行状況", false},
    };

    // German has no file: the texts stay English, as under C.
    for (const char *locale : {"ja_JP", "C", "en_US", "de_DE"}) {
        const bool japanese = qstrcmp(locale, "ja_JP") == 0;
        // Four locales times seventeen rows make 68 cases, each with a window of its own. An empty
        // box title marks a row without a box, and windowTexts() branches on that.
        for (const Row &row : rows) {
            const QString title = japanese ? kJapaneseBoxTitle : kEnglishBoxTitle;
            QTest::addRow("%s: %s", locale, row.name)
                << QString::fromLatin1(locale) << int(row.scene) << row.detail
                << (japanese ? row.japanese : row.english) << (row.inBox ? title : QString());
        }
    }
}

void TestTranslations::windowTexts()
{
    QFETCH(QString, locale);
    QFETCH(int, scene);
    QFETCH(QByteArray, detail);
    QFETCH(QString, text);
    QFETCH(QString, boxTitle);

    Translations::install(*qApp, QLocale(locale));
    // Changing one header byte is enough for the package to be refused once the start button is
    // clicked, which opens the format error box.
    const bool broken = scene == FileFormatBox;
    QByteArray appFile = fixtures::package(3000, 57, 0xFEED);
    if (broken)
        appFile[3] = '\xAD';
    if (scene == NoDeviceBox)
        m_monitor.setPresent(false);
    if (scene == CloseRefusedBox)
        m_monitor.setReportIntervalUs(5000); // keeps the update going while the close is tried
    // detail is a hwtype only for the two scenes that depend on the model; for EndBox it is a
    // result code, so the other scenes get a fixed hwtype.
    MainWindow &window =
        makeWindow(scene == Title || scene == ModelName ? detail : "0x1200", appFile);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Has to exist before a scene opens a box, as it collects the boxes that the checks below
    // read.
    BoxAnswerer answerer;
    auto *progressLabel = child<QLabel>("labelUpdateProgress");

    QString shown;
    switch (scene) {
    case Title:
        shown = window.windowTitle();
        break;
    case ModelName:
        shown = child<QLabel>("labelHwType")->text();
        break;
    case Erasing:
    case WritingApplication:
    case WritingLanguage:
        // Calls the slot by name with arguments like the worker's: the package (1 for language),
        // the state (0 for erasing, 1 for writing), the written count and the total. No transfer
        // runs.
        QVERIFY(QMetaObject::invokeMethod(&window, "updateProgress", Qt::DirectConnection,
                                          Q_ARG(int, scene == WritingLanguage ? 1 : 0),
                                          Q_ARG(int, scene == Erasing ? 0 : 1), Q_ARG(int, 10),
                                          Q_ARG(int, 100)));
        shown = progressLabel->text();
        // Nothing of it cut off: the label is as wide as the text in its own font.
        QVERIFY2(progressLabel->contentsRect().width() >=
                     progressLabel->fontMetrics().horizontalAdvance(shown),
                 qPrintable(QStringLiteral("%1 px for a text of %2 px")
                                .arg(progressLabel->contentsRect().width())
                                .arg(progressLabel->fontMetrics().horizontalAdvance(shown))));
        break;
    case FileFormatBox:
    case NoDeviceBox:
        child<QPushButton>("pushButton")->click();
        break;
    case EndBox:
        // Hands the window a result directly: detail "5" becomes updateEnd(5), so no failing
        // update is needed to see its box.
        QVERIFY(QMetaObject::invokeMethod(&window, "updateEnd", Qt::DirectConnection,
                                          Q_ARG(int, detail.toInt())));
        break;
    case CloseRefusedBox:
        // The click starts the slowed update, and the close must then be refused while it runs.
        child<QPushButton>("pushButton")->click();
        QVERIFY(!window.close());
        break;
    case StartButtonName:
        shown = child<QPushButton>("pushButton")->accessibleName();
        break;
    case ProgressBarName:
        shown = child<QProgressBar>("progressBar")->accessibleName();
        break;
    }

    // A scene without a box must not have opened one by the way.
    if (boxTitle.isEmpty()) {
        QCOMPARE(shown, text);
        QCOMPARE(answerer.boxes().size(), 0);
        return;
    }
    // Keeps the event loop turning until a box has been seen, since some boxes come up only after
    // the click has returned.
    QTRY_VERIFY(!answerer.boxes().isEmpty());
    const Box &box = answerer.boxes().first();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, boxTitle);
    // The button reads OK in each of the locales, Japanese included.
    QCOMPARE(box.okText, QStringLiteral("OK"));
    if (scene == CloseRefusedBox) {
        // Ends the update early: the lost link ends it with a box of its own.
        m_monitor.unplug();
        // Two boxes are due, the refusal and the one for the lost link. After the second the
        // update is over and the window agrees to close.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 2, 10000);
        QVERIFY(window.close());
    }
}

void TestTranslations::languageChoice_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("ja_JP") << QLocale("ja_JP") << true;
    QTest::newRow("ja without country") << QLocale("ja") << true;
    QTest::newRow("ja-Jpan-JP") << QLocale("ja-Jpan-JP") << true;
    QTest::newRow("C") << QLocale::c() << false;
    QTest::newRow("POSIX") << QLocale("POSIX") << false;
    QTest::newRow("en_US") << QLocale("en_US") << false;
    QTest::newRow("en_GB") << QLocale("en_GB") << false;
    // The language decides, not the country: English in Japan stays English.
    QTest::newRow("en_JP") << QLocale(QLocale::English, QLocale::Japan) << false;
    QTest::newRow("de_DE has no file") << QLocale("de_DE") << false;
}

void TestTranslations::languageChoice()
{
    QFETCH(QLocale, locale);
    QFETCH(bool, japanese);

    Translations::install(*qApp, locale);
    const QList<QTranslator *> installed =
        qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly);
    // Looks into two contexts, so a translation that covers the window's texts alone would not
    // pass.
    QCOMPARE(translated("MainWindow", "Error"), japanese ? kJapaneseBoxTitle : kEnglishBoxTitle);
    QCOMPARE(translated("Config", "Vantor Updater"),
             japanese ? QStringLiteral("Vantor アップデートツール")
                      : QStringLiteral("Vantor Updater"));
    if (!japanese) // nothing installed at all, so every text is exactly as written
        QCOMPARE(installed.size(), 0);
    else
        QVERIFY(!installed.isEmpty());
}

void TestTranslations::qtStandardButtons_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("ja_JP") << QLocale("ja_JP") << "キャンセル";
    QTest::newRow("C") << QLocale::c() << "Cancel";
    QTest::newRow("en_US") << QLocale("en_US") << "Cancel";
}

void TestTranslations::qtStandardButtons()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, cancel);
    // The Japanese button texts come from Qt's own file, without which the ja_JP row could not
    // pass.
    const QString qtFile = QtCompat::qtTranslationsPath() + QStringLiteral("/qtbase_ja.qm");
    if (!QFile::exists(qtFile))
        UPDATER_SKIP_UNLESS_REQUIRED(
            "Qt's own Japanese translation is not installed (Debian: qttranslations5-l10n, "
            "qt6-translations-l10n)");

    Translations::install(*qApp, locale);
    // The box is never shown. Its buttons get their texts as they are created here, which is why
    // the translators are installed first.
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
}

// Creates a full QApplication, which the windows and message boxes need.
QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
