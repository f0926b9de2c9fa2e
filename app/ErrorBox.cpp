#include "app/ErrorBox.h"

#include <QFileInfo>
#include <QMessageBox>

#include <optional>
#include <utility>

namespace tess {

namespace {

ErrorBoxFunction& replacement()
{
    static ErrorBoxFunction box;
    return box;
}

QuestionBoxFunction& questionReplacement()
{
    static QuestionBoxFunction box;
    return box;
}

// The error box open now, if any: its text, and the message box that shows it (none where a test
// stands in for it).
struct OpenErrorBox {
    QString text;
    QMessageBox* box = nullptr;
};
std::optional<OpenErrorBox>& openBox()
{
    static std::optional<OpenErrorBox> open;
    return open;
}

} // namespace

void showErrorBox(QWidget* parent, const QString& title, const QString& text)
{
    // A box opened over another (never by the window, which replaces the open one's text) is
    // answered first; the one below is open again after it.
    const std::optional<OpenErrorBox> below = std::exchange(openBox(), OpenErrorBox{text, nullptr});
    if (const ErrorBoxFunction& replaced = replacement()) {
        replaced(parent, title, text);
    } else {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
        openBox()->box = &box;
        box.exec();
    }
    openBox() = below;
}

bool replaceOpenErrorText(const QString& text)
{
    std::optional<OpenErrorBox>& open = openBox();
    if (!open)
        return false;
    open->text = text;
    if (open->box)
        open->box->setText(text);
    return true;
}

QString openErrorText()
{
    return openBox() ? openBox()->text : QString();
}

ErrorBoxFunction replaceErrorBox(ErrorBoxFunction box)
{
    return std::exchange(replacement(), std::move(box));
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    if (const QuestionBoxFunction& box = questionReplacement())
        return box(parent, title, text);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QuestionBoxFunction replaceQuestionBox(QuestionBoxFunction box)
{
    return std::exchange(questionReplacement(), std::move(box));
}

QString applicationTitle(const QString& programPath)
{
    const QString name = QFileInfo(programPath).fileName();
    const QString stem = name.left(name.indexOf(u'.'));
    return stem.left(1) + stem.mid(1).toLower();
}

} // namespace tess
