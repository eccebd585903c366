// Preloaded into the real updater by the whole-program tests: writes the title and text of every
// message box that is shown to the file named by E2E_BOX_LOG, one "title|text" line each, so a test
// can read what the user was told. Never part of the updater itself.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMessageBox>

namespace {

class BoxWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                QFile log(QString::fromLocal8Bit(qgetenv("E2E_BOX_LOG")));
                if (log.open(QIODevice::Append)) {
                    QString text = box->text();
                    text.replace(QLatin1String("\r\n"), QLatin1String("\\r\\n"));
                    log.write((box->windowTitle() + QLatin1Char('|') + text + QLatin1Char('\n'))
                                  .toUtf8());
                }
            }
        }
        return false;
    }
};

void installBoxWatch()
{
    if (qEnvironmentVariableIsSet("E2E_BOX_LOG"))
        QCoreApplication::instance()->installEventFilter(
            new BoxWatch(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installBoxWatch)
