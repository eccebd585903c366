/*
 * Exercises the updater's main window as a user would meet it, with a virtual monitor behind the
 * HID calls in place of real hardware. The first tests build the window from configuration lines
 * and a package, then compare its titles, widgets, layouts, spacers and style sheets with fixed
 * values. The next ones call the window's slots by name and read the labels, progress bar and
 * message boxes that result. The last ones press the button or close the window and check both the
 * boxes and what the virtual monitor recorded. The tests share one monitor, one rig and one window
 * pointer, so a test has to build its window before it looks up any child.
 */
#include "config/config.h"
#include "device/monitorlock.h"
#include "ui/imagelabel.h"
#include "ui/mainwindow.h"
#include "update/packageset.h"
#include "update/updateresult.h"

#include "fixtures.h"
#include "hidshim.h"
#include "monitortrace.h"
#include "virtualmonitor.h"
#include "windowrig.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>

#include <cerrno>

#include <cstring>
#include <memory>

namespace {

} // namespace

// QtTest runs the private slots in the order they are declared here. A slot whose name ends in
// _data fills the table for the slot of the same name without that ending, which then runs once
// for each row. init() and cleanup() surround every such run, so rows do not share a window.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowFromConfiguration();
    void widgetPlacement_data();
    void widgetPlacement();
    void spacers_data();
    void spacers();
    void layoutSettings();
    void widgetSettings();
    void banner_data();
    void banner();
    void progress_data();
    void progress();
    void endOfUpdate_data();
    void endOfUpdate();
    void deviceIdentity_data();
    void deviceIdentity();
    void serialIsPlainText();
    void invalidPackagesNeverOpenTheDevice();
    void noDevice();
    void monitorThatMayNotBeOpened();
    void monitorHeldByAnotherUpdater();
    void wholeUpdateThroughTheButton();
    void closeRefusedWhileUpdating();
    void hiddenModelLabels();

private:
    // The defaults give a window for model 0x1200 with the rig's own package. A test passes other
    // configuration lines or package bytes only where they matter to it.
    MainWindow &makeWindow(const QByteArray &configLines = "hwtype=0x1200",
                           const QByteArray &appFile = WindowRig::defaultApp());
    // Looks in the window m_window holds at the time of the call, so a pointer obtained before a
    // further makeWindow() belongs to the destroyed window.
    template <typename T>
    T *child(const char *name)
    {
        return namedChild<T>(m_window.get(), name);
    }
    QString text(const char *label) { return child<QLabel>(label)->text(); }
    // Calls a slot of the window by name, so it need not be accessible from C++. The direct
    // connection runs the slot to its end before invoke() returns, which lets callers check labels
    // and boxes on the next line. The type named in Q_ARG has to match the slot's parameter type,
    // otherwise the lookup fails. QVERIFY returns from this helper only: the test is marked as
    // failed, but the caller carries on.
    void invoke(const char *slot, QGenericArgument a = QGenericArgument(),
                QGenericArgument b = QGenericArgument(), QGenericArgument c = QGenericArgument(),
                QGenericArgument d = QGenericArgument())
    {
        QVERIFY(QMetaObject::invokeMethod(m_window.get(), slot, Qt::DirectConnection, a, b, c, d));
    }

    // The order of these three matters on destruction, which runs backwards: the window goes
    // first, then the rig that made it, then the monitor. cleanup() follows the same order by
    // hand.
    VirtualMonitor m_monitor;
    WindowRig m_rig;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::init()
{
    // The monitor is reset before it is attached, and the counters are cleared last. Tests can
    // therefore compare openCalls() with absolute numbers such as 0, 1 or 2.
    m_monitor.reset();
    vmshim::attach(&m_monitor);
    vmshim::resetCounters();
}

void TestMainWindow::cleanup()
{
    // The window has to go while the rig and the monitor are still in place. The monitor is
    // detached last, so nothing the window does while being destroyed finds it gone. QtTest calls
    // this after a failed test as well.
    m_window.reset();
    m_rig.clear();
    vmshim::attach(nullptr);
}

MainWindow &TestMainWindow::makeWindow(const QByteArray &configLines, const QByteArray &appFile)
{
    // The new window is complete before the assignment destroys the previous one, so both exist
    // for a moment when a test calls this twice. References returned earlier are invalid
    // afterwards.
    m_window = m_rig.makeWindow(configLines, appFile);
    return *m_window;
}

