#pragma once

#include "platform/Clock.h"
#include "views/kit/Color.h"

#include <QImage>
#include <QString>

#include <map>
#include <optional>

namespace ambrellis::kit {

// The time animations are sampled at, in seconds. Injected so tests step frames by
// hand; the overlay uses the system clock's uptime.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual double now() const = 0;
};

class ClockFrameClock final : public FrameClock {
public:
    explicit ClockFrameClock(const Clock& clock) : clock_(clock) {}
    double now() const override { return clock_.uptimeSeconds(); }

private:
    const Clock& clock_;
};

// Stepped by hand (tests, benchmarks): `t` is the time.
class ManualFrameClock final : public FrameClock {
public:
    explicit ManualFrameClock(double start = 0) : t(start) {}
    double now() const override { return t; }
    double t;
};

struct Animation {
    enum class Kind { spring, easeOut, easeInOut, easeIn, linear };
    Kind kind = Kind::easeInOut;
    double duration = 0.35;     // timing curves; the spring's response
    double dampingFraction = 1; // springs only
    double delay = 0;

    static Animation spring(double response, double dampingFraction)
    {
        return {Kind::spring, response, dampingFraction, 0};
    }
    static Animation easeOut(double duration) { return {Kind::easeOut, duration, 1, 0}; }
    static Animation easeIn(double duration) { return {Kind::easeIn, duration, 1, 0}; }
    static Animation easeInOut(double duration) { return {Kind::easeInOut, duration, 1, 0}; }
    static Animation linear(double duration) { return {Kind::linear, duration, 1, 0}; }
    Animation delayed(double seconds) const
    {
        Animation a = *this;
        a.delay = seconds;
        return a;
    }
    friend bool operator==(const Animation&, const Animation&) = default;
};

// Progress 0...1 of a timing curve at a fraction 0...1 of its duration.
double timingCurve(Animation::Kind kind, double fraction);

// Position and velocity of a spring that started at `from` with velocity `v0`,
// `t` seconds ago, heading for `to`.
struct SpringState {
    double value;
    double velocity;
};
SpringState springAt(double from, double to, double v0, double t, double response, double dampingFraction);

// Animated values keyed by name, as views ask for them while building their trees:
// a value jumps on first use and whenever no animation is given (reduce motion),
// and otherwise moves from where it is now to its new target. A retargeted spring
// keeps its velocity. All values belong to one presentation; a new one starts afresh.
class Animator {
public:
    explicit Animator(const FrameClock& clock) : clock_(clock) {}

    void setPresentation(qint64 presentationID);
    qint64 presentation() const { return presentation_; }

    double value(const QString& key, double target, const std::optional<Animation>& animation);
    // A reveal's progress: 0 while `isRevealed` is false, moving to 1 along `animation`
    // once it is true, as value() would. A presentation may be revealed before its
    // first frame is built, so that the first frame on the screen already lays the
    // reveal out: a progress first asked for within that frame starts at 0, as though
    // a hidden frame had come before it. One first asked for in a later frame (a card
    // that comes while shown) is at 1 at once.
    double reveal(const QString& key, bool isRevealed, const std::optional<Animation>& animation);
    // The values asked for between these are those of the presentation's first frame.
    void beginFirstFrame() { firstFrame_ = true; }
    void endFirstFrame() { firstFrame_ = false; }
    Color color(const QString& key, const Color& target, const std::optional<Animation>& animation);

    // A cross-fade between the last two contents shown under a key (an identity of
    // the content, such as an image's cache key): `previous` fades out as
    // `progress` runs from 0 to 1.
    struct CrossFade {
        QString previous;
        QString current;
        double progress = 1;
    };
    CrossFade crossFade(const QString& key, const QString& contentIdentity, const std::optional<Animation>& animation);
    // The same for pictures (a null image is none): the one shown before is kept
    // while it fades out, and let go once the fade is over.
    struct ImageCrossFade {
        QImage previous;
        QImage current;
        double progress = 1;
    };
    ImageCrossFade crossFade(const QString& key, const QImage& image, const std::optional<Animation>& animation);

    // True while any value is still moving (the host keeps asking for frames).
    bool isAnimating() const;
    // Whether a value handed out since resetSampledInFlight() was still moving when it
    // was sampled. The clock runs on while a frame is built: by the time the frame is
    // done every value may have settled, yet the frame shows some a hair off their ends.
    void resetSampledInFlight() { sampledInFlight_ = false; }
    bool sampledInFlight() const { return sampledInFlight_; }

private:
    struct Track {
        double from = 0;
        double target = 0;
        double velocity = 0; // at the start
        double start = 0;    // seconds, delay included
        std::optional<Animation> animation;
    };
    static double sample(const Track& t, double now, double* velocity = nullptr);
    static bool finished(const Track& t, double now);

    const FrameClock& clock_;
    qint64 presentation_ = 0;
    bool firstFrame_ = false;
    bool sampledInFlight_ = false;
    std::map<QString, Track> tracks_;
    std::map<QString, std::pair<QString, QString>> fades_;
    std::map<QString, std::pair<QImage, QImage>> imageFades_;
};

// A schedule that ticks every `interval` seconds from `start`: the hub's motion is
// sampled at 1/24 s, not at the display's refresh rate.
struct PeriodicTimeline {
    double start = 0;
    double interval = 1.0 / 24;
    // The date of the latest tick at or before `now`.
    double tickDate(double now) const;
    double nextTick(double now) const { return tickDate(now) + interval; }
};

} // namespace ambrellis::kit
