/*
 * Builds D-Bus reply arguments whose types follow a signature string and whose values come from a
 * random engine. A table maps single-type signatures to functions that draw a value and wrap it in
 * a QVariant; variants are peeled off recursively, and the few signatures with several arguments
 * are handled by hand. The draws share one engine, so the order of the calls decides the values.
 * The C++ types must be registered with Qt D-Bus before the results are sent, which both public
 * builders see to first.
 */
#include "support/AtspiShapes.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QMap>

#include <functional>
#include <limits>
#include <optional>
#include <map>
#include <mutex>
#include <tuple>

namespace ambrellis::test::AtspiShapes {

// A structure of the given member types, as D-Bus writes "(…)".
template <class... T>
struct Tuple {
    // Being a type of this namespace, the wrapper lets argument-dependent lookup find the stream
    // operators below; a bare std::tuple would not lead there.
    std::tuple<T...> members;
};

template <class... T>
QDBusArgument& operator<<(QDBusArgument& arg, const Tuple<T...>& t)
{
    arg.beginStructure();
    // The comma fold writes the members left to right, which is the order of the signature. A
    // member that is itself a Tuple comes back to this operator, so ((so)) opens two structures.
    std::apply([&](const auto&... m) { ((arg << m), ...); }, t.members);
    arg.endStructure();
    return arg;
}

template <class... T>
const QDBusArgument& operator>>(const QDBusArgument& arg, Tuple<T...>& t)
{
    arg.beginStructure();
    // Must read in the same order as the writer above, or the members would be taken with the
    // wrong types.
    std::apply([&](auto&... m) { ((arg >> m), ...); }, t.members);
    arg.endStructure();
    return arg;
}

namespace {

using SO = Tuple<QString, QDBusObjectPath>;
using SS = Tuple<QString, QString>;
using OS = Tuple<QDBusObjectPath, QString>;
using SOS = Tuple<QString, QDBusObjectPath, QString>;
using II = Tuple<int, int>;
using IIII = Tuple<int, int, int, int>;
using I = Tuple<int>;
using UU = Tuple<uint, uint>;
using NestedSO = Tuple<SO>;

// Draws values that lean towards the edges of each type. It keeps a reference to the caller's
// engine, so the engine must outlive it, and each draw moves that engine on.
class Values {
public:
    explicit Values(std::mt19937& rng) : rng_(rng) {}
    std::size_t count()
    {
        // About one draw in twenty gives 200 to 319 elements; the others give 0 to 6, so empty
        // containers are common.
        const auto r = pick(100);
        if (r < 5)
            return 200 + pick(120); // beyond the readers' small bounds
        return pick(7);
    }
    int i()
    {
        // One case in five each for zero, -1 to -1000, the top three ints and the bottom three;
        // the last gives 0 to 1999.
        switch (pick(5)) {
        case 0: return 0;
        case 1: return -1 - int(pick(1000));
        case 2: return std::numeric_limits<int>::max() - int(pick(3));
        case 3: return std::numeric_limits<int>::min() + int(pick(3));
        default: return int(pick(2000));
        }
    }
    // A third of the draws fall on the three largest values, the others on 0 to 99.
    uint u() { return pick(3) == 0 ? std::numeric_limits<uint>::max() - pick(3) : pick(100); }
    double d() { return pick(2) ? -1e300 : double(pick(1000)) / 7.0; }
    QString s()
    {
        switch (pick(6)) {
        case 0: return QString();
        case 1: return QStringLiteral(":1.%1").arg(pick(50));
        // Repeats one character from U+4E00 to U+4E31 up to 299 times; a count of 0 gives an empty
        // string. Each character takes three bytes in UTF-8, so 299 of them become 897 bytes on
        // the wire.
        case 2: return QString(int(pick(300)), QChar(0x4e00 + int(pick(50))));
        case 3: return QStringLiteral("Audio playing - x - Audio muted");
        case 4: return QString::fromUtf8("\xf0\x9f\x98\x80 tab \xe2\x80\x93 Audio playing");
        default: return QStringLiteral("name %1").arg(pick(1000));
        }
    }
    QDBusObjectPath o()
    {
        switch (pick(4)) {
        case 0: return QDBusObjectPath(QStringLiteral("/"));
        case 1: return QDBusObjectPath(QStringLiteral("/org/a11y/atspi/null"));
        default: return QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/%1").arg(pick(100)));
        }
    }
    QDBusSignature g() { return QDBusSignature(pick(2) ? QStringLiteral("(ii)") : QStringLiteral("a{sv}")); }
    template <class T, class F>
    QList<T> list(F one)
    {
        QList<T> out;
        // The length is drawn once, before the elements. Calling count() in the loop condition
        // would draw a new limit on each pass and change every later value.
        const std::size_t n = count();
        for (std::size_t k = 0; k < n; ++k)
            out.push_back(one());
        return out;
    }
    // Uniform over 0 to below - 1. The bound must be at least 1, since 0 - 1 wraps round to the
    // largest uint.
    uint pick(uint below) { return std::uniform_int_distribution<uint>(0, below - 1)(rng_); }

private:
    std::mt19937& rng_;
};

using Maker = std::function<QVariant(Values&)>;

// Keyed by signature in a sorted map, so signatures() lists them in the same order on every run
// and a seeded pick lands on the same entry. No key starts with "v", which one() takes as a
// variant prefix.
const std::map<QString, Maker>& makers()
{
    static const std::map<QString, Maker> table = [] {
        std::map<QString, Maker> m;
        // The comparison makes this a bool. Qt D-Bus picks the wire type from the C++ type in the
        // QVariant, so the bare uint would go out as "u"; the casts below serve the same end.
        m["b"] = [](Values& v) { return QVariant(v.pick(2) == 1); };
        m["y"] = [](Values& v) { return QVariant::fromValue(uchar(v.pick(256))); };
        // Narrowing keeps the low 16 bits: the largest int becomes -1 and the smallest becomes 0.
        m["n"] = [](Values& v) { return QVariant::fromValue(short(v.i())); };
        m["q"] = [](Values& v) { return QVariant::fromValue(ushort(v.u())); };
        m["i"] = [](Values& v) { return QVariant(v.i()); };
        m["u"] = [](Values& v) { return QVariant(v.u()); };
        // Widened before multiplying, so the product, at most about 2.1e15 in size, cannot
        // overflow an int.
        m["x"] = [](Values& v) { return QVariant::fromValue(qlonglong(v.i()) * 1000003); };
        // Also widened first; the shift gives values up to just under 2^52, which a uint could not
        // hold.
        m["t"] = [](Values& v) { return QVariant::fromValue(qulonglong(v.u()) << 20); };
        m["d"] = [](Values& v) { return QVariant(v.d()); };
        m["s"] = [](Values& v) { return QVariant(v.s()); };
        m["o"] = [](Values& v) { return QVariant::fromValue(v.o()); };
        m["g"] = [](Values& v) { return QVariant::fromValue(v.g()); };
        m["ay"] = [](Values& v) { return QVariant(QByteArray(int(v.count()), 'x')); };
        m["as"] = [](Values& v) { return QVariant(QStringList(v.list<QString>([&] { return v.s(); }))); };
        m["ai"] = [](Values& v) { return QVariant::fromValue(v.list<int>([&] { return v.i(); })); };
        m["au"] = [](Values& v) { return QVariant::fromValue(v.list<uint>([&] { return v.u(); })); };
        m["ad"] = [](Values& v) { return QVariant::fromValue(v.list<double>([&] { return v.d(); })); };
        m["ao"] = [](Values& v) { return QVariant::fromValue(v.list<QDBusObjectPath>([&] { return v.o(); })); };
        m["av"] = [](Values& v) {
            return QVariant(QVariantList(v.list<QVariant>([&] { return QVariant::fromValue(QDBusVariant(v.i())); })));
        };
        m["aau"] = [](Values& v) {
            // Both levels draw their own length, so one value can mix empty and long inner arrays.
            return QVariant::fromValue(v.list<QList<uint>>([&] { return v.list<uint>([&] { return v.u(); }); }));
        };
        // Braced initialisers are evaluated left to right, so the string is drawn before the path
        // and a seed repeats the same pair.
        m["a(so)"] = [](Values& v) { return QVariant::fromValue(v.list<SO>([&] { return SO{{v.s(), v.o()}}; })); };
        m["a(ss)"] = [](Values& v) { return QVariant::fromValue(v.list<SS>([&] { return SS{{v.s(), v.s()}}; })); };
        m["a(ii)"] = [](Values& v) { return QVariant::fromValue(v.list<II>([&] { return II{{v.i(), v.i()}}; })); };
        m["a(iiii)"] = [](Values& v) {
            return QVariant::fromValue(v.list<IIII>([&] { return IIII{{v.i(), v.i(), v.i(), v.i()}}; }));
        };
        m["a{ss}"] = [](Values& v) {
            QMap<QString, QString> map;
            const std::size_t n = v.count();
            // Every third key is the same, and a later insert replaces the earlier one. With n =
            // 7, passes 0, 3 and 6 share "DocURL", leaving at most five entries.
            for (std::size_t k = 0; k < n; ++k)
                map.insert(k % 3 == 0 ? QStringLiteral("DocURL") : v.s(), v.s());
            return QVariant::fromValue(map);
        };
        m["a{sv}"] = [](Values& v) {
            QVariantMap map;
            const std::size_t n = v.count();
            // Keys k0, k1 and so on are distinct, so this map has exactly n entries.
            for (std::size_t k = 0; k < n; ++k)
                map.insert(QStringLiteral("k%1").arg(k), QVariant::fromValue(QDBusVariant(v.s())));
            return QVariant(map);
        };
        m["a{us}"] = [](Values& v) {
            QMap<uint, QString> map;
            const std::size_t n = v.count();
            // Keys may repeat, mostly among the small numbers, so the map can end up shorter than
            // n.
            for (std::size_t k = 0; k < n; ++k)
                map.insert(v.u(), v.s());
            return QVariant::fromValue(map);
        };
        m["(i)"] = [](Values& v) { return QVariant::fromValue(I{{v.i()}}); };
        m["(ii)"] = [](Values& v) { return QVariant::fromValue(II{{v.i(), v.i()}}); };
        m["(uu)"] = [](Values& v) { return QVariant::fromValue(UU{{v.u(), v.u()}}); };
        m["(iiii)"] = [](Values& v) { return QVariant::fromValue(IIII{{v.i(), v.i(), v.i(), v.i()}}); };
        m["(so)"] = [](Values& v) { return QVariant::fromValue(SO{{v.s(), v.o()}}); };
        m["(ss)"] = [](Values& v) { return QVariant::fromValue(SS{{v.s(), v.s()}}); };
        m["(os)"] = [](Values& v) { return QVariant::fromValue(OS{{v.o(), v.s()}}); };
        m["(sos)"] = [](Values& v) { return QVariant::fromValue(SOS{{v.s(), v.o(), v.s()}}); };
        m["((so))"] = [](Values& v) { return QVariant::fromValue(NestedSO{{SO{{v.s(), v.o()}}}}); };
        return m;
    }();
    return table;
}

// Signatures of more than one argument, and of none.
const QStringList& multiples()
{
    static const QStringList list{QString(), QStringLiteral("uu"), QStringLiteral("ss"), QStringLiteral("(iiii)u")};
    return list;
}

// Strips one leading "v", builds the rest and wraps it: "vv(ii)" becomes a variant holding a
// variant holding two ints. A signature without a maker yields nullopt through every level, as
// does a bare "v".
std::optional<QVariant> one(const QString& signature, Values& v)
{
    if (signature.startsWith(QLatin1Char('v'))) {
        const auto inner = one(signature.mid(1), v);
        if (!inner)
            return std::nullopt;
        return QVariant::fromValue(QDBusVariant(*inner));
    }
    const auto it = makers().find(signature);
    if (it == makers().end())
        return std::nullopt;
    return it->second(v);
}

QList<QVariant> build(const QString& signature, Values& v)
{
    // An empty list is a valid reply without arguments. A signature that one() does not know ends
    // with the same result, so the caller cannot tell them apart.
    if (signature.isEmpty())
        return {};
    if (signature == QLatin1String("uu"))
        return {QVariant(v.u()), QVariant(v.u())};
    if (signature == QLatin1String("ss"))
        return {QVariant(v.s()), QVariant(v.s())};
    // The dereference relies on "(iiii)" being in the table; removing that entry would make it
    // undefined.
    if (signature == QLatin1String("(iiii)u"))
        return {*one(QStringLiteral("(iiii)"), v), QVariant(v.u())};
    const auto value = one(signature, v);
    return value ? QList<QVariant>{*value} : QList<QVariant>{};
}

} // namespace

void registerTypes()
{
    // Tests may build replies on several threads; call_once makes late callers wait until the
    // registration is done.
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<SO>();
        qDBusRegisterMetaType<SS>();
        qDBusRegisterMetaType<OS>();
        qDBusRegisterMetaType<SOS>();
        qDBusRegisterMetaType<II>();
        qDBusRegisterMetaType<IIII>();
        qDBusRegisterMetaType<I>();
        qDBusRegisterMetaType<UU>();
        qDBusRegisterMetaType<NestedSO>();
        qDBusRegisterMetaType<QList<SO>>();
        qDBusRegisterMetaType<QList<SS>>();
        qDBusRegisterMetaType<QList<II>>();
        qDBusRegisterMetaType<QList<IIII>>();
        qDBusRegisterMetaType<QList<int>>();
        qDBusRegisterMetaType<QList<uint>>();
        qDBusRegisterMetaType<QList<double>>();
        qDBusRegisterMetaType<QList<QList<uint>>>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<QMap<uint, QString>>();
    });
}