void TestMainWindow::windowFromConfiguration()
{
    // With the default line hwtype=0x1200 the model label reads "Vantor Brevo" while the title
    // carries just "Vantor". With 0x0400, further down, both use "Celvane".
    MainWindow &window = makeWindow();
    QCOMPARE(window.windowTitle(), QStringLiteral("Vantor Updater"));
    // Equal minimum and maximum sizes make the window impossible to resize.
    QCOMPARE(window.minimumSize(), QSize(634, 420));
    QCOMPARE(window.maximumSize(), QSize(634, 420));
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(text("labelNewVersion"), QStringLiteral("V2.3.6"));
    QCOMPARE(text("labelLang"), QStringLiteral("JP"));
    QCOMPARE(text("labelHwType"), QStringLiteral("Vantor Brevo"));
    // These labels describe a connected monitor or a running update, so they are blank until there
    // is one.
    for (const char *empty :
         {"labelOldVersion", "labelDevHwType", "labelDevSn", "labelUpdateProgress"})
        QCOMPARE(text(empty), QString());
    QCOMPARE(child<QLabel>("labelArrow")->pixmap(Qt::ReturnByValue).size(), QSize(80, 62));
    QVERIFY(window.menuBar()->actions().isEmpty());
    QVERIFY(window.windowIcon().availableSizes().contains(QSize(128, 128)));
    QCOMPARE(window.findChildren<QStatusBar *>().size(), 0);
    QCOMPARE(window.findChildren<QToolBar *>().size(), 0);

    for (const char *name : {"labelNewVersion", "labelOldVersion", "labelDevHwType", "labelDevSn",
                             "labelHwType", "labelLang"})
        QVERIFY2(child<QLabel>(name)->font().bold(), name);
    for (const char *name : {"labelUpdateProgress", "labelImage", "labelArrow"})
        QVERIFY2(!child<QLabel>(name)->font().bold(), name);

    // This call destroys the window that the reference above refers to, so that reference must not
    // be used from here on. text() goes through m_window and reads the new window.
    QCOMPARE(makeWindow("hwtype=0x0400").windowTitle(), QStringLiteral("Celvane Updater"));
    QCOMPARE(text("labelHwType"), QStringLiteral("Celvane"));
}

// Each row names an object, its class, the grid that holds it directly, its cell and its parent
// widget. Layouts are not parents of widgets: labelDevSn sits in gridLayout_5 but its parent is
// groupBox. For the nested layouts the parent column is left empty, because widgetPlacement()
// compares it for widgets only.
void TestMainWindow::widgetPlacement_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("parent");

    const QString central = QStringLiteral("centralWidget");
    QTest::newRow("labelImage") << "labelImage"
                                << "QLabel"
                                << "gridLayout_2" << 0 << 0 << central;
    QTest::newRow("groupBox") << "groupBox"
                              << "QGroupBox"
                              << "gridLayout" << 1 << 1 << central;
    QTest::newRow("labelDevHwType") << "labelDevHwType"
                                    << "QLabel"
                                    << "gridLayout_5" << 0 << 0 << "groupBox";
    QTest::newRow("labelDevSn") << "labelDevSn"
                                << "QLabel"
                                << "gridLayout_5" << 1 << 0 << "groupBox";
    QTest::newRow("groupBox_2") << "groupBox_2"
                                << "QGroupBox"
                                << "gridLayout" << 1 << 3 << central;
    QTest::newRow("labelHwType") << "labelHwType"
                                 << "QLabel"
                                 << "gridLayout_7" << 0 << 0 << "groupBox_2";
    QTest::newRow("labelLang") << "labelLang"
                               << "QLabel"
                               << "gridLayout_7" << 1 << 0 << "groupBox_2";
    QTest::newRow("labelNewVersion") << "labelNewVersion"
                                     << "ImageLabel"
                                     << "gridLayout" << 0 << 3 << central;
    QTest::newRow("labelArrow") << "labelArrow"
                                << "QLabel"
                                << "gridLayout" << 1 << 2 << central;
    QTest::newRow("pushButton") << "pushButton"
                                << "QPushButton"
                                << "gridLayout" << 1 << 5 << central;
    QTest::newRow("labelOldVersion") << "labelOldVersion"
                                     << "ImageLabel"
                                     << "gridLayout" << 0 << 1 << central;
    QTest::newRow("labelUpdateProgress") << "labelUpdateProgress"
                                         << "ImageLabel"
                                         << "gridLayout_3" << 0 << 1 << central;
    QTest::newRow("progressBar") << "progressBar"
                                 << "QProgressBar"
                                 << "gridLayout_3" << 1 << 1 << central;
    // Nested layouts, placed in their parent layouts.
    QTest::newRow("gridLayout_4") << "gridLayout_4"
                                  << "QGridLayout"
                                  << "gridLayout_9" << 0 << 0 << QString();
    QTest::newRow("gridLayout_2") << "gridLayout_2"
                                  << "QGridLayout"
                                  << "gridLayout_4" << 0 << 0 << QString();
    QTest::newRow("gridLayout") << "gridLayout"
                                << "QGridLayout"
                                << "gridLayout_4" << 2 << 0 << QString();
    QTest::newRow("gridLayout_3") << "gridLayout_3"
                                  << "QGridLayout"
                                  << "gridLayout_4" << 4 << 0 << QString();
    QTest::newRow("gridLayout_5") << "gridLayout_5"
                                  << "QGridLayout"
                                  << "gridLayout_6" << 0 << 1 << QString();
    QTest::newRow("gridLayout_7") << "gridLayout_7"
                                  << "QGridLayout"
                                  << "gridLayout_8" << 0 << 0 << QString();
}

