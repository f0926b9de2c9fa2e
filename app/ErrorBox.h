#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tess {

// Shows an error text in a modal critical message box with one OK button.
void showErrorBox(QWidget* parent, const QString& title, const QString& text);
// While an error box is open (its nested event loop runs the window's timers and file watchers), a
// newer problem takes the place of the text it shows instead of opening a box over it: true then;
// false when no error box is open.
bool replaceOpenErrorText(const QString& text);
// The text the open error box shows now; empty when none is open.
QString openErrorText();

// Tests replace the message box so that nothing blocks; an empty function restores it.
// Returns the function that was in place.
using ErrorBoxFunction = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
ErrorBoxFunction replaceErrorBox(ErrorBoxFunction box);

// Asks a yes-or-no question in a modal message box; true for yes. Tests replace it the same way.
bool askYesNo(QWidget* parent, const QString& title, const QString& text);
using QuestionBoxFunction = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
QuestionBoxFunction replaceQuestionBox(QuestionBoxFunction box);

// The title of error boxes: the program file's name without its folder and without everything from
// its first full stop, the first character as it stands and the rest in lower case.
QString applicationTitle(const QString& programPath);

} // namespace tess
