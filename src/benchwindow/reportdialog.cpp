/*
 * Turns two date fields into a report page on disk. The fields are the only place the period is
 * kept: from(), to() and pagePath() read them afresh on each call. The helpers makeDateField(),
 * dateOf() and showDate() hide whether a field is a date editor or a masked text line, so the
 * other methods work with QDate alone. accept() takes the period through a check, the keeper's
 * report and the page writer, and closes the dialog only once the page is written.
 */
#include "reportdialog.h"

#include "history/report/historyreport.h"
#include "session/recordkeeper.h"

#if QT_CONFIG(datetimeedit)
#include <QDateEdit>
#else
#include <QLineEdit>
#endif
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
    : QDialog(parent), m_keeper(keeper), m_from(makeDateField(this)), m_to(makeDateField(this))
{
    setWindowTitle(tr("Fleet report"));
    m_from->setObjectName(QStringLiteral("reportFrom"));
    m_to->setObjectName(QStringLiteral("reportTo"));
    const QDate today = QDate::currentDate();
    // Both end days count towards the week: with kDefaultDays at 7 this is addDays(-6), so on 10
    // March the fields show 4 to 10 March.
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

ReportDialog::DateField *ReportDialog::makeDateField(QWidget *parent)
{
    auto *field = new DateField(parent);
#if QT_CONFIG(datetimeedit)
    field->setCalendarPopup(true);
    field->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
#else
    // The mask supplies the hyphens, so the text keeps the ISO layout that dateOf() parses.
    field->setInputMask(QStringLiteral("0000-00-00"));
#endif
    return field;
}

QDate ReportDialog::dateOf(const DateField *field)
{
#if QT_CONFIG(datetimeedit)
    return field->date();
#else
    return QDate::fromString(field->text(), Qt::ISODate);
#endif
}

void ReportDialog::showDate(DateField *field, const QDate &date)
{
#if QT_CONFIG(datetimeedit)
    field->setDate(date);
#else
    field->setText(date.toString(Qt::ISODate));
#endif
}

QDate ReportDialog::from() const
{
    return dateOf(m_from);
}

QDate ReportDialog::to() const
{
    return dateOf(m_to);
}

void ReportDialog::setPeriod(const QDate &from, const QDate &to)
{
    showDate(m_from, from);
    showDate(m_to, to);
}

QString ReportDialog::pagePath() const
{
    // ISO dates hold only digits and hyphens, so they fit a file name:
    // reports/report-2024-03-04-2024-03-10.html. The same period gives the same path again.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("reports/report-%1-%2.html")
                      .arg(from().toString(Qt::ISODate), to().toString(Qt::ISODate)));
}

void ReportDialog::accept()
{
    // Equal dates pass, as a period of one day. Returning without QDialog::accept() keeps the
    // dialog open for another try.
    if (to() < from()) {
        QMessageBox::warning(this, windowTitle(), tr("The period ends before it begins."));
        return;
    }
    const QString page = pagePath();
    const QString folder = QFileInfo(page).path();
    HistoryReport report;
    QString error;
    const bool made = [&] {
        QString source;
        RecordKeeper::Failure failure =
            m_keeper->report({from(), to()}, QString(), false, &report, &source);
        // The folder is made only after the report succeeded; mkpath() also succeeds when it
        // already exists.
        if (!failure.failed() && !QDir().mkpath(folder)) {
            error = tr("the folder %1 cannot be made").arg(folder);
            return false;
        }
        if (!failure.failed())
            failure = RecordKeeper::writeReportPage(report, source, page);
        error = failure.why;
        return !failure.failed();
    }();
    if (!made) {
        QMessageBox::warning(this, windowTitle(), tr("The report cannot be made: %1").arg(error));
        return;
    }
    // The page exists by now, so a missing browser is no failure: the message names the file and
    // the dialog still closes.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        QMessageBox::information(this, windowTitle(),
                                 tr("No browser could be opened. The report is in %1.").arg(page));
    QDialog::accept();
}