void TestMainWindow::widgetPlacement()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, layout);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, parent);

    makeWindow();
    // Looks the object up as a plain QObject because rows name widgets and layouts alike. The
    // class name is compared as text, which tells an ImageLabel from a plain QLabel where a cast
    // to QLabel might accept both.
    QObject *object = m_window->findChild<QObject *>(name);
    QVERIFY(object);
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    auto *grid = m_window->findChild<QGridLayout *>(layout);
    QVERIFY(grid);

    // indexOf() searches the items placed directly in this grid, not those of nested grids, and
    // returns -1 when there is no match. An object that has slipped into an inner or outer layout
    // is therefore caught here, before getItemPosition() is asked about it.
    int index = -1;
    if (auto *widget = qobject_cast<QWidget *>(object)) {
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        index = grid->indexOf(widget);
    } else {
        // QLayout inherits from both QObject and QLayoutItem, so the cast is needed to reach the
        // indexOf() overload for layout items. An object that is neither a widget nor a layout
        // becomes a null pointer here and does not match.
        index = grid->indexOf(static_cast<QLayoutItem *>(qobject_cast<QLayout *>(object)));
    }
    QVERIFY2(index >= 0, "not in that layout");
    int r, c, rowSpan, columnSpan;
    grid->getItemPosition(index, &r, &c, &rowSpan, &columnSpan);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    // A span of one cell is expected for every row, so it has no column in the table.
    QCOMPARE(rowSpan, 1);
    QCOMPARE(columnSpan, 1);
}

void TestMainWindow::spacers_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QSize>("hint");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical");
    // The policies are held as int so that they fit the int columns and can be compared without
    // registering an enum type.
    const int fixed = QSizePolicy::Fixed;
    const int minimum = QSizePolicy::Minimum;
    const int expanding = QSizePolicy::Expanding;
    // In gridLayout_4 the spacers take the odd rows between the nested layouts: row 1 lies between
    // gridLayout_2 in row 0 and gridLayout in row 2, and row 3 lies between gridLayout and
    // gridLayout_3 in row 4. Their fixed vertical policy holds each gap at 15 pixels.
    QTest::newRow("gap under the banner")
        << "gridLayout_4" << 1 << 0 << QSize(20, 15) << minimum << fixed;
    QTest::newRow("gap over the progress")
        << "gridLayout_4" << 3 << 0 << QSize(10, 15) << minimum << fixed;
    // The one spacer in the table that may grow sideways. It stands in column 6, to the right of
    // the button in column 5.
    QTest::newRow("growing gap right")
        << "gridLayout" << 1 << 6 << QSize(40, 20) << expanding << minimum;
    QTest::newRow("fixed gap left") << "gridLayout" << 1 << 0 << QSize(40, 20) << fixed << minimum;
    QTest::newRow("fixed gap before button")
        << "gridLayout" << 1 << 4 << QSize(40, 20) << fixed << minimum;
    QTest::newRow("bar gap right") << "gridLayout_3" << 1 << 2 << QSize(10, 20) << fixed << minimum;
    QTest::newRow("bar gap left") << "gridLayout_3" << 1 << 0 << QSize(10, 20) << fixed << minimum;
}

