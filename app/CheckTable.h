#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QTreeWidget;
class QLabel;

namespace tess {

struct CheckSummary;

// What Check all found: one row an operation (what it found, the rows a repair would change and leave
// alone, its preview report); Enter or a double click on a row opens that report.
class CheckTable : public QWidget {
    Q_OBJECT
public:
    CheckTable(std::function<QString(const std::string&)> toText, QWidget* parent);

    // Shows a check's outcome, each part in its row; the rows of parts not run say so.
    void show(const CheckSummary& check);
    QTreeWidget* table() const { return m_table; }

private:
    void openReport();
    // A message about the table (a report that could not be opened) above it.
    void say(const QString& message);

    std::function<QString(const std::string&)> m_toText;
    QLabel* m_note = nullptr;
    QTreeWidget* m_table = nullptr;
};

} // namespace tess
