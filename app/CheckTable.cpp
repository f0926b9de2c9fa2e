/*
 * Fills a table from the outcome of a check and opens the preview report of the row the operator
 * activates. Each fill replaces the rows before it and stores the report's path, hidden, in the
 * row's report cell. Activating a row reads that path back and hands it to the report viewer;
 * whatever goes wrong comes back as text and appears in the note above the table, which stays
 * until the next fill hides it.
 */
#include "app/CheckTable.h"

#include "app/ReportView.h"
#include "run/Check.h"
#include "run/OperationInfo.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace tess {

namespace {

// The order here must match both the header labels and the list of texts each row is built from,
// since those are given by position.
enum Column { OperationColumn, FoundColumn, WouldChange, LeftAlone, Report, ColumnCount };

} // namespace

CheckTable::CheckTable(std::function<QString(const std::string&)> toText, QWidget* parent)
    : QWidget(parent), m_toText(std::move(toText))
{
    setObjectName(QStringLiteral("checkPanel"));
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);
    m_note = new QLabel(QStringLiteral("Check all previews every operation, reading only, and shows here what each "
                                       "found and what its repair would change."),
                        this);
    m_note->setObjectName(QStringLiteral("checkNote"));
    m_note->setWordWrap(true);
    m_table = new QTreeWidget(this);
    m_table->setObjectName(QStringLiteral("checkTable"));
    m_table->setAccessibleName(QStringLiteral("What Check all found"));
    m_table->setToolTip(QStringLiteral("Nothing was changed. Enter or a double click opens an operation's preview "
                                       "report."));
    m_table->setColumnCount(ColumnCount);
    m_table->setHeaderLabels({QStringLiteral("Operation"), QStringLiteral("Found"), QStringLiteral("Would change"),
                              QStringLiteral("Left alone"), QStringLiteral("Preview report")});
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->setAllColumnsShowFocus(true);
    m_table->setTextElideMode(Qt::ElideMiddle);
    QHeaderView* header = m_table->header();
    header->setStretchLastSection(false);
    for (const Column column : {OperationColumn, WouldChange, LeftAlone})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(FoundColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(Report, QHeaderView::Stretch);
    // The activated item is not passed on: openReport works from the current item.
    connect(m_table, &QTreeWidget::itemActivated, this, [this] { openReport(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_note);
    layout->addWidget(m_table, 1);
}

void CheckTable::show(const CheckSummary& check)
{
    // Deletes the rows of the check before, so a second check does not append to them.
    m_table->clear();
    for (const CheckPart& part : check.parts) {
        const CheckRow row = checkRow(part);
        const QString found = m_toText(row.found);
        // The reports are in the working folder: the name says which, the tooltip where.
        auto* item = new QTreeWidgetItem({QString::fromUtf8(part.operation->caption), found,
                                          QString::fromUtf8(row.wouldChange), QString::fromUtf8(row.leftAlone),
                                          m_toText(std::filesystem::path(row.report).filename().string())});
        // The cell's text is only the file name, so the full path travels as item data. It is
        // decoded from the local 8-bit encoding, and openReport must encode it the same way to get
        // the same bytes.
        item->setData(Report, Qt::UserRole, QString::fromLocal8Bit(row.report));
        for (const Column number : {WouldChange, LeftAlone})
            item->setTextAlignment(number, Qt::AlignRight | Qt::AlignVCenter);
        // Long texts are cut in the middle to fit the column; the tooltip keeps them whole.
        item->setToolTip(FoundColumn, found);
        item->setToolTip(Report, m_toText(row.report));
        m_table->addTopLevelItem(item);
    }
    // With a current row, Enter works at once; a check without parts leaves none, and openReport
    // then does nothing.
    if (m_table->topLevelItemCount() > 0)
        m_table->setCurrentItem(m_table->topLevelItem(0));
    // The six rows need the room at the window's default size; the note comes back for a message.
    m_note->hide();
}

void CheckTable::say(const QString& message)
{
    m_note->setText(message);
    m_note->show();
}

void CheckTable::openReport()
{
    const QTreeWidgetItem* item = m_table->currentItem();
    if (!item)
        return;
    const QString report = item->data(Report, Qt::UserRole).toString();
    if (report.isEmpty()) {
        say(item->text(OperationColumn) + QStringLiteral(" wrote no preview report."));
        return;
    }
    // The qualifier is needed: inside the class the plain name finds the member, not the free
    // function. An empty answer means there is nothing to tell.
    if (const QString said = tess::openReport(window(), report.toLocal8Bit().toStdString(), m_toText); !said.isEmpty())
        say(said);
}

} // namespace tess
