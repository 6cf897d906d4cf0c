// A small Qt program with a tab widget, for tests of reading tab strips over the
// accessibility bus (Qt's bridge exposes the tab bar as a page tab list).
//
//   ambrellis_tab_client WINDOW-TITLE TAB-TITLE...
//
// Commands on standard input, one a line: "add TITLE", "close INDEX" (0-based),
// "hang SECONDS" (blocks the main thread, so the bus gets no answers), "quit".
// It prints "ready" once shown and "current INDEX" whenever the current tab changes.

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: ambrellis_tab_client WINDOW-TITLE TAB-TITLE...\n");
        return 2;
    }
    QTabWidget tabs;
    tabs.setWindowTitle(args.at(1));
    for (int i = 2; i < args.size(); ++i)
        tabs.addTab(new QLabel(args.at(i)), args.at(i));
    tabs.resize(480, 320);
    QObject::connect(&tabs, &QTabWidget::currentChanged, [](int index) {
        std::printf("current %d\n", index);
        std::fflush(stdout);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[512];
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        const QString command = QString::fromUtf8(line).trimmed();
        if (command.startsWith(QLatin1String("add ")))
            tabs.addTab(new QLabel(command.mid(4)), command.mid(4));
        else if (command.startsWith(QLatin1String("close ")))
            tabs.removeTab(command.mid(6).toInt());
        else if (command.startsWith(QLatin1String("hang ")))
            QThread::msleep(static_cast<unsigned long>(command.mid(5).toDouble() * 1000));
        else if (command == QLatin1String("quit"))
            app.quit();
        std::printf("done %s\n", qPrintable(command));
        std::fflush(stdout);
    });

    tabs.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