QStringList signatures()
{
    QStringList out = multiples();
    for (const auto& [signature, maker] : makers()) {
        out << signature;
        // The variant forms a property read meets.
        out << QStringLiteral("v") + signature;
    }
    out << QStringLiteral("vv(ii)");
    return out;
}

QList<QVariant> make(const QString& signature, quint32 seed)
{
    registerTypes();
    // A fresh engine for each call, so the result depends on the signature and seed and not on
    // earlier calls.
    std::mt19937 rng(seed);
    Values v(rng);
    return build(signature, v);
}

QList<QVariant> random(std::mt19937& rng)
{
    registerTypes();
    Values v(rng);
    const QStringList all = signatures();
    // The list always holds the fixed multi-argument entries, so the bound given to pick() is not
    // zero. A one in eight chance then adds each further "v"; put before "uu" it matches no maker
    // and the reply is empty.
    QString signature = all.at(qsizetype(v.pick(uint(all.size()))));
    // Deeper variants now and then.
    while (v.pick(8) == 0)
        signature.prepend(QLatin1Char('v'));
    QList<QVariant> out = build(signature, v);
    // One reply in ten gets the arguments of a second signature appended, which gives a reader
    // more than it asked for. If that draw is "", nothing is added.
    if (v.pick(10) == 0)
        out += build(all.at(qsizetype(v.pick(uint(all.size())))), v);
    return out;
}

} // namespace ambrellis::test::AtspiShapes
