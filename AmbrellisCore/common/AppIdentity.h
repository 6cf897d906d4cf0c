#pragma once

#include <QString>

namespace ambrellis::AppIdentity {

// The reverse-DNS identifier: log subsystem, queue-label prefix, settings domain.
inline QString bundleIdentifier() { return QStringLiteral("com.ambrellis.Ambrellis"); }
inline QString applicationName() { return QStringLiteral("Ambrellis"); }
inline QString version() { return QStringLiteral(AMBRELLIS_VERSION); }
inline QString queueLabel(const char* suffix) { return bundleIdentifier() + QLatin1String(suffix); }

} // namespace ambrellis::AppIdentity
