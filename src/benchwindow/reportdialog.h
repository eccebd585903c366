#pragma once

#include <QDate>
#include <QDialog>

#if QT_CONFIG(datetimeedit)
class QDateEdit;
#else
class QLineEdit;
#endif
class RecordKeeper;

// The bench's "Report…": asks for a period, writes the fleet report of this station's history
// for it as a page and opens the page in the desktop's browser.
class ReportDialog : public QDialog
{
    Q_OBJECT

public:
    // The last week, by default.
    static constexpr int kDefaultDays = 7;

    ReportDialog(RecordKeeper *keeper, QWidget *parent = nullptr);

    QDate from() const;
    QDate to() const;
    void setPeriod(const QDate &from, const QDate &to);
    // Where the page of the period goes: the program's data folder, one file per period.
    QString pagePath() const;

    // Writes the page and opens it; says why in a message box when it cannot.
    void accept() override;

private:
#if QT_CONFIG(datetimeedit)
    using DateField = QDateEdit;
#else
    // A Qt built without its calendar widget has no QDateEdit: the dates are typed instead.
    using DateField = QLineEdit;
#endif
    static DateField *makeDateField(QWidget *parent);
    static QDate dateOf(const DateField *field);
    static void showDate(DateField *field, const QDate &date);

    RecordKeeper *m_keeper;
    DateField *m_from;
    DateField *m_to;
};