void TestMainWindow::spacers()
{
    QFETCH(QString, layout);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QSize, hint);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    makeWindow();
    auto *grid = m_window->findChild<QGridLayout *>(layout);
    QVERIFY(grid);
    // itemAtPosition() gives null for an empty cell, and spacerItem() gives null when the cell
    // holds a widget or a layout. Both are checked, so a moved spacer fails the test instead of
    // crashing it.
    QLayoutItem *item = grid->itemAtPosition(row, column);
    QVERIFY(item);
    QSpacerItem *spacer = item->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), hint);
    QCOMPARE(int(spacer->sizePolicy().horizontalPolicy()), horizontal);
    QCOMPARE(int(spacer->sizePolicy().verticalPolicy()), vertical);
}

void TestMainWindow::layoutSettings()
{
    makeWindow();
    auto grid = [this](const char *name) { return child<QGridLayout>(name); };
    QCOMPARE(grid("gridLayout_9")->contentsMargins(), QMargins(1, 15, 1, 1));
    QCOMPARE(grid("gridLayout_9")->spacing(), 6);
    QCOMPARE(grid("gridLayout_6")->contentsMargins(), QMargins(11, 11, 11, 11));
    QCOMPARE(grid("gridLayout_8")->contentsMargins(), QMargins(11, 11, 11, 11));
    // gridLayout is left out of this list because its horizontal and vertical spacings differ (10
    // and 0), and it is checked on its own below. A default QMargins is zero on all four sides.
    for (const char *nested :
         {"gridLayout_4", "gridLayout_2", "gridLayout_5", "gridLayout_7", "gridLayout_3"}) {
        QCOMPARE(grid(nested)->contentsMargins(), QMargins());
        QCOMPARE(grid(nested)->spacing(), 6);
    }
    QGridLayout *block = grid("gridLayout");
    QCOMPARE(block->contentsMargins(), QMargins());
    QCOMPARE(block->horizontalSpacing(), 10);
    QCOMPARE(block->verticalSpacing(), 0);
    // Columns 1 and 3 hold the two group boxes with the version labels above them, and column 4
    // holds the fixed gap before the button. These three share the spare width equally; the arrow,
    // the button and the outer gaps get none through stretch.
    const int stretch[] = {0, 1, 0, 1, 1, 0, 0};
    for (int column = 0; column < 7; ++column)
        QCOMPARE(block->columnStretch(column), stretch[column]);
    QCOMPARE(child<QWidget>("centralWidget")->layout(), grid("gridLayout_9"));
}

void TestMainWindow::widgetSettings()
{
    MainWindow &window = makeWindow();
    // The style sheets are compared character by character, line breaks included, so even a change
    // of layout in the text fails here.
    QCOMPARE(window.styleSheet(),
             QStringLiteral("QMessageBox{\nmin-width: 200px;\nmin-height: 200px;\n}"));
    auto *button = child<QPushButton>("pushButton");
    QCOMPARE(button->styleSheet(),
             QStringLiteral("QPushButton{\nbackground-image: url(:/res/buttona.bmp);\n"
                            "background-position:center;\nbackground-repeat: no-repeat;\n"
                            "border:none;\nmin-height: 100px;\nmin-width:100px;\n"
                            "max-height:100px;\nmax-width:100px;\n}\nQPushButton:pressed{\n"
                            "background-image: url(:/res/buttonb.bmp);\n}"));
    QCOMPARE(button->text(), QString());
    // The button shows a picture and has no text, so the accessible name is what a screen reader
    // has to announce. The same goes for the bar, whose percentage text is switched off.
    QVERIFY(!button->accessibleName().isEmpty());
    auto *bar = child<QProgressBar>("progressBar");
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());
    QVERIFY(!bar->accessibleName().isEmpty());
    for (const char *name : {"labelOldVersion", "labelNewVersion"}) {
        QCOMPARE(child<QWidget>(name)->minimumSize(), QSize(150, 30));
        QCOMPARE(child<QWidget>(name)->maximumSize(), QSize(150, 30));
    }
    QCOMPARE(child<QWidget>("labelImage")->minimumSize(), QSize(0, 100));
    QCOMPARE(child<QWidget>("groupBox")->minimumSize(), QSize(0, 100));
    QCOMPARE(child<QGroupBox>("groupBox")->title(), QString());
    QCOMPARE(child<QGroupBox>("groupBox_2")->title(), QString());
    QCOMPARE(child<QWidget>("labelUpdateProgress")->sizePolicy(),
             QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));

    // Final sizes exist only after the window has been shown and laid out, which is why they are
    // checked last. The button's 100 by 100 follows from the minimum and maximum in its style
    // sheet.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(button->size(), QSize(100, 100));
    QCOMPARE(window.size(), QSize(634, 420));
}

