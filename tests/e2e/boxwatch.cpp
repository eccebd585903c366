// Preloaded into the real updater by the whole-program tests: writes the title and text of every
// message box that is shown to the file named by E2E_BOX_LOG, one "title|text" line each, so a test
// can read what the user was told; and, when E2E_END_LOG is set, one "end" line to that file each
// time the window has taken in the end of an update, so a test waits for that instead of guessing
// how long the event queue takes. Never part of the updater itself.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaMethod>

namespace {

constexpr const char *kSessionClass = "UpdateSession";
constexpr const char *kEndSignal = "finished";
constexpr const char *kWatchedProperty = "e2eEndWatched";

void appendLine(const char *variable, const QString &line)
{
    QFile log(QString::fromLocal8Bit(qgetenv(variable)));
    if (log.open(QIODevice::Append))
        log.write((line + QLatin1Char('\n')).toUtf8());
}

class BoxWatch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    // Connected after the window's own handler, so it runs once the window has done with the end
    // (a box it shows included: that box's event loop returns first).
    void noteEnd() { appendLine("E2E_END_LOG", QStringLiteral("end")); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto *box = qobject_cast<QMessageBox *>(watched)) {
            if (qEnvironmentVariableIsSet("E2E_BOX_LOG")) {
                QString text = box->text();
                text.replace(QLatin1String("\r\n"), QLatin1String("\\r\\n"));
                appendLine("E2E_BOX_LOG", box->windowTitle() + QLatin1Char('|') + text);
            }
        } else if (auto *window = qobject_cast<QMainWindow *>(watched)) {
            if (qEnvironmentVariableIsSet("E2E_END_LOG"))
                watchSessions(window);
        }
        return false;
    }

private:
    // The window made its session before it was shown; the session's end signal is found by name,
    // since this library knows none of the updater's types.
    void watchSessions(QObject *window)
    {
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("noteEnd()"));
        for (QObject *child : window->findChildren<QObject *>()) {
            const QMetaObject *meta = child->metaObject();
            if (qstrcmp(meta->className(), kSessionClass) != 0 ||
                child->property(kWatchedProperty).toBool())
                continue;
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() == QMetaMethod::Signal && method.name() == kEndSignal) {
                    connect(child, method, this, slot);
                    child->setProperty(kWatchedProperty, true);
                }
            }
        }
    }
};

void installBoxWatch()
{
    if (qEnvironmentVariableIsSet("E2E_BOX_LOG") || qEnvironmentVariableIsSet("E2E_END_LOG"))
        QCoreApplication::instance()->installEventFilter(
            new BoxWatch(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installBoxWatch)

#include "boxwatch.moc"
