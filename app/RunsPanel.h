#pragma once

#include "run/RunLog.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tess {

// The runs of the working folder, newest first, as its run log tells them (this widget: the list); and
// beside it, in a widget of its own that the window places (details()), the selected run told whole,
// Open report (the desktop's application for the file) and Undo… (which the window carries out).
class RunsPanel : public QWidget {
    Q_OBJECT
public:
    // `toText` turns a text of the code page (the log's values) into what the panel shows.
    RunsPanel(std::function<QString(const std::string&)> toText, QWidget* parent);

    // Reads the run log again and selects the newest run; `database` is the one utility.ini connects to.
    void refresh(const std::string& database);
    // The selected run; nullptr when none is.
    const LoggedRun* selectedRun() const;
    // Says something about the selected run in place of the panel's own note (why its undo failed).
    void showNote(const QString& text);

    QWidget* details() const { return m_details; }
    QTreeWidget* list() const { return m_list; }
    QPushButton* openReportButton() const { return m_openReport; }
    QPushButton* undoButton() const { return m_undo; }

signals:
    void undoRequested();

private:
    void selectionChanged();
    void openReport();
    // The selected run's report file as a path, and why it cannot be opened ("" when it can).
    std::string reportOf(const LoggedRun& run, std::string& whyNot) const;

    std::function<QString(const std::string&)> m_toText;
    std::string m_database;
    std::vector<LoggedRun> m_runs;
    QTreeWidget* m_list = nullptr;
    QWidget* m_details = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_openReport = nullptr;
    QPushButton* m_undo = nullptr;
};

} // namespace tess