// A default QSize is invalid, and banner() takes that as "no picture expected". A missing file and
// an empty name should both leave the label without a pixmap.
void TestMainWindow::banner_data()
{
    QTest::addColumn<QByteArray>("guideimage");
    QTest::addColumn<QSize>("size");
    QTest::newRow("three-step banner") << QByteArray("banner-1.png") << QSize(632, 176);
    QTest::newRow("two-step banner") << QByteArray("banner-2.png") << QSize(632, 176);
    QTest::newRow("no such picture") << QByteArray("banner-9.png") << QSize();
    QTest::newRow("empty name") << QByteArray("") << QSize();
}

void TestMainWindow::banner()
{
    QFETCH(QByteArray, guideimage);
    QFETCH(QSize, size);
    // Configuration lines are joined with a carriage return and line feed, so this window reads
    // two settings.
    makeWindow("hwtype=0x1200\r\nguideimage=" + guideimage);
    const QPixmap banner = child<QLabel>("labelImage")->pixmap(Qt::ReturnByValue);
    if (size.isValid()) {
        QCOMPARE(banner.size(), size);
        const QImage expected(QStringLiteral(":/res/") + QString::fromLatin1(guideimage));
        // QImage treats images of different formats as unequal even when they look the same. Both
        // sides are brought to one format so that only the pixels are compared.
        QCOMPARE(banner.toImage().convertToFormat(QImage::Format_ARGB32),
                 expected.convertToFormat(QImage::Format_ARGB32));
    } else {
        QVERIFY(banner.isNull());
    }
}

// progress() passes 500 and 5000 as the last two arguments in every row. State 0 takes 5000 as the
// new maximum and leaves the value at 100; state 1 takes 500 as the value and leaves the maximum
// at 900. In state 1 binType 0 means the application, and the other values tried, 1, 7 and -1,
// give the language text.
void TestMainWindow::progress_data()
{
    QTest::addColumn<int>("binType");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    // Each row starts from a bar of range 0..900 at 100 and the text "before".
    QTest::newRow("erasing") << 0 << 0 << "Erasing FLASH...,DO NOT Power off." << 5000 << 100;
    QTest::newRow("application") << 0 << 1 << "Updating Application Package..." << 900 << 500;
    QTest::newRow("language") << 1 << 1 << "Updating Language Package..." << 900 << 500;
    QTest::newRow("any other package is language")
        << 7 << 1 << "Updating Language Package..." << 900 << 500;
    QTest::newRow("negative package is language")
        << -1 << 1 << "Updating Language Package..." << 900 << 500;
    QTest::newRow("done changes nothing") << 0 << 2 << "before" << 900 << 100;
    QTest::newRow("unknown state changes nothing") << 1 << 9 << "before" << 900 << 100;
}

void TestMainWindow::progress()
{
    QFETCH(int, binType);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(int, maximum);
    QFETCH(int, value);

    makeWindow();
    auto *bar = child<QProgressBar>("progressBar");
    // The starting values differ from both arguments, so a row that expects no change can tell an
    // untouched bar from one that was set.
    bar->setRange(0, 900);
    bar->setValue(100);
    child<QLabel>("labelUpdateProgress")->setText(QStringLiteral("before"));

    invoke("updateProgress", Q_ARG(int, binType), Q_ARG(int, state), Q_ARG(int, 500),
           Q_ARG(int, 5000));
    // The fetched column is also called text and hides the member function, hence the explicit
    // this.
    QCOMPARE(this->text("labelUpdateProgress"), text);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->value(), value);
}

