/*
 * Computes animated values in closed form: each track remembers where and when its move began, so
 * a sample depends on the clock and skipped frames don't alter its course. `value()` is the
 * centre; `reveal()`, `color()` and both `crossFade()` overloads keep their progress in the same
 * `tracks_` map. A move found finished is folded into a resting track. Because tracks outlive the
 * frame that made them, `setPresentation()` has to come before a new presentation's values are
 * asked for.
 */
#include "views/kit/Animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ambrellis::kit {

namespace {

double bezier(double a, double b, double t)
{
    // One coordinate of a cubic Bézier from 0 to 1 with control values a and b.
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

double solveBezier(double x1, double y1, double x2, double y2, double x)
{
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        const double v = bezier(x1, x2, t);
        if (std::abs(v - x) < 1e-7)
            break;
        if (v < x)
            lo = t;
        else
            hi = t;
        t = (lo + hi) / 2;
    }
    return bezier(y1, y2, t);
}

constexpr double kSettle = 1e-4;

} // namespace

double timingCurve(Animation::Kind kind, double f)
{
    f = std::clamp(f, 0.0, 1.0);
    switch (kind) {
    case Animation::Kind::linear: return f;
    case Animation::Kind::easeOut: return solveBezier(0, 0, 0.58, 1, f);
    case Animation::Kind::easeIn: return solveBezier(0.42, 0, 1, 1, f);
    case Animation::Kind::easeInOut: return solveBezier(0.42, 0, 0.58, 1, f);
    case Animation::Kind::spring: return f;
    }
    return f;
}

SpringState springAt(double from, double to, double v0, double t, double response, double zeta)
{
    // The lower bound keeps the division finite for a zero response.
    const double w0 = 2 * std::numbers::pi / std::max(response, 1e-3);
    const double a = from - to;
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        // Chosen so that the velocity at t = 0 comes out as exactly `v0`, which lets a retargeted
        // spring join its old motion smoothly.
        const double b = (v0 + zeta * w0 * a) / wd;
        const double e = std::exp(-zeta * w0 * t);
        const double c = std::cos(wd * t), s = std::sin(wd * t);
        const double x = e * (a * c + b * s);
        const double v = e * ((b * wd - zeta * w0 * a) * c - (a * wd + zeta * w0 * b) * s);
        return {to + x, v};
    }
    // Critically damped (over-damping is treated alike: it never overshoots).
    const double b = v0 + w0 * a;
    const double e = std::exp(-w0 * t);
    return {to + (a + b * t) * e, (b - w0 * (a + b * t)) * e};
}

double Animator::sample(const Track& t, double now, double* velocity)
{
    if (velocity)
        *velocity = 0;
    if (!t.animation)
        return t.target;
    const double elapsed = now - t.start;
    // During the delay the value holds at its start, and the velocity is reported unspent so that
    // another retarget can still pass it on.
    if (elapsed <= 0) {
        if (velocity)
            *velocity = t.velocity;
        return t.from;
    }
    const Animation& a = *t.animation;
    if (a.kind == Animation::Kind::spring) {
        const SpringState s = springAt(t.from, t.target, t.velocity, elapsed, a.duration, a.dampingFraction);
        // Settled, it is at its target: a frame at rest then shows the same pixels
        // whenever its last frame was sampled, not a hair's breadth off them.
        const double span = std::max(std::abs(t.target - t.from), 1.0);
        // Both tests are needed, since a spring also crosses its target at full speed. For a move
        // of 200 the limits are 0.02 in position and 0.2 per second; moves shorter than 1 use the
        // limits for 1.
        if (std::abs(s.value - t.target) < kSettle * span && std::abs(s.velocity) < kSettle * 10 * span)
            return t.target;
        if (velocity)
            *velocity = s.velocity;
        return s.value;
    }
    if (a.duration <= 0 || elapsed >= a.duration)
        return t.target;
    return t.from + (t.target - t.from) * timingCurve(a.kind, elapsed / a.duration);
}

bool Animator::finished(const Track& t, double now)
{
    if (!t.animation)
        return true;
    const Animation& a = *t.animation;
    const double elapsed = now - t.start;
    if (elapsed <= 0)
        return t.from == t.target;
    if (a.kind != Animation::Kind::spring)
        return elapsed >= a.duration;
    double v = 0;
    // Exact comparison works because `sample()` returns the target itself once the spring has
    // settled.
    return sample(t, now, &v) == t.target && v == 0;
}

void Animator::setPresentation(qint64 id)
{
    // Repeating the current id must not disturb moves in flight.
    if (id == presentation_)
        return;
    presentation_ = id;
    tracks_.clear();
    fades_.clear();
    imageFades_.clear();
}

