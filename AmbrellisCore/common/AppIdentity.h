#pragma once

#include <QString>

namespace ambrellis::AppIdentity {

// The reverse-DNS identifier: log subsystem, queue-label prefix, settings domain.
inline QString bundleIdentifier() { return QStringLiteral("com.ambrellis.Ambrellis"); }
inline QString applicationName() { return QStringLiteral("Ambrellis"); }
// A version text, "1.0.0" when there is none.
inline QString versionOrDefault(const QString& version)
{
    const QString trimmed = version.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("1.0.0") : trimmed;
}
// The project's version, as built.
inline QString version() { return versionOrDefault(QStringLiteral(AMBRELLIS_VERSION)); }
inline QString queueLabel(const char* suffix) { return bundleIdentifier() + QLatin1String(suffix); }

} // namespace ambrellis::AppIdentity