// An empty message means that no box may appear. Code 0 ends silently, while 3, 8 and -1 have no
// message and are expected to leave a warning in the log instead. Codes 5 and 6 share one text.
void TestMainWindow::endOfUpdate_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("0 success") << 0 << QString();
    QTest::newRow("1 model") << 1 << "Model does not match.";
    QTest::newRow("2 hardware") << 2 << "Hardware does not match.";
    QTest::newRow("3 unused") << 3 << QString();
    QTest::newRow("5 link") << 5 << "Communication failed.";
    QTest::newRow("6 refused") << 6 << "Communication failed.";
    QTest::newRow("7 no device") << 7 << "Can't connect to device.";
    QTest::newRow("8 unused") << 8 << QString();
    QTest::newRow("-1 negative") << -1 << QString();
}

void TestMainWindow::endOfUpdate()
{
    QFETCH(int, code);
    QFETCH(QString, message);

    makeWindow();
    // Every label gets a text first, so the test can tell the ones the end of the update clears
    // from the ones it must keep.
    for (const char *label : {"labelDevSn", "labelDevHwType", "labelOldVersion",
                              "labelUpdateProgress", "labelNewVersion", "labelHwType", "labelLang"})
        child<QLabel>(label)->setText(QStringLiteral("filled"));
    // The range is set before the value because QProgressBar ignores a value outside its current
    // range, and 800 would be lost with a maximum of 100.
    child<QProgressBar>("progressBar")->setRange(0, 900);
    child<QProgressBar>("progressBar")->setValue(800);

    // Has to exist before the slot is called, because the box opens and is answered inside that
    // call.
    BoxAnswerer answerer;
    // The expected warning must be announced before it is logged. For code 3 it reads "update
    // ended with code 3 which has no message". QtTest fails the run if the warning does not come.
    if (message.isEmpty() && code != 0)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("update ended with code %1 which has no "
                                                       "message")
                                            .arg(code)));
    invoke("updateEnd", Q_ARG(int, code));

    if (message.isEmpty()) {
        // The absence of a box can't be seen at once, so the event loop runs for a moment to let a
        // delayed one show up.
        QTest::qWait(50);
        QCOMPARE(answerer.boxes().size(), 0);
    } else {
        QCOMPARE(answerer.boxes().size(), 1);
        const Box &box = answerer.boxes().first();
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, message);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parent, static_cast<QWidget *>(m_window.get()));
    }
    for (const char *emptied :
         {"labelDevSn", "labelDevHwType", "labelOldVersion", "labelUpdateProgress"})
        QCOMPARE(text(emptied), QString());
    for (const char *kept : {"labelNewVersion", "labelHwType", "labelLang"})
        QCOMPARE(text(kept), QStringLiteral("filled"));
    QCOMPARE(child<QProgressBar>("progressBar")->value(), 0);
}

// The version is read from the three lower bytes, highest first: 0x00020306 gives V2.3.6. The top
// byte is ignored, so 0xEE0A0B0C gives V10.11.12. The model appears as a capital 0X and two
// lower-case hex digits with a leading zero, so 0x0A gives 0X0a.
void TestMainWindow::deviceIdentity_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<uint>("fwVersion");
    QTest::addColumn<QString>("modelText");
    QTest::addColumn<QString>("version");
    QTest::newRow("model 0xF5") << 0xF5 << QByteArray("AB1234567890") << 0x00020306u << "0Xf5"
                                << "V2.3.6";
    QTest::newRow("model 0x05") << 0x05 << QByteArray("") << 0x00020306u << "0X05"
                                << "V2.3.6";
    QTest::newRow("model 0x0a, lower-case digits") << 0x0A << QByteArray("X") << 0u << "0X0a"
                                                   << "V0.0.0";
    QTest::newRow("junk in the top byte") << 0x12 << QByteArray("SN") << 0xEE0A0B0Cu << "0X12"
                                          << "V10.11.12";
    QTest::newRow("UTF-8 serial") << 0x12 << QByteArray("SN\xc3\xa9") << 0x00FF0000u << "0X12"
                                  << "V255.0.0";
}

