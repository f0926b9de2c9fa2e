#include "app/RunsPanel.h"

#include "app/ReportView.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "run/Undo.h"
#include "text/Error.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace tess {

namespace {

// The working folder, where the run log, the reports and the undo folder are.
constexpr const char* folder = ".";

// What tells runs apart first; the note beside the list tells the selected run whole. Every column fits
// what it holds but Outcome and FIX ITEMS, which take the room left and elide what does not fit (the
// whole text is the cell's tooltip).
enum Column { Time, Operation, Preview, Changed, LeftAlone, Outcome, Agency, Fix, ColumnCount };
// What FIX ITEMS' column takes at most: "yes", "no", or where it changed each value in turn.
constexpr int fixColumnMost = 110;

QString operationCaption(const LoggedRun& run, const std::function<QString(const std::string&)>& toText)
{
    if (run.operation == "undo")
        return QStringLiteral("Undo");
    if (run.operation == "check")
        return QStringLiteral("Check all");
    const OperationInfo* operation = findOperation(run.operation);
    return operation ? QString::fromUtf8(operation->caption) : toText(run.operation);
}

// An audit: an operation that only reads, or one whose FIX ITEMS stayed off all through the run.
bool isAudit(const LoggedRun& run)
{
    const OperationInfo* operation = findOperation(run.operation);
    return operation && (!operation->writes || (operation->fixApplies && run.fix.find("yes") == std::string::npos));
}

// Whether the Changed and Left alone columns hold rows the run changed and left: not for a preview,
// which changed nothing, nor for an audit, which counts what it found instead.
bool countsChanges(const LoggedRun& run)
{
    return !run.preview && !isAudit(run);
}

// What a run that changed nothing found, in the words of the status line and the runner's summary:
// a preview's rows that would change, an audit's finding; "" for the others.
std::string findingOf(const LoggedRun& run)
{
    if (run.preview && !isAudit(run))
        return std::to_string(run.changed) + " rows would change, " + std::to_string(run.leftAlone) + " left alone";
    return countsChanges(run) ? std::string() : run.found;
}

} // namespace

RunsPanel::RunsPanel(std::function<QString(const std::string&)> toText, QWidget* parent)
    : QWidget(parent), m_toText(std::move(toText))
{
    setObjectName(QStringLiteral("runsPanel"));
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("runs"));
    m_list->setAccessibleName(QStringLiteral("Runs in this folder"));
    m_list->setColumnCount(ColumnCount);
    m_list->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Operation"), QStringLiteral("Preview"),
                             QStringLiteral("Changed"), QStringLiteral("Left alone"), QStringLiteral("Outcome"),
                             QStringLiteral("Agency"), QStringLiteral("FIX ITEMS")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setTextElideMode(Qt::ElideRight);
    QHeaderView* header = m_list->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    for (const Column column : {Time, Operation, Preview, Changed, LeftAlone, Agency})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(Outcome, QHeaderView::Stretch);
    header->setSectionResizeMode(Fix, QHeaderView::Interactive);
    connect(m_list, &QTreeWidget::currentItemChanged, this, &RunsPanel::selectionChanged);
    // The style's selection blue under white text is too light to read (3.7:1); this one gives 5.3:1.
    QPalette palette = m_list->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(0x2a, 0x6f, 0xa8));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    m_list->setPalette(palette);

    // Beside the list: the selected run whole, and what can be done with it.
    m_details = new QWidget(parent);
    m_details->setObjectName(QStringLiteral("runDetails"));
    m_details->setFont(font);
    m_note = new QLabel(m_details);
    m_note->setObjectName(QStringLiteral("runNote"));
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_openReport = new QPushButton(QStringLiteral("Open report"), m_details);
    m_openReport->setObjectName(QStringLiteral("openReport"));
    m_undo = new QPushButton(QStringLiteral("Undo…"), m_details);
    m_undo->setObjectName(QStringLiteral("undoRun"));
    for (QPushButton* button : {m_openReport, m_undo}) {
        button->setFocusPolicy(Qt::StrongFocus);
        // Enter clicks it, as it does the operation buttons.
        button->setAutoDefault(true);
        button->setEnabled(false);
    }
    connect(m_openReport, &QPushButton::clicked, this, &RunsPanel::openReport);
    connect(m_undo, &QPushButton::clicked, this, &RunsPanel::undoRequested);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_openReport);
    buttons->addWidget(m_undo);
    buttons->addStretch();
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->addWidget(m_note, 1);
    details->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list, 1);
    setTabOrder(m_list, m_openReport);
    setTabOrder(m_openReport, m_undo);
}

