#include "app/MainWindow.h"
#include "app/WorkingFolder.h"
#include "text/TextConverter.h"

#include <QApplication>

#include <clocale>
#include <filesystem>

int main(int argc, char* argv[])
{
    // The locale's code set is the code page that every text of the tool is held in.
    std::setlocale(LC_ALL, "");
    const std::string codeSet = tess::localeCodeSet();

    // Started from a menu, the window works in its settings folder; a missing utility.ini there is
    // named in the error box of the start-up.
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    const std::filesystem::path folder = tess::chooseWorkingFolder(current, tess::configHome());
    if (!error && folder != current) {
        std::filesystem::create_directories(folder, error);
        std::filesystem::current_path(folder, error);
    }

    QApplication application(argc, argv);
    tess::TForm1 form(codeSet);
    form.show();
    return application.exec();
}
