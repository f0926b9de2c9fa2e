// tess-window-bench BUTTON [--fix]: starts the real window in the current folder (which holds
// utility.ini), waits for its start-up, clicks the button of that name as an operator would, and
// prints the seconds from the click until the operation has ended (wall, then CPU of the process).
// An error box ends it with status 1 and the box's text; so does a start-up that does not finish.
#include "app/MainWindow.h"
#include "text/TextConverter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An error box would wait for a person; it ends the measurement instead.
void failOnErrorBoxes()
{
    auto* watch = new QTimer(qApp);
    QObject::connect(watch, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "tess-window-bench: %s\n", box->text().toStdString().c_str());
            std::_Exit(1);
        }
    });
    watch->start(200);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tess-window-bench BUTTON [--fix]\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    QApplication application(argc, argv);
    tess::TForm1 form(tess::localeCodeSet());
    failOnErrorBoxes();
    form.show();

    auto* database = form.findChild<QLineEdit*>("edtDSN");
    auto* button = form.findChild<QAbstractButton*>(QString::fromLatin1(argv[1]));
    if (!database || !button) {
        std::fprintf(stderr, "tess-window-bench: the window has no button %s\n", argv[1]);
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (database->text().isEmpty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "tess-window-bench: the window did not start up within 60 s\n");
            return 1;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (argc > 2 && std::string(argv[2]) == "--fix")
        form.findChild<QCheckBox*>("cbFix")->setChecked(true);

    const auto wallBefore = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds();
    button->click(); // the handler runs the whole operation before it returns
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::printf("%.3f %.3f\n", wall, cpuSeconds() - cpuBefore);
    return 0;
}
