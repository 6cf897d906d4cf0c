#pragma once

#include "views/kit/Color.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ambrellis::kit {

// Builds the key of a kept layer in one buffer. Keys are built for every layer of
// every frame, so numbers go in as their exact bits in four fixed-width units
// (unambiguous, and far cheaper than decimal text) and nothing is concatenated
// through temporaries. Text of unbounded length belongs last, where it cannot shift
// the fields before it.
class LayerKey {
public:
    explicit LayerKey(qsizetype capacity = 160) { text_.reserve(capacity); }

    LayerKey& text(QStringView s)
    {
        text_.append(s);
        return *this;
    }
    LayerKey& text(QLatin1StringView s)
    {
        text_.append(s);
        return *this;
    }
    LayerKey& sep(char c)
    {
        text_.append(QLatin1Char(c));
        return *this;
    }
    LayerKey& number(double v)
    {
        if (v == 0)
            v = 0; // one zero, whatever its sign
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        const QChar units[4] = {QChar(char16_t(bits)), QChar(char16_t(bits >> 16)), QChar(char16_t(bits >> 32)),
                                QChar(char16_t(bits >> 48))};
        text_.append(units, 4);
        return *this;
    }
    // A whole number in decimal, as QString::number writes it.
    LayerKey& integer(qint64 v)
    {
        char16_t digits[21];
        int n = 0;
        std::uint64_t u = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v);
        do {
            digits[20 - n++] = char16_t(u'0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            digits[20 - n++] = u'-';
        text_.append(reinterpret_cast<const QChar*>(digits + 21 - n), n);
        return *this;
    }
    // The four channels, comma separated.
    LayerKey& color(const Color& c)
    {
        return number(c.red).sep(',').number(c.green).sep(',').number(c.blue).sep(',').number(c.alpha);
    }

    const QString& peek() const { return text_; }
    QString take() { return std::move(text_); }

private:
    QString text_;
};

// Names that differ only by an index ("wedge3.selection"), made once per index: a
// frame asks for several per card. Hold one per thread (thread_local); indices past
// kMadeNames are made afresh each time.
class IndexedNames {
public:
    static constexpr int kMadeNames = 1024;
    IndexedNames(QStringView prefix, QStringView suffix) : prefix_(prefix.toString()), suffix_(suffix.toString()) {}

    QString operator()(int index)
    {
        if (index < 0 || index >= kMadeNames)
            return make(index);
        if (std::size_t(index) >= made_.size())
            made_.resize(std::size_t(index) + 1);
        QString& name = made_[std::size_t(index)];
        if (name.isNull())
            name = make(index);
        return name;
    }

private:
    QString make(int index) const
    {
        LayerKey k(prefix_.size() + suffix_.size() + 12);
        return k.text(prefix_).integer(index).text(suffix_).take();
    }
    QString prefix_, suffix_;
    std::vector<QString> made_;
};

} // namespace ambrellis::kit