void TestMainWindow::deviceIdentity()
{
    QFETCH(int, model);
    QFETCH(QByteArray, serial);
    QFETCH(uint, fwVersion);
    QFETCH(QString, modelText);
    QFETCH(QString, version);

    makeWindow();
    DeviceInfo info;
    info.model = std::uint8_t(model);
    // Copies the bytes without a terminator, so the rest of the field stays as DeviceInfo sets it
    // up. A serial added to the table has to fit into the field; the longest one here has 12
    // bytes.
    std::memcpy(info.serial, serial.constData(), size_t(serial.size()));
    info.fwVersion = fwVersion;
    invoke("onDevInfoChanged", Q_ARG(DeviceInfo, info));

    QCOMPARE(text("labelDevHwType"), modelText);
    // Decoding as UTF-8 turns the bytes C3 A9 of the last row into one character.
    QCOMPARE(text("labelDevSn"), QString::fromUtf8(serial));
    QCOMPARE(text("labelOldVersion"), version);
}

// By default QLabel guesses the format and would treat a serial that looks like a tag as rich
// text. text() returns the string as it was set in either case, so the test also checks the format
// and the width the label asks for.
void TestMainWindow::serialIsPlainText()
{
    makeWindow();
    const QByteArray hostile("<img src=x>");
    DeviceInfo info;
    std::memcpy(info.serial, hostile.constData(), size_t(hostile.size()));
    invoke("onDevInfoChanged", Q_ARG(DeviceInfo, info));
    for (const char *name : {"labelDevSn", "labelDevHwType"})
        QCOMPARE(child<QLabel>(name)->textFormat(), Qt::PlainText);
    QCOMPARE(text("labelDevSn"), QString::fromLatin1(hostile));
    // Shown as the characters themselves: the label's text layout is one line of 11 characters.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *label = child<QLabel>("labelDevSn");
    QVERIFY(label->sizeHint().width() >
            label->fontMetrics().horizontalAdvance(QStringLiteral("<img")));
}

void TestMainWindow::invalidPackagesNeverOpenTheDevice()
{
    QByteArray broken = fixtures::package(3000, 57, 0xFEED);
    // Changes one byte of an otherwise well-formed package, which is enough for the window to
    // reject it.
    broken[3] = '\xAD';
    makeWindow("hwtype=0x1200", broken);
    BoxAnswerer answerer;
    // The second press shows that a rejected file leaves the window idle and is reported again,
    // not passed over.
    for (int press = 0; press < 2; ++press)
        child<QPushButton>("pushButton")->click();
    QCOMPARE(answerer.boxes().size(), 2);
    QCOMPARE(answerer.boxes()[0].text, QStringLiteral("File format error."));
    QCOMPARE(answerer.boxes()[1].text, QStringLiteral("File format error."));
    QCOMPARE(vmshim::openCalls(), 0);
    QVERIFY(m_monitor.requests().empty());
}

void TestMainWindow::noDevice()
{
    m_monitor.setPresent(false);
    makeWindow();
    BoxAnswerer answerer;
    child<QPushButton>("pushButton")->click();
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes()[0].text, QStringLiteral("No device"));

    // Still idle: the next press looks for the monitor again and finds it.
    m_monitor.setPresent(true);
    child<QPushButton>("pushButton")->click();
    // The failed first press counts as an open call too, so the total is two.
    QCOMPARE(vmshim::openCalls(), 2);
    // The update goes on after click() returns. The QTRY macros keep the event loop running while
    // they wait, and closing the device marks the end of the transfer.
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor.closeCount() == 1, 10000);
    QTRY_VERIFY(m_monitor.packageClosed(1));
}

void TestMainWindow::monitorThatMayNotBeOpened()
{
    vmshim::setOpenErrno(&m_monitor, EACCES);
    makeWindow();
    BoxAnswerer answerer;
    child<QPushButton>("pushButton")->click();
    QCOMPARE(answerer.boxes().size(), 1);
    const QString text = answerer.boxes()[0].text;
    // Checks the parts a user needs in order to act, the rules file and the command that reloads
    // the rules, and leaves the rest of the wording free.
    QVERIFY2(text.contains(QLatin1String("cannot be opened")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("70-vantor-monitor.rules")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("udevadm control --reload-rules")), qPrintable(text));
    QVERIFY(m_monitor.requests().empty());
}

