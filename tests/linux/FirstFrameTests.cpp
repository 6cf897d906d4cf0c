#include "support/ProgramOnDisplay.h"
#include "support/XDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

using namespace ambrellis;

namespace {

constexpr std::uint8_t kMiddleButton = 2;
constexpr std::uint8_t kEscape = 1 + 8;
// The desktop behind the panel: no part of a true picture of it is black.
constexpr std::uint32_t kRootColour = 0x3A6EA5;
const QString kQtBackingStoreLine = QStringLiteral("the overlay is drawn through Qt's backing store");

// A connection of the test's own that sees the root's children mapped and reads the
// screen, so that nothing else reads its events.
class ScreenWatch {
public:
    explicit ScreenWatch(const QString& display)
    {
        c_ = xcb_connect(display.toUtf8().constData(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, mask);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~ScreenWatch() { xcb_disconnect(c_); }
    bool ok() const { return root_ != 0; }

    // The next override-redirect window mapped (mapped: true) or `window` unmapped.
    std::optional<xcb_window_t> next(bool mapped, xcb_window_t window, double timeoutSeconds)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const int type = e->response_type & 0x7f;
                std::optional<xcb_window_t> found;
                if (mapped && type == XCB_MAP_NOTIFY) {
                    const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    if (m->override_redirect)
                        found = m->window;
                } else if (!mapped && type == XCB_UNMAP_NOTIFY) {
                    if (reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == window)
                        found = window;
                }
                std::free(e);
                if (found)
                    return found;
            }
            const int left = int(timeoutSeconds * 1000) - int(timer.elapsed());
            if (left <= 0 || xcb_connection_has_error(c_))
                return std::nullopt;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, left);
        }
    }

    // The share of the window's area that the screen shows black.
    std::optional<double> blackShare(xcb_window_t window)
    {
        auto g = xreply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
        if (!g || g->width == 0 || g->height == 0)
            return std::nullopt;
        auto image = xreply(xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, g->x, g->y, g->width, g->height, ~0u), nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < int(g->width) * g->height * 4)
            return std::nullopt;
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        const int n = int(g->width) * g->height;
        int black = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint32_t p = pixels[i];
            if (((p >> 16) & 0xff) <= 6 && ((p >> 8) & 0xff) <= 6 && (p & 0xff) <= 6)
                ++black;
        }
        return double(black) / n;
    }

    // What the screen shows where the window is.
    QImage picture(xcb_window_t window)
    {
        auto g = xreply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
        if (!g || g->width == 0 || g->height == 0)
            return {};
        auto image = xreply(xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, g->x, g->y, g->width, g->height, ~0u), nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < int(g->width) * g->height * 4)
            return {};
        return QImage(xcb_get_image_data(image.get()), g->width, g->height, int(g->width) * 4, QImage::Format_RGB32)
            .copy();
    }

    void paintRoot(std::uint32_t colour)
    {
        xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(c_, 0, root_, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

class FirstFrame : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override
    {
        if (test::ProgramOnDisplay::path().isEmpty())
            GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
        desk = test::XDesktop::shared(&whyNot);
        if (!desk)
            GTEST_SKIP() << whyNot.toStdString();
        watch = std::make_unique<ScreenWatch>(desk->display());
        ASSERT_TRUE(watch->ok());
        watch->paintRoot(kRootColour);
        terminals = desk->startTerminals({QStringLiteral("first frame one"), QStringLiteral("first frame two")});
        ASSERT_EQ(terminals.size(), 2u);
    }
    void TearDown() override
    {
        program.reset();
        for (const auto& t : terminals)
            desk->closeTerminal(t);
        if (watch)
            watch->paintRoot(0);
    }

    QString whyNot;
    test::XDesktop* desk = nullptr;
    QTemporaryDir scratch;
    std::unique_ptr<ScreenWatch> watch;
    std::unique_ptr<test::ProgramOnDisplay> program;
    std::vector<test::XDesktop::Terminal> terminals;
};

// Every frame from the map until the cards are drawn, on a desktop without a
// compositor (where clear pixels show black): the first press after the start, with
// nothing read or drawn yet, and the presses after it, warm, or cold: with what is
// kept for a quick next press let go at once after each hide, as after a long pause.
TEST_P(FirstFrame, NoFrameOfThePanelShowsBlack)
{
#ifdef AMBRELLIS_SANITIZED
    GTEST_SKIP() << "a sanitized program is too slow for the reads to follow its frames";
#endif
    const auto [layout, cold] = GetParam();
    const QString config = scratch.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Ambrellis")));
    QFile settings(config + QStringLiteral("/Ambrellis/com.ambrellis.Ambrellis.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("{\"overlayLayoutStyle\": %1}").arg(layout).toUtf8());
    settings.close();
    program = std::make_unique<test::ProgramOnDisplay>(desk->display(), scratch.path(), config);
    program->setEnvironment(QStringLiteral("AMBRELLIS_LOG_DEBUG"), QStringLiteral("1"));
    if (cold)
        program->setEnvironment(QStringLiteral("AMBRELLIS_HIDDEN_KEEP_SECONDS"), QStringLiteral("0"));
    ASSERT_TRUE(program->start()) << program->output().toStdString();

    for (int press = 1; press <= 4; ++press) {
        SCOPED_TRACE(press == 1 ? "the first press after the start" : "a later press");
        test::xtest::tap(desk->x(), kMiddleButton, 60);
        const std::optional<xcb_window_t> panel = watch->next(true, 0, 10);
        ASSERT_TRUE(panel) << program->output().toStdString();
        const QString cardsLine = QStringLiteral("cards first drawn in presentation %1 ").arg(press);
        int frames = 0;
        bool drawn = false;
        // The screen is read as fast as it answers until a read after the cards' frame.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            QCoreApplication::processEvents(); // the program's output comes in through the loop
            drawn = drawn || program->output().contains(cardsLine);
            const std::optional<double> black = watch->blackShare(*panel);
            ASSERT_TRUE(black);
            ++frames;
            EXPECT_LT(*black, 0.25) << "read " << frames << " after the map shows the panel black";
            if (drawn)
                break;
        }
        EXPECT_TRUE(drawn) << program->output().toStdString();
        // These frames were the panel's own puts, not Qt's backing store's.
        EXPECT_FALSE(program->output().contains(kQtBackingStoreLine)) << program->output().toStdString();
        RecordProperty("reads" + std::to_string(press), frames);
        // The frame is put right behind the map, before the program takes the keyboard.
        EXPECT_TRUE(test::XDesktop::waitFor([&] { return test::keyboardGrabbedElsewhere(desk->x()); }, 5));
        test::xtest::typeAtOnce(desk->x(), {kEscape});
        ASSERT_TRUE(watch->next(false, *panel, 10)) << program->output().toStdString();
        // A press within 0.12 s of a dismissal is not taken for a new one.
        QElapsedTimer guard;
        guard.start();
        test::XDesktop::waitFor([&] { return guard.elapsed() > 200; }, 1);
    }
}

// The list at rest shows the same pixels whether the panel puts its frames itself or
// Qt's backing store does: the first frame put whole, the reveal's damaged ones after.
TEST(PresentedFrames, ThePanelAtRestShowsWhatQtsBackingStoreShows)
{
#ifdef AMBRELLIS_SANITIZED
    GTEST_SKIP() << "a sanitized program is too slow to come to rest in time";
#endif
    if (test::ProgramOnDisplay::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    ScreenWatch watch(desk->display());
    ASSERT_TRUE(watch.ok());
    watch.paintRoot(kRootColour);
    const std::vector<test::XDesktop::Terminal> terminals =
        desk->startTerminals({QStringLiteral("presented one"), QStringLiteral("presented two")});
    ASSERT_EQ(terminals.size(), 2u);
    std::vector<QImage> pictures;
    for (const bool throughQt : {false, true}) {
        SCOPED_TRACE(throughQt ? "through Qt's backing store" : "presented");
        QTemporaryDir scratch;
        const QString config = scratch.filePath(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Ambrellis")));
        QFile settings(config + QStringLiteral("/Ambrellis/com.ambrellis.Ambrellis.json"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("{\"overlayLayoutStyle\": 2}");
        settings.close();
        test::ProgramOnDisplay program(desk->display(), scratch.path(), config);
        program.setEnvironment(QStringLiteral("AMBRELLIS_LOG_DEBUG"), QStringLiteral("1"));
        if (throughQt)
            program.setEnvironment(QStringLiteral("AMBRELLIS_QT_BACKING_STORE"), QStringLiteral("1"));
        ASSERT_TRUE(program.start()) << program.output().toStdString();
        // The cards name applications once those are read: both programs show them.
        ASSERT_TRUE(program.waitForOutput(QStringLiteral("indexed "))) << program.output().toStdString();
        test::xtest::tap(desk->x(), kMiddleButton, 60);
        const std::optional<xcb_window_t> panel = watch.next(true, 0, 10);
        ASSERT_TRUE(panel) << program.output().toStdString();
        ASSERT_TRUE(program.waitForOutput(QStringLiteral("cards first drawn in presentation 1 ")))
            << program.output().toStdString();
        // At rest once three reads a quarter of a second apart agree: on a loaded
        // machine the program can miss a quarter of a second mid-reveal.
        QImage shown;
        int agreeing = 0;
        QElapsedTimer timer;
        timer.start();
        for (QImage before; timer.elapsed() < 8000; before = shown) {
            QElapsedTimer pause;
            pause.start();
            test::XDesktop::waitFor([&] { return pause.elapsed() > 250; }, 1);
            shown = watch.picture(*panel);
            if (shown.isNull() || shown != before)
                agreeing = 0;
            else if (++agreeing == 2)
                break;
        }
        ASSERT_FALSE(shown.isNull());
        pictures.push_back(shown);
        EXPECT_EQ(program.output().contains(kQtBackingStoreLine), throughQt) << program.output().toStdString();
        test::xtest::typeAtOnce(desk->x(), {kEscape});
        EXPECT_TRUE(watch.next(false, *panel, 10)) << program.output().toStdString();
    }
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    int differing = 0;
    QRect where;
    for (int y = 0; y < pictures[0].height(); ++y)
        for (int x = 0; x < pictures[0].width(); ++x)
            if ((pictures[0].pixel(x, y) & 0xffffff) != (pictures[1].pixel(x, y) & 0xffffff)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    EXPECT_EQ(differing, 0) << "of " << pictures[0].width() * pictures[0].height() << " pixels, within ("
                            << where.x() << ", " << where.y() << ") " << where.width() << " x " << where.height();
    if (differing != 0) {
        const QString kept = QDir::temp().filePath(QStringLiteral("ambrellis-presented-%1.png"));
        pictures[0].save(kept.arg(QStringLiteral("own")));
        pictures[1].save(kept.arg(QStringLiteral("qt")));
        ADD_FAILURE() << "kept as " << kept.arg(QStringLiteral("own|qt")).toStdString();
    }
    for (const auto& t : terminals)
        desk->closeTerminal(t);
    watch.paintRoot(0);
}

// A server that will not share memory with the program (a client over TCP, as from
// another machine): the panel is drawn through Qt's backing store, which is logged, and
// its frames still show the desktop, not black.
TEST(FirstFrameWithoutSharedMemory, ThePanelIsDrawnThroughQtsBackingStore)
{
    if (test::ProgramOnDisplay::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    QString whyNot;
    test::XDesktop* desk = test::XDesktop::sharedListeningOnTcp(&whyNot);
    if (!desk)
        GTEST_SKIP() << whyNot.toStdString();
    ScreenWatch watch(desk->display());
    ASSERT_TRUE(watch.ok());
    watch.paintRoot(kRootColour);
    const std::vector<test::XDesktop::Terminal> terminals = desk->startTerminals({QStringLiteral("over tcp")});
    ASSERT_EQ(terminals.size(), 1u);
    QTemporaryDir scratch;
    const QString config = scratch.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config));
    {
        test::ProgramOnDisplay program(QStringLiteral("127.0.0.1") + desk->display(), scratch.path(), config);
        program.setEnvironment(QStringLiteral("AMBRELLIS_LOG_DEBUG"), QStringLiteral("1"));
        ASSERT_TRUE(program.start()) << program.output().toStdString();
        test::xtest::tap(desk->x(), kMiddleButton, 60);
        const std::optional<xcb_window_t> panel = watch.next(true, 0, 10);
        ASSERT_TRUE(panel) << program.output().toStdString();
        EXPECT_TRUE(program.waitForOutput(kQtBackingStoreLine + QStringLiteral(": the X server cannot share memory")))
            << program.output().toStdString();
        EXPECT_TRUE(program.waitForOutput(QStringLiteral("cards first drawn in presentation 1 ")))
            << program.output().toStdString();
        // Read after the cards' frame is on the screen (the server has taken Qt's put
        // before it answers this read).
        QElapsedTimer settle;
        settle.start();
        test::XDesktop::waitFor([&] { return settle.elapsed() > 100; }, 1);
        const std::optional<double> black = watch.blackShare(*panel);
        ASSERT_TRUE(black);
        EXPECT_LT(*black, 0.25);
        EXPECT_TRUE(test::XDesktop::waitFor([&] { return test::keyboardGrabbedElsewhere(desk->x()); }, 5));
        test::xtest::typeAtOnce(desk->x(), {kEscape});
        EXPECT_TRUE(watch.next(false, *panel, 10)) << program.output().toStdString();
    }
    for (const auto& t : terminals)
        desk->closeTerminal(t);
    watch.paintRoot(0);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, bool>>& c)
{
    static const char* const names[] = {"strip", "grid", "list", "circular", "spiral"};
    return std::string(names[std::get<0>(c.param)]) + (std::get<1>(c.param) ? "Cold" : "Warm");
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, FirstFrame,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4), ::testing::Bool()), caseName);

} // namespace
