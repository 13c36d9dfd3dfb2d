// The markdown renderer: a text drawn as the conversation draws a message (through the parse cache, its
// parse waited for), laid out and painted in a window of the test driver, then let go.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../grammars_ready.hpp"
#include "markdown/cache.hpp"
#include "markdown/render.hpp"
#include "ui/test_driver.hpp"
#include "ui/window.hpp"

namespace markdown = tolvane_board::markdown;
namespace ui = tolvane_board::ui;

namespace {

ui::TestDriver* driver = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    driver = new ui::TestDriver(ui::Size{480, 320});
    // Code blocks are coloured as they are drawn.
    (void)tolvane_fuzz::compile_grammars();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    driver->show([text](ui::Window&) {
        return ui::AnyElement(ui::div()
                                  .size_full()
                                  .flex_col()
                                  .child(markdown::render(text, ui::Color::rgb(0xdce0e5)))
                                  .child(markdown::render_in(text, ui::Font{}, ui::Color::rgb(0xa9afbc))));
    });
    (void)driver->render();
    driver->show([](ui::Window&) { return ui::AnyElement(ui::div()); });
    markdown::ParseCache::shared().clear();
    return 0;
}
