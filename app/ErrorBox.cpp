#include "app/ErrorBox.h"

#include <QFileInfo>
#include <QMessageBox>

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

} // namespace

void showErrorBox(QWidget* parent, const QString& title, const QString& text)
{
    if (const ErrorBoxFunction& box = replacement()) {
        box(parent, title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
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
