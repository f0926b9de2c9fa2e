/*
 * Shows a list of lines in a modal dialog and returns once it is closed. Building is kept apart
 * from showing, so the dialog can be made without entering its event loop. A replacement function,
 * when set, is called instead and no dialog is built.
 */
#include "app/LinesDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace tess {

namespace {

// Returned by reference so that replaceLinesDialog can swap the stored function; it starts out
// empty, which tests as false.
LinesDialogFunction& replacement()
{
    static LinesDialogFunction dialog;
    return dialog;
}

} // namespace

QDialog* makeLinesDialog(QWidget* parent, const QString& title, const QString& heading, const QStringList& lines)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("linesDialog"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto* label = new QLabel(heading, dialog);
    label->setObjectName(QStringLiteral("linesHeading"));
    label->setWordWrap(true);
    auto* list = new QPlainTextEdit(dialog);
    list->setObjectName(QStringLiteral("linesList"));
    list->setReadOnly(true);
    // One line a row, however long: the list scrolls sideways instead of breaking a row in two.
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The break goes between lines only: three lines take two breaks, and an empty list gives an
    // empty text.
    list->setPlainText(lines.join(u'\n'));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("linesOk"));
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addWidget(buttons);
    dialog->resize(760, 360);
    return dialog;
}

void showLinesDialog(QWidget* parent, const QString& title, const QString& heading, const QStringList& lines)
{
    if (const LinesDialogFunction& dialog = replacement()) {
        dialog(parent, title, heading, lines);
        return;
    }
    // Deleted on return, which also takes it off its parent's children; otherwise each dialog
    // shown would stay until the parent goes.
    const std::unique_ptr<QDialog> dialog(makeLinesDialog(parent, title, heading, lines));
    dialog->exec();
}

LinesDialogFunction replaceLinesDialog(LinesDialogFunction dialog)
{
    return std::exchange(replacement(), std::move(dialog));
}

} // namespace tess
