#include "support/RegistryFixture.h"

#include "platform/simulated/StaticAXElement.h"

using namespace ambrellis;

namespace {

class WindowRegistryStrictResolution : public test::RegistryFixture {
protected:
    WindowEntry cardFor(WindowID id, AXElementRef element)
    {
        WindowEntry e;
        e.windowID = id;
        e.processID = app;
        e.title = QStringLiteral("Draft");
        e.axElement = std::move(element);
        return e;
    }
    static WindowID numberOf(const AXElementRef& element)
    {
        auto* w = dynamic_cast<SimulatedWindowElement*>(element.get());
        return w ? w->windowNumber() : 0;
    }

    ProcessID app = platform.app(QStringLiteral("Writer"));
};

TEST_F(WindowRegistryStrictResolution, TakesOnlyAnElementThatIsTheCardsWindow)
{
    const WindowID draft = platform.window(app, QStringLiteral("Draft"));
    const WindowID notes = platform.window(app, QStringLiteral("Notes"));

    // The card's element now answers for another window: the window with the card's
    // number is looked up instead.
    auto stray = StaticAXElement::make({{QStringLiteral("AXRole"), QStringLiteral("AXWindow")}}, app);
    stray->setWindowNumber(notes);
    EXPECT_EQ(numberOf(registry->resolveAXElementStrictly(cardFor(draft, stray))), draft);

    // An own element whose number cannot be read is trusted.
    auto unnumbered = StaticAXElement::make({{QStringLiteral("AXRole"), QStringLiteral("AXWindow")}}, app);
    EXPECT_EQ(registry->resolveAXElementStrictly(cardFor(draft, unnumbered)), unnumbered);

    // Gone: no guess by title or by the only remaining window.
    platform.desktop.closeWindow(draft);
    EXPECT_EQ(registry->resolveAXElementStrictly(cardFor(draft, nullptr)), nullptr);
    EXPECT_EQ(registry->isWindowListed(draft), std::optional<bool>(false));
    EXPECT_EQ(registry->isWindowListed(notes), std::optional<bool>(true));
    platform.desktop.setWindowListFails(true);
    EXPECT_EQ(registry->isWindowListed(notes), std::nullopt);
}

} // namespace
