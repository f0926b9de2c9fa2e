#include "app/MainWindow.h"
#include "text/TextConverter.h"

#include <QApplication>

#include <clocale>

int main(int argc, char* argv[])
{
    // The locale's code set is the code page that every text of the tool is held in.
    std::setlocale(LC_ALL, "");
    const std::string codeSet = tess::localeCodeSet();

    QApplication application(argc, argv);
    tess::TForm1 form(codeSet);
    form.show();
    return application.exec();
}