void TestMainWindow::monitorHeldByAnotherUpdater()
{
    // The lock another updater process would hold; flock() sees it from this process as well.
    MonitorLock other;
    // The name has to be the one the window locks for the virtual monitor, or the two would not
    // meet. flock() locks belong to the open file, not to the process, so a second lock object in
    // this process is turned away like another program.
    QVERIFY2(other.acquire("vmon:1"), qPrintable(other.error()));
    makeWindow();
    BoxAnswerer answerer;
    child<QPushButton>("pushButton")->click();
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes()[0].text,
             QStringLiteral("The monitor is being updated by another program."));
    // The lock is tried before the device is opened, so a monitor in use elsewhere is left
    // entirely alone.
    QCOMPARE(vmshim::openCalls(), 0);
    QVERIFY(m_monitor.requests().empty());

    // Once the other one lets go, the next press updates the monitor.
    other.release();
    child<QPushButton>("pushButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor.packageClosed(1), 10000);
    QCOMPARE(answerer.boxes().size(), 1);
}

void TestMainWindow::wholeUpdateThroughTheButton()
{
    VirtualMonitor::Identity identity;
    identity.serial = "SN0000000042";
    // Reads as V2.3.5, one step below the V2.3.6 the window offers, so the two version labels
    // can't be confused.
    identity.fwVersion = 0x00020305;
    m_monitor.setIdentity(identity);
    makeWindow();
    BoxAnswerer answerer;
    auto *button = child<QPushButton>("pushButton");
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // Sends real mouse events, unlike click() in the other tests, and so needs the window on
    // screen.
    QTest::mouseClick(button, Qt::LeftButton);
    // A second press during the update does nothing: no second open, no box.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(vmshim::openCalls(), 1);

    // The serial is on show only while the update runs, so it has to be caught before waiting for
    // the packages. Once the condition holds no more events are handled, and the version label can
    // be read on the next line without the end of the update clearing it first.
    QTRY_COMPARE_WITH_TIMEOUT(text("labelDevSn"), QStringLiteral("SN0000000042"), 5000);
    QCOMPARE(text("labelOldVersion"), QStringLiteral("V2.3.5"));
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor.packageClosed(1), 10000);
    QTRY_COMPARE(text("labelDevSn"), QString()); // emptied by the end of the update
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(violationTexts(m_monitor), QStringList());
    QCOMPARE(m_monitor.closeCount(), 1);
}

void TestMainWindow::closeRefusedWhileUpdating()
{
    m_monitor.setReportIntervalUs(5000); // a slow bus keeps the update going for a while
    makeWindow();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    BoxAnswerer answerer;
    child<QPushButton>("pushButton")->click();

    // close() returns false when the window refuses the close event. The box has already been
    // answered by then, so its text can be checked straight away.
    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().text,
             QStringLiteral("Updating,please wait...\r\nIf you really need to quit, disconnect USB "
                            "cable \r\nor Power off device."));
    QVERIFY(m_monitor.closeCount() == 0); // the update went on behind the box

    // The device is closed before the window hears of the end, so the window still counts as
    // updating for a short time after this.
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor.closeCount() == 1, 30000);
    QTest::qWait(200);          // lets the queued updateEnd through
    QVERIFY(m_window->close()); // idle again
    QVERIFY(!m_window->isVisible());
    // The count is still one, so the second close went through without a question.
    QCOMPARE(answerer.boxes().size(), 1);
}

void TestMainWindow::hiddenModelLabels()
{
    makeWindow("hwtype=0x0500");
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // isVisible() is false for every child of a window that isn't shown, so these checks mean
    // something only after show(). The serial label, which must be visible, confirms that.
    QVERIFY(!child<QLabel>("labelHwType")->isVisible());
    QVERIFY(!child<QLabel>("labelDevHwType")->isVisible());
    QVERIFY(child<QLabel>("labelDevSn")->isVisible());

    DeviceInfo info;
    info.model = 0x05;
    invoke("onDevInfoChanged", Q_ARG(DeviceInfo, info));
    QCOMPARE(text("labelDevHwType"), QStringLiteral("0X05")); // set all the same, just not shown
}

// Supplies a main() with the QApplication that widgets need. The .moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
