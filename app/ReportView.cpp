/*
 * Opens a finished report in two stages: the desktop gets the file as a URL, and only when it
 * declines is the file read, decoded and put into a dialog owned by the parent window. The dialog
 * is built once and found again by object name on later calls, so those names tie the building
 * code to the code that fills it. Searching works on the text's own cursor, which holds the place
 * between one match and the next. The replaceable opener is one function shared by the whole
 * process.
 */
#include "app/ReportView.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace tess {

namespace {

// Empty until a replacement is set. Being a local static, it is constructed on first use, and the
// reference stays valid for both the reader and the replacer.
DesktopOpener& opener()
{
    static DesktopOpener replaced;
    return replaced;
}

bool openWithDesktop(const QUrl& url)
{
    // An empty function tests as false, so without a replacement the call goes on to the real
    // desktop.
    if (const DesktopOpener& replaced = opener())
        return replaced(url);
    return QDesktopServices::openUrl(url);
}

// The next match of the find field after the cursor, from the top again after the last one.
void findNext(QPlainTextEdit* text, QLineEdit* find, QLabel* found)
{
    const QString wanted = find->text();
    if (wanted.isEmpty()) {
        found->clear();
        return;
    }
    // A hit selects the match and leaves the cursor there; a miss leaves the cursor alone. With "a
    // b a" and "a" wanted, three calls select the first, the last, then the first again through
    // the wrap below.
    if (!text->find(wanted)) {
        QTextCursor top = text->textCursor();
        top.movePosition(QTextCursor::Start);
        text->setTextCursor(top);
        if (!text->find(wanted)) {
            found->setText(QStringLiteral("Not found: ") + wanted);
            return;
        }
    }
    found->clear();
}

QDialog* makeReportView(QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("reportView"));
    auto* where = new QLabel(dialog);
    where->setObjectName(QStringLiteral("reportWhere"));
    where->setWordWrap(true);
    where->setTextFormat(Qt::PlainText);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* find = new QLineEdit(dialog);
    find->setObjectName(QStringLiteral("reportFind"));
    find->setPlaceholderText(QStringLiteral("Find (Enter: the next one)"));
    find->setClearButtonEnabled(true);
    auto* found = new QLabel(dialog);
    found->setObjectName(QStringLiteral("reportFound"));
    auto* text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("reportText"));
    text->setReadOnly(true);
    // Reports line their columns up with blanks: one line a row, in a font of fixed width.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    QObject::connect(find, &QLineEdit::returnPressed, dialog, [=] { findNext(text, find, found); });
    QObject::connect(find, &QLineEdit::textChanged, dialog, [=] {
        // Typing searches from the top, so that the first match of what is typed so far is shown.
        text->moveCursor(QTextCursor::Start);
        // Without the move, extending "a" to "ab" in the text "ab ab" would search on behind the
        // selected "a" and land on the second "ab".
        findNext(text, find, found);
    });
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(where);
    layout->addWidget(find);
    layout->addWidget(found);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    dialog->resize(760, 380);
    return dialog;
}

} // namespace

QString openReport(QWidget* parent, const std::string& path, const std::function<QString(const std::string&)>& toText)
{
    const QString shownPath = QString::fromLocal8Bit(path);
    if (openWithDesktop(QUrl::fromLocalFile(shownPath)))
        return {};
    const auto unreadable = [&](const char* why) {
        return QStringLiteral("No program of the desktop opens ") + shownPath +
               QStringLiteral(", and it cannot be read: ") + QString::fromLocal8Bit(why) + QStringLiteral(".");
    };
    std::ifstream file(path, std::ios::binary);
    // The reason is taken from errno at once, before another call can overwrite it.
    if (!file)
        return unreadable(std::strerror(errno));
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return unreadable("a read failed");
    // One viewer, showing the report asked for last.
    auto* dialog = parent->findChild<QDialog*>(QStringLiteral("reportView"), Qt::FindDirectChildrenOnly);
    // Closing only hides the dialog, so a later report reuses it along with its size and position.
    if (!dialog)
        dialog = makeReportView(parent);
    dialog->setWindowTitle(QString::fromLocal8Bit(std::filesystem::path(path).filename().string()));
    const QString where = QStringLiteral("No program of the desktop opens text files, so the report is shown here, "
                                         "read-only. The file: ") +
                          shownPath;
    dialog->findChild<QLabel*>(QStringLiteral("reportWhere"))->setText(where);
    QString text = toText(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("reportText"))->setPlainText(text);
    // Clearing a filled field fires textChanged, which also empties the "Not found" label left
    // from the previous report.
    dialog->findChild<QLineEdit*>(QStringLiteral("reportFind"))->clear();
    dialog->show();
    // A viewer already open behind other windows would stay there with show() alone.
    dialog->raise();
    dialog->activateWindow();
    return where + QStringLiteral(".");
}

DesktopOpener replaceDesktopOpener(DesktopOpener replacement)
{
    return std::exchange(opener(), std::move(replacement));
}

} // namespace tess
