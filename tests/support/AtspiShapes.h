#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <random>

namespace ambrellis::test::AtspiShapes {

// Reply arguments of many D-Bus shapes, for peers on a test bus that answer the
// accessibility bus's requests wrongly: every signature a reader might meet instead of
// its own, filled with values drawn from a seed (empty and long arrays, negative and
// huge numbers, null and odd object paths).

// The signatures make() knows; a leading "v" wraps the rest in a variant.
QStringList signatures();
// Registers the shapes' types with Qt D-Bus; make() and random() call it.
void registerTypes();
// Arguments of that signature (several for a multi-argument one such as "uu"; none
// for ""). Values follow the seed.
QList<QVariant> make(const QString& signature, quint32 seed);
// A reply of a random known signature, its values random too; sometimes two or three
// arguments, sometimes variants inside variants.
QList<QVariant> random(std::mt19937& rng);

} // namespace ambrellis::test::AtspiShapes
