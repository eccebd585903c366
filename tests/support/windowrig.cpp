/*
 * Builds a main window over temporary files and answers modal message boxes. A 10 ms timer looks
 * for an active box, notes its contents and clicks a button; it also fires inside the box's own
 * event loop, so a blocked caller can go on. Each new window gets a fresh configuration, and its
 * packages load on first request.
 */
#include "windowrig.h"

#include "config/config.h"
#include "ui/mainwindow.h"
#include "update/packageset.h"

#include <QAbstractButton>
#include <QApplication>

BoxAnswerer::BoxAnswerer(const QString &buttonName)
{
    connect(&m_timer, &QTimer::timeout, this, [this, buttonName] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        m_boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                        box->parentWidget(), ok ? ok->text() : QString(), box->objectName()});
        // OK wins over buttonName, which is looked up as an object name only on a box without OK;
        // the escape button comes last.
        QAbstractButton *press = ok;
        if (!press && !buttonName.isEmpty())
            press = box->findChild<QAbstractButton *>(buttonName);
        if (!press)
            press = box->escapeButton();
        if (press)
            press->click();
    });
    m_timer.start(10);
}

WindowRig::WindowRig() = default;

WindowRig::~WindowRig()
{
    clear();
}

std::unique_ptr<MainWindow> WindowRig::makeWindow(const QByteArray &configLines,
                                                  const QByteArray &appFile)
{
    // Dropped before the configuration it was built from is replaced; the null pointer also makes
    // the next request load the new files.
    m_packages.reset();
    m_config = std::make_unique<Config>(
        m_files.config("updateapp=true\r\nupdatelang=true\r\nversion=V2.3.6\r\nlanguage=JP\r\n"
                       "guideimage=banner-1.png\r\n" +
                       configLines),
        nullptr);
    const QString app = m_files.write("app.bin", appFile);
    const QString lang = m_files.write("lang.bin", fixtures::package(1500));
    // Built on first use, as the process-wide set is: on the first press of the button.
    auto source = [this, app, lang] {
        if (!m_packages)
            m_packages = std::make_unique<PackageSet>(*m_config, app, lang);
        return m_packages.get();
    };
    // The callback captures this rig, so the rig must outlive the window.
    return std::make_unique<MainWindow>(*m_config, source);
}

void WindowRig::clear()
{
    m_packages.reset();
    m_config.reset();
}
