#pragma once

// The preview registry as the renderer the engine's design rounds draw through: each drawing is a tab
// of its own serving the round's files on the designs origin.
//
//     PreviewsRenderer renderer(previews);
//     designs::draw_round(renderer, designs_dir, design);

#include <memory>

#include "engine/designs.hpp"
#include "preview/pages/previews.hpp"

namespace tolvane::preview::pages {

class PreviewsRenderer : public designs::DesignRenderer {
  public:
    explicit PreviewsRenderer(std::shared_ptr<Previews> previews) : previews_(std::move(previews)) {}

    // The drawing alone; what went wrong while it loaded is for the agent that draws, not the round.
    std::expected<std::string, std::string> render_design(const std::filesystem::path& folder,
                                                          std::string_view page,
                                                          std::uint32_t width) override {
        auto drawn = previews_->render_design(folder, page, width);
        if (!drawn) return std::unexpected(drawn.error().text());
        return std::move(drawn->first);
    }

  private:
    std::shared_ptr<Previews> previews_;
};

}  // namespace tolvane::preview::pages
