#pragma once

#include "childrun.h"

#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

// A history file of `rows` rows like those a station writes, made by the updater's own schema
// steps and insert statement, in a folder of its own where the updater finds it as
// $XDG_DATA_HOME/vantor-updater/history.sqlite.
class BenchHistory
{
public:
    enum class Rows {
        // Finished updates, most of them ok, of a few thousand monitors, three stations, twelve
        // operators, one every 37 seconds; a failure's reason and message on every twentieth.
        Varied,
        // Copies of one ok row as a whole update of a monitor leaves it (no operator, no
        // failure, nothing read after the restart), each with a uid of its own: the output per
        // row is short, so the cost per row outweighs the cost per byte.
        Copies,
    };

    explicit BenchHistory(int rows, Rows kind = Rows::Varied);

    const QString &file() const { return m_file; }
    // Empty when the file was written.
    const std::string &problem() const { return m_problem; }
    double writeMs() const { return m_writeMs; }

    // The updater with these arguments, on this history.
    ChildRun updater(const std::vector<std::string> &arguments) const;
    // The sqlite3 shell on the file, with these arguments before and after its name.
    ChildRun sqlite(const std::vector<std::string> &options, const std::string &sql) const;

private:
    QTemporaryDir m_data;
    QString m_file;
    std::string m_problem;
    double m_writeMs = 0;
};
