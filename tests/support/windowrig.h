#pragma once

#include "fixtures.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <memory>

class Config;
class MainWindow;
class PackageSet;

// The child of that object name; a missing one ends the test program, since every test after it
// would only crash.
template <typename T>
T *namedChild(const QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// A modal box as the user saw it.
struct Box
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QWidget *parent;
    QString okText;
    QString objectName;
};

// Answers every modal box that opens: records it and presses OK, as a user would; in a box without
// OK the button of the object name given, or else the one Escape presses.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(const QString &buttonName = QString());
    // Every box seen so far, in order.
    const QList<Box> &boxes() const { return m_boxes; }

private:
    QList<Box> m_boxes;
    QTimer m_timer;
};

// Windows over a fixture build: the configuration lines given after the ones every build has, and
// fixture packages whose set is built on the first press of the button, as the process-wide one is.
class WindowRig
{
public:
    WindowRig();
    ~WindowRig();

    // The window reads the rig's configuration and packages: destroy it before clear() or the rig.
    std::unique_ptr<MainWindow> makeWindow(const QByteArray &configLines = "hwtype=0x1200",
                                           const QByteArray &appFile = defaultApp());
    // Forgets the configuration and the package set of the last window.
    void clear();

    static QByteArray defaultApp() { return fixtures::package(3000, 57, fixtures::kAppMarker); }

private:
    fixtures::Files m_files;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<PackageSet> m_packages;
};
