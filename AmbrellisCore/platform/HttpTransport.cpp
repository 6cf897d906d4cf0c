/*
 * Finds a header by lower-casing only the requested name, so stored names must already be
 * lower-case.
 */
#include "platform/HttpTransport.h"

namespace ambrellis {

QByteArray HttpResponse::header(const QByteArray& name) const
{
    const QByteArray lower = name.toLower();
    for (const auto& [k, v] : headers) {
        if (k == lower)
            return v;
    }
    return {};
}

} // namespace ambrellis
