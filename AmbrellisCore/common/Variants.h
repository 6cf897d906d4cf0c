#pragma once

#include <QMetaType>

namespace ambrellis {

// Whether a QVariant of this type holds an integer (signed or unsigned, any width).
inline bool isIntegerMetaType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort: return true;
    default: return false;
    }
}

} // namespace ambrellis
