#pragma once

#include <QString>

#include <functional>
#include <string>

class QDialog;
class QUrl;
class QWidget;

namespace tess {

// Hands a report to the desktop's program for text files; where no program takes it, shows it in the
// window's own viewer instead: a dialog "reportView" with the text read-only ("reportText"), decoded
// from the code page by `toText`, a find field ("reportFind", Enter finds the next match) and where the
// file is ("reportWhere"). `path` is absolute, in the file system's encoding. Gives back what the
// window's note says of it: "" when the desktop opened it, else where the file is, or why it could
// not be read.
QString openReport(QWidget* parent, const std::string& path, const std::function<QString(const std::string&)>& toText);

// Tests stand in for the desktop (one without a program for text files gives false); an empty function
// restores it. Returns the function that was in place.
using DesktopOpener = std::function<bool(const QUrl& url)>;
DesktopOpener replaceDesktopOpener(DesktopOpener opener);

} // namespace tess