double Animator::value(const QString& key, double target, const std::optional<Animation>& animation)
{
    const double now = clock_.now();
    auto it = tracks_.find(key);
    if (it == tracks_.end()) {
        tracks_.emplace(key, Track{target, target, 0, now, std::nullopt});
        return target;
    }
    Track& t = it->second;
    // With an unchanged target the `animation` argument is ignored: a move in flight keeps the one
    // it began with, even if none is passed now.
    if (t.target != target) {
        double v = 0;
        const double current = sample(t, now, &v);
        if (!animation) {
            t = Track{target, target, 0, now, std::nullopt};
            return target;
        }
        // A retargeted spring carries on with the velocity it has.
        const bool keepVelocity = animation->kind == Animation::Kind::spring;
        t = Track{current, target, keepVelocity ? v : 0, now + animation->delay, animation};
    }
    const double out = sample(t, now);
    if (finished(t, now))
        t = Track{t.target, t.target, 0, now, std::nullopt};
    else
        sampledInFlight_ = true;
    return out;
}

double Animator::reveal(const QString& key, bool isRevealed, const std::optional<Animation>& animation)
{
    const double target = isRevealed ? 1 : 0;
    // Without an animation this falls through to `value()`, which shows the revealed state at
    // once.
    if (firstFrame_ && isRevealed && animation && !tracks_.contains(key)) {
        // Sampled at the date it starts from: the frame shows the hidden value.
        const double now = clock_.now();
        tracks_.emplace(key, Track{0, target, 0, now + animation->delay, animation});
        sampledInFlight_ = true;
        return 0;
    }
    return value(key, target, animation);
}

Color Animator::color(const QString& key, const Color& target, const std::optional<Animation>& animation)
{
    // Each channel is a track of its own, and an underdamped spring can carry it beyond its end
    // values.
    return {value(key + QStringLiteral(".r"), target.red, animation),
            value(key + QStringLiteral(".g"), target.green, animation),
            value(key + QStringLiteral(".b"), target.blue, animation),
            value(key + QStringLiteral(".a"), target.alpha, animation)};
}

Animator::CrossFade Animator::crossFade(const QString& key, const QString& identity,
                                        const std::optional<Animation>& animation)
{
    auto it = fades_.find(key);
    if (it == fades_.end()) {
        fades_.emplace(key, std::make_pair(identity, identity));
        value(key + QStringLiteral(".fade"), 1, std::nullopt);
        return {identity, identity, 1};
    }
    auto& [previous, current] = it->second;
    const QString progressKey = key + QStringLiteral(".fade");
    if (current != identity) {
        // A change in mid-fade drops the oldest content: going from A to B and then to C leaves B
        // as `previous` and C as `current`, with A gone.
        previous = current;
        current = identity;
        // Restart from 0 so the new content fades in over the old.
        tracks_.erase(progressKey);
        value(progressKey, 0, std::nullopt);
    }
    // Moves the progress just set to 0 towards 1; with no animation it jumps there, making a plain
    // cut.
    const double progress = value(progressKey, 1, animation);
    return {previous, current, progress};
}

Animator::ImageCrossFade Animator::crossFade(const QString& key, const QImage& image,
                                             const std::optional<Animation>& animation)
{
    // A null image has the empty identity, so a picture can fade in from nothing or out to
    // nothing.
    const QString identity = image.isNull() ? QString() : QString::number(image.cacheKey());
    const CrossFade fade = crossFade(key, identity, animation);
    auto& [previous, current] = imageFades_[key];
    if (identity != (current.isNull() ? QString() : QString::number(current.cacheKey()))) {
        previous = current;
        current = image;
    }
    // Releases the old picture. A spring that overshoots does so on first reaching 1, before it
    // settles.
    if (fade.progress >= 1 || fade.previous == fade.current)
        previous = QImage();
    return {previous, current, fade.progress};
}

// A move still waiting out its delay counts as animating, unless it starts at its target.
bool Animator::isAnimating() const
{
    const double now = clock_.now();
    for (const auto& [key, t] : tracks_)
        if (!finished(t, now))
            return true;
    return false;
}

double PeriodicTimeline::tickDate(double now) const
{
    if (interval <= 0 || now < start)
        return start;
    // The small nudge keeps a time that rounding left just short of a tick from falling back to
    // the one before. With an interval of 1/24, 0.1 s after `start` is 2.4 intervals, giving the
    // second tick.
    return start + std::floor((now - start) / interval + 1e-9) * interval;
}

} // namespace ambrellis::kit
