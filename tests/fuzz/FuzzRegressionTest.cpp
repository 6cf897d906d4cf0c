// Every fuzz target, replayed on its kept inputs (corpus/<Name>/: seeds and the inputs
// that once found a fault) and on a bounded number of seeded mutations of them, so a
// parser that regresses fails here and not only under the fuzzer.
#include "FuzzTarget.h"
#include "support/LogCapture.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

namespace ambrellis::fuzz {

// The list is built on the first call, so it is ready for whichever static initialiser registers a
// target first. A vector at namespace scope might not be constructed by then.
std::vector<Target>& targets()
{
    static std::vector<Target> all;
    return all;
}

namespace {

std::vector<QByteArray> keptInputs(const char* name)
{
    std::vector<QByteArray> inputs;
    const QDir dir(QStringLiteral(AMBRELLIS_FUZZ_CORPUS "/") + QString::fromLatin1(name));
    // Sorting by name keeps the order steady between runs, so the seeded picks by index meet the
    // same inputs. A missing directory gives an empty list, which the replay test turns into a
    // failure.
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(file));
        if (f.open(QIODevice::ReadOnly))
            inputs.push_back(f.readAll());
    }
    return inputs;
}

// Byte flips, insertions, deletions, splices and copies of interesting values: the
// cheap half of what libFuzzer does, enough to walk past a parser's first checks.
QByteArray mutate(QByteArray input, const std::vector<QByteArray>& pool, std::mt19937& random)
{
    // Values with zero bytes need their length spelled out, since a plain literal would end at the
    // first zero.
    static const QByteArray interesting[] = {QByteArray("\xff\xff\xff\xff", 4),
                                             QByteArray("\x00\x00\x00\x80", 4),
                                             QByteArray("\x7f\xff\xff\xff", 4),
                                             QByteArray("\x00", 1),
                                             "{",
                                             "[",
                                             "\"",
                                             "\\u0000",
                                             "%",
                                             "<",
                                             "=",
                                             "\n",
                                             "\x1b%G",
                                             "\xc3"};
    // One to four changes are made, each on the result of the one before.
    const int steps = 1 + int(random() % 4);
    for (int step = 0; step < steps; ++step) {
        // Gives an index from 0 to bound - 1, or 0 when there is nothing to choose from.
        // Insertions pass size + 1 so that the end counts as a place too: three bytes offer places
        // 0 to 3.
        const auto at = [&](qsizetype bound) { return bound > 0 ? qsizetype(random() % quint64(bound)) : 0; };
        switch (random() % 6) {
        case 0:
            // An empty input has no byte to overwrite, so the step is spent without effect.
            if (!input.isEmpty())
                input[at(input.size())] = char(random());
            break;
        case 1: input.insert(at(input.size() + 1), char(random())); break;
        case 2:
            if (!input.isEmpty()) {
                const qsizetype from = at(input.size());
                // Takes out 1 to 16 bytes and stays inside the input: with 10 bytes and a start at
                // 7, the second draw is 0 to 2, so 1 to 3 bytes go.
                input.remove(from, 1 + at(std::min<qsizetype>(16, input.size() - from)));
            }
            break;
        case 3: {
            input.insert(at(input.size() + 1), interesting[random() % std::size(interesting)]);
            break;
        }
        case 4:
            if (!pool.empty()) {
                const QByteArray& other = pool[random() % pool.size()];
                // Joins a head of this input to a tail of a kept one; either part may be empty or
                // whole.
                input = input.left(at(input.size() + 1)) + other.mid(at(other.size() + 1));
            }
            break;
        default:
            if (!input.isEmpty()) {
                const qsizetype from = at(input.size());
                // The piece is taken before the insertion changes the input. It is 1 to 32 bytes
                // long, and mid() cuts it short at the end.
                const QByteArray piece = input.mid(from, 1 + at(32));
                input.insert(at(input.size() + 1), piece);
            }
            break;
        }
    }
    return input;
}

// The result is not looked at, so a fault has to show itself inside the target. An empty array
// still gives a valid pointer, with size 0.
void run(const Target& target, const QByteArray& input)
{
    target.entry(reinterpret_cast<const std::uint8_t*>(input.constData()), std::size_t(input.size()));
}

} // namespace

TEST(FuzzRegression, TargetsAreRegisteredOnceEach)
{
    std::set<std::string> names;
    for (const Target& target : targets())
        EXPECT_TRUE(names.insert(target.name).second) << target.name;
    // This is a floor, not an exact count: added targets pass, while a drop below seven fails.
    EXPECT_GE(names.size(), 7u);
}

class FuzzTargetReplay : public ::testing::TestWithParam<std::size_t> {
public:
    // The targets that set X properties need a server: the suite's own Xvfb.
    static void SetUpTestSuite()
    {
        QString whyNot;
        if (test::XDesktop* desktop = test::XDesktop::shared(&whyNot))
            ::setenv("DISPLAY", desktop->display().toLocal8Bit().constData(), 1);
        else
            std::fprintf(stderr, "no X server for the X11 targets: %s\n", qPrintable(whyNot));
    }
};

TEST_P(FuzzTargetReplay, KeptInputsAndTheirMutationsPass)
{
    const Target& target = targets()[GetParam()];
    const test::LogCapture quiet; // the parsers log what they refuse
    // So do Qt's image readers, through Qt's own messages.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const std::vector<QByteArray> kept = keptInputs(target.name);
    // The test has to stop on an empty list, because the picks below take a remainder by its size.
    ASSERT_FALSE(kept.empty()) << "no kept inputs in corpus/" << target.name;
    for (const QByteArray& input : kept)
        run(target, input);
    run(target, {});

    // The seed depends on the index alone, so a target meets the same random sequence on each run
    // and its neighbours meet others.
    std::mt19937 random(0xA3B5u + unsigned(GetParam()));
    // Slow targets stop before 400 mutations. The clock is read only between inputs, so a single
    // long one can overrun the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < deadline; ++i)
        run(target, mutate(kept[random() % kept.size()], kept, random));
    qInstallMessageHandler(previous);
}

// GoogleTest evaluates the range when it is initialised, after static initialisers in the program
// have registered their targets. The end is exclusive: seven targets give 0 to 6.
INSTANTIATE_TEST_SUITE_P(AllTargets, FuzzTargetReplay, ::testing::Range<std::size_t>(0, targets().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             // GoogleTest wants these names unique and made of letters, digits and
                             // underscores, so target names are bound by that too.
                             return std::string(targets()[param.param].name);
                         });

} // namespace ambrellis::fuzz