void RunsPanel::refresh(const std::string& database)
{
    m_database = database;
    m_list->clear();
    try {
        m_runs = readRunLog(folder);
    } catch (const std::exception& error) {
        m_runs.clear();
        showNote(m_toText(displayText(error)));
        return;
    }
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        const LoggedRun& run = m_runs[i];
        QString outcome = m_toText(run.outcome);
        if (const std::string finding = findingOf(run); !finding.empty())
            outcome += QStringLiteral(": ") + m_toText(finding);
        if (!run.undoneAt.empty())
            outcome += QStringLiteral(", undone ") + m_toText(run.undoneAt);
        // A dash where the run changed nothing: its figures are what it found, told under Outcome.
        const bool counts = countsChanges(run);
        const QString nothing = QStringLiteral("–");
        auto* item = new QTreeWidgetItem({m_toText(run.started), operationCaption(run, m_toText),
                                          run.preview ? QStringLiteral("yes") : QStringLiteral("no"),
                                          counts ? QString::number(run.changed) : nothing,
                                          counts ? QString::number(run.leftAlone) : nothing, outcome,
                                          m_toText(run.agency), m_toText(run.fix)});
        item->setData(Time, Qt::UserRole, QVariant::fromValue(i));
        for (const Column number : {Changed, LeftAlone})
            item->setTextAlignment(number, Qt::AlignRight | Qt::AlignVCenter);
        // Whole in the tooltip where the column elides it.
        for (const Column text : {Operation, Outcome, Agency, Fix})
            item->setToolTip(text, item->text(text));
        if (!counts)
            for (const Column number : {Changed, LeftAlone})
                item->setToolTip(number, run.preview ? QStringLiteral("A preview changes nothing.")
                                                     : QStringLiteral("An audit changes nothing."));
        m_list->addTopLevelItem(item);
    }
    // FIX ITEMS as wide as it needs, up to a bound: a long history of changes is elided.
    m_list->resizeColumnToContents(Fix);
    m_list->setColumnWidth(Fix, std::min(m_list->columnWidth(Fix), fixColumnMost));
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    selectionChanged();
}

const LoggedRun* RunsPanel::selectedRun() const
{
    const QTreeWidgetItem* item = m_list->currentItem();
    if (!item)
        return nullptr;
    const std::size_t index = item->data(Time, Qt::UserRole).value<std::size_t>();
    return index < m_runs.size() ? &m_runs[index] : nullptr;
}

void RunsPanel::showNote(const QString& text)
{
    m_note->setText(text);
}

void RunsPanel::selectionChanged()
{
    const LoggedRun* run = selectedRun();
    if (!run) {
        m_openReport->setEnabled(false);
        m_undo->setEnabled(false);
        showNote(m_runs.empty() ? QStringLiteral("No runs yet in this folder.") : QString());
        return;
    }
    std::string reportNote;
    const std::string report = reportOf(*run, reportNote);
    m_openReport->setEnabled(!report.empty());
    const std::string whyNot = whyNotUndoable(*run, folder, m_database);
    m_undo->setEnabled(whyNot.empty());
    QString note = operationCaption(*run, m_toText) + QStringLiteral(" at ") + m_toText(run->started);
    if (!run->agency.empty())
        note += QStringLiteral(", agency \"") + m_toText(run->agency) + QStringLiteral("\"");
    // Only the operations FIX ITEMS decides log it; for the others it says nothing.
    if (run->operation != "undo" && !run->fix.empty())
        note += QStringLiteral(", FIX ITEMS ") + m_toText(run->fix);
    if (run->preview)
        note += QStringLiteral(", a preview");
    if (run->operation == "undo")
        note += QStringLiteral(": %1 restored, %2 left as they are; ").arg(run->changed).arg(run->leftAlone);
    else if (countsChanges(*run))
        note += QStringLiteral(": %1 changed, %2 left alone; ").arg(run->changed).arg(run->leftAlone);
    else if (const std::string finding = findingOf(*run); !finding.empty())
        note += QStringLiteral(": ") + m_toText(finding) + QStringLiteral("; ");
    else
        note += QStringLiteral("; ");
    note += m_toText(withFullStop(run->outcome)) + QStringLiteral("\n");
    if (!whyNot.empty() && isAudit(*run) && !run->preview)
        note += QStringLiteral("An audit changes nothing: there is nothing to undo.");
    else
        note +=
            whyNot.empty() ? QStringLiteral("Undo… takes back its %1 changes.").arg(run->changed) : m_toText(whyNot);
    if (!reportNote.empty())
        note += QLatin1Char(' ') + m_toText(reportNote);
    showNote(note);
}

std::string RunsPanel::reportOf(const LoggedRun& run, std::string& whyNot) const
{
    // The operation's own report name (its preview name for a preview), not whatever the line says: the
    // log is a text file anyone may edit, and the button opens what it names. A run that made no report
    // (it failed before) has none to open.
    if (run.operation == "check") {
        whyNot = "A check writes a preview report for each operation: the Check all table opens them.";
        return {};
    }
    const OperationInfo* operation = findOperation(run.operation);
    if (!operation || !*operation->report)
        return {};
    if (run.report.empty()) {
        whyNot = "The run ended before it wrote its report.";
        return {};
    }
    const std::string name = run.preview ? previewReportName(operation->report) : operation->report;
    // Every run of an operation writes its report anew (a preview its own): only the newest one's is
    // still there.
    for (const LoggedRun& newer : m_runs) {
        if (&newer == &run)
            break;
        if (newer.operation == run.operation && newer.preview == run.preview && !newer.report.empty()) {
            whyNot = "Its report was written over by the run of " + newer.started + ".";
            return {};
        }
    }
    const std::filesystem::path path = std::filesystem::absolute(name);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        whyNot = "Its report " + name + " is gone.";
        return {};
    }
    return path.string();
}

void RunsPanel::openReport()
{
    const LoggedRun* run = selectedRun();
    if (!run)
        return;
    std::string whyNot;
    const std::string report = reportOf(*run, whyNot);
    if (report.empty()) {
        showNote(m_toText(whyNot));
        return;
    }
    if (const QString said = tess::openReport(window(), report, m_toText); !said.isEmpty())
        showNote(said);
}

} // namespace tess
