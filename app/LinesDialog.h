#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace tess {

// A modal dialog that lists lines (one a row, say) in a read-only, scrollable text under a heading,
// with one OK button: "linesDialog", its "linesHeading", "linesList" and "linesOk".
QDialog* makeLinesDialog(QWidget* parent, const QString& title, const QString& heading, const QStringList& lines);
// Shows one and waits until it is closed.
void showLinesDialog(QWidget* parent, const QString& title, const QString& heading, const QStringList& lines);

// Tests replace the dialog so that nothing blocks (as replaceErrorBox); an empty function restores it.
// Returns the function that was in place.
using LinesDialogFunction =
    std::function<void(QWidget* parent, const QString& title, const QString& heading, const QStringList& lines)>;
LinesDialogFunction replaceLinesDialog(LinesDialogFunction dialog);

} // namespace tess
