#pragma once

#include "views/OverlayEnvironment.h"
#include "views/kit/Node.h"

#include <QString>
#include <QStringList>

namespace ambrellis {

// Small marks on cards. None takes clicks; the badges are hidden from
// accessibility (the card's label says what they show) and carry tooltips.

struct ApplicationBadge {
    bool isOnAccent = false;
    kit::View body(const EnvironmentValues& env = {}) const;
    static QString tooltip();
};

struct TabBadge {
    bool isOnAccent = false;
    kit::View body(const EnvironmentValues& env = {}) const;
    static QString tooltip();
};

struct AudioActivityBadge {
    enum class Subject { tab, application };

    bool isPlaying = false;
    bool isRecording = false; // microphone in use
    Subject subject = Subject::application;
    bool isOverArtwork = false;
    bool isOnAccent = false;

    // Draws nothing, and takes no space, when neither flag is set.
    kit::View body(const EnvironmentValues& env = {}) const;

    static QString word(Subject subject);
    static QString tooltip(bool isPlaying, bool isRecording, Subject subject);
    // The audio words of a card's accessibility label: the microphone first.
    static QStringList accessibilityPhrases(bool isPlaying, bool isRecording, Subject subject);
};

struct IncognitoBadge {
    bool isOnAccent = false;
    double size = 14; // side of the badge, points
    kit::View body(const EnvironmentValues& env = {}) const;
    // The ring is never thinner than a point.
    double ringWidth() const;
    static QString tooltip();
};

// The round close button laid over a closable window card. The controller
// hit-tests its frame; the view only draws.
struct CloseButtonView {
    static constexpr double side = 18;
    bool isActive = false; // the pointer is over the button
    kit::View body(const EnvironmentValues& env = {}) const;
};

} // namespace ambrellis
