#pragma once

#include "platform/Backdrop.h"
#include "platform/HostedContent.h"
#include "views/kit/Node.h"
#include "views/kit/Render.h"

#include <functional>

namespace ambrellis {

// Hosted content drawn from a kit view built afresh at each paint, with its own
// layer cache.
class KitContent final : public HostedContent {
public:
    explicit KitContent(std::function<kit::View()> body, const Backdrop* backdrop = nullptr)
        : body_(std::move(body)), backdrop_(backdrop)
    {}

    void paint(QPainter& painter, Size size, const HostedDrawContext& context) override;
    Size fittingSize() const override;

private:
    std::function<kit::View()> body_;
    const Backdrop* backdrop_;
    kit::LayerCache layers_;
};

} // namespace ambrellis
