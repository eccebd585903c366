#include "reportdialog.h"

#include "history/report/historyreport.h"
#include "history/report/reportpage.h"
#include "history/updatehistory.h"
#include "session/recordkeeper.h"

#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

ReportDialog::ReportDialog(RecordKeeper *keeper, QWidget *parent)
    : QDialog(parent), m_keeper(keeper), m_from(new QDateEdit(this)), m_to(new QDateEdit(this))
{
    setWindowTitle(tr("Fleet report"));
    for (QDateEdit *edit : {m_from, m_to}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    m_from->setObjectName(QStringLiteral("reportFrom"));
    m_to->setObjectName(QStringLiteral("reportTo"));
    const QDate today = QDate::currentDate();
    setPeriod(today.addDays(1 - kDefaultDays), today);
    auto *form = new QFormLayout(this);
    form->addRow(tr("&From:"), m_from);
    form->addRow(tr("&To:"), m_to);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("&Open report"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ReportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ReportDialog::reject);
    form->addRow(buttons);
}

QDate ReportDialog::from() const
{
    return m_from->date();
}

QDate ReportDialog::to() const
{
    return m_to->date();
}

void ReportDialog::setPeriod(const QDate &from, const QDate &to)
{
    m_from->setDate(from);
    m_to->setDate(to);
}

QString ReportDialog::pagePath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("reports/report-%1-%2.html")
                      .arg(from().toString(Qt::ISODate), to().toString(Qt::ISODate)));
}

void ReportDialog::accept()
{
    if (to() < from()) {
        QMessageBox::warning(this, windowTitle(), tr("The period ends before it begins."));
        return;
    }
    const QString file = m_keeper->history()->filePath();
    const QString page = pagePath();
    const QString folder = QFileInfo(page).path();
    HistoryReport report;
    QString error;
    const bool made = [&] {
        if (!HistoryReport::fromFile(file, {from(), to()}, QString(), &report, &error))
            return false;
        if (!QDir().mkpath(folder)) {
            error = tr("the folder %1 cannot be made").arg(folder);
            return false;
        }
        return ReportPage::write(report, file, page, &error);
    }();
    if (!made) {
        QMessageBox::warning(this, windowTitle(), tr("The report cannot be made: %1").arg(error));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        QMessageBox::information(this, windowTitle(),
                                 tr("No browser could be opened. The report is in %1.").arg(page));
    QDialog::accept();
}
