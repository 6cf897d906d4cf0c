#include "common/AppIdentity.h"
#include "common/Log.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(ambrellis::AppIdentity::applicationName());
    QCoreApplication::setApplicationVersion(ambrellis::AppIdentity::version());

    ambrellis::Log::app().info(QStringLiteral("Ambrellis %1 starting").arg(ambrellis::AppIdentity::version()));
    QTextStream(stdout) << "Ambrellis " << ambrellis::AppIdentity::version()
                        << ": the switcher's overlay and desktop integration are not built yet;"
                           " this build provides the core library and its tests.\n";
    return 0;
}
