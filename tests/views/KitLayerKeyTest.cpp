/*
 * Checks the text that LayerKey and IndexedNames produce, since two different values sharing a key
 * would be taken for the same thing. LayerKey is a builder: values are appended and take() hands
 * over the finished string. IndexedNames joins a prefix, an index and a suffix, and has to answer
 * alike on repeated calls.
 */
#include "views/kit/LayerKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ambrellis::kit;

namespace {

QString numberKey(double v) { return LayerKey().number(v).take(); }

TEST(LayerKey, NumbersKeepEveryBitButZerosSign)
{
    // Values a decimal rendering of fewer digits, or a hash, could merge.
    const std::pair<double, double> distinct[] = {
        {1.0, std::nextafter(1.0, 2.0)}, {0.1 + 0.2, 0.3}, {1e-300, 2e-300}, {150, std::nextafter(150.0, 0.0)}, {-1, 1},
    };
    // The neighbour of 1.0 is about 2.2e-16 away, and 0.1 + 0.2 is 0.30000000000000004, so six or
    // even fifteen digits would merge them with 1 and 0.3.
    for (const auto& [a, b] : distinct)
        EXPECT_NE(numberKey(a), numberKey(b)) << a << " and " << b;
    // The two zeros compare equal but differ in their sign bit, so a plain copy of the bits would
    // give them two keys.
    EXPECT_EQ(numberKey(0.0), numberKey(-0.0));
    // Fixed width: a number never runs into the field after it.
    EXPECT_EQ(numberKey(1.0).size(), numberKey(std::nextafter(1.0, 2.0)).size());
}

TEST(LayerKey, IntegersReadAsDecimal)
{
    // The smallest qint64 has no positive counterpart in the type, so negating it before printing
    // the digits would overflow.
    for (qint64 v : {qint64(0), qint64(7), qint64(-1), qint64(1234567890123), std::numeric_limits<qint64>::min(),
                     std::numeric_limits<qint64>::max()})
        EXPECT_EQ(LayerKey().integer(v).take(), QString::number(v));
}

TEST(IndexedNames, AnIndexsNameIsTheSameMadeOnceOrAfresh)
{
    IndexedNames names(u"wedge", u".reveal");
    // The indices fall on both sides of kMadeNames and below zero, so both the last index under
    // the limit and the first one at it are asked for.
    for (int i : {0, 1, 11, 110, IndexedNames::kMadeNames - 1, IndexedNames::kMadeNames, 5000, -3}) {
        const QString expected = QStringLiteral("wedge") + QString::number(i) + QStringLiteral(".reveal");
        EXPECT_EQ(names(i), expected);
        EXPECT_EQ(names(i), expected) << "asked again";
    }
}

} // namespace
