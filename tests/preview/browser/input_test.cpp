#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "preview/browser/helpers.hpp"
#include "preview/browser/page.hpp"

namespace tolvane::preview::browser {
namespace {

using testing::holds_within;
using ::testing::StartsWith;

constexpr const char* KEY_NAMES =
    "Enter, Tab, Escape, Backspace, Delete, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, "
    "PageDown";

TEST(KeyParameters, NamedKeysAndSingleCharactersWithTextOnlyWhenTyped) {
    struct Case {
        const char* key;
        std::uint32_t modifiers;
        const char* params;  // JSON, or the error
    };
    const Case cases[] = {
        {"a", 0, R"({"key":"a","windowsVirtualKeyCode":65,"code":"KeyA","text":"a","modifiers":0})"},
        {"a", CONTROL, R"({"key":"a","windowsVirtualKeyCode":65,"code":"KeyA","modifiers":2})"},
        {"A", SHIFT, R"({"key":"A","windowsVirtualKeyCode":65,"code":"KeyA","text":"A","modifiers":8})"},
        {"A", SHIFT | ALT, R"({"key":"A","windowsVirtualKeyCode":65,"code":"KeyA","modifiers":9})"},
        {"7", 0, R"({"key":"7","windowsVirtualKeyCode":55,"text":"7","modifiers":0})"},
        {"é", 0, R"({"key":"é","text":"é","modifiers":0})"},
        {"€", META, R"({"key":"€","modifiers":4})"},
        {"-", 0, R"({"key":"-","text":"-","modifiers":0})"},
        {"Enter", 0,
         R"({"key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"text":"\r","modifiers":0})"},
        {"Enter", CONTROL, R"({"key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"modifiers":2})"},
        {"Enter", SHIFT, R"({"key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"modifiers":8})"},
        {"PageDown", 0, R"({"key":"PageDown","code":"PageDown","windowsVirtualKeyCode":34,"modifiers":0})"},
        {"Backspace", 0, R"({"key":"Backspace","code":"Backspace","windowsVirtualKeyCode":8,"modifiers":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto got = key_parameters(c.key, c.modifiers);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->dump(), c.params);
    }

    struct Refused {
        std::string key;
        const char* quoted;
    };
    const Refused refused[] = {{"enter", "\"enter\""},
                               {"", "\"\""},
                               {"ab", "\"ab\""},
                               {"\r\n", "\"\\r\\n\""},
                               {"e\xcc\x81", "\"é\""}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.quoted);
        auto got = key_parameters(r.key, 0);
        ASSERT_FALSE(got);
        if (r.key != "e\xcc\x81") {
            EXPECT_EQ(got.error().text(),
                      std::string(r.quoted) + " isn't a key; use a single character or one of " + KEY_NAMES);
        }
    }
}

TEST(MouseParameters, ButtonsHeldAfterTheEvent) {
    struct Case {
        MouseKind kind;
        MouseButton button;
        int buttons;
        const char* type;
        const char* name;
    };
    const Case cases[] = {
        {MouseKind::Moved, MouseButton::None, 0, "mouseMoved", "none"},
        {MouseKind::Moved, MouseButton::Left, 1, "mouseMoved", "left"},
        {MouseKind::Pressed, MouseButton::Right, 2, "mousePressed", "right"},
        {MouseKind::Pressed, MouseButton::Middle, 4, "mousePressed", "middle"},
        {MouseKind::Released, MouseButton::Left, 0, "mouseReleased", "left"},
        {MouseKind::Released, MouseButton::Middle, 0, "mouseReleased", "middle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        Json got = mouse_parameters(c.kind, c.button, 2, SHIFT, 10.5, 20);
        EXPECT_EQ(got.dump(), Json({{"type", c.type},
                                    {"x", 10.5},
                                    {"y", 20.0},
                                    {"button", c.name},
                                    {"buttons", c.buttons},
                                    {"clickCount", 2},
                                    {"modifiers", 8}})
                                  .dump());
    }
}

constexpr const char* FORM = R"(<!doctype html><title>Form</title>
<body style="margin:0">
<input id=field aria-label="  Email  ">
<button id=go onclick="window.clicks = (window.clicks || 0) + 1">Save</button>
<div id=plain>text</div>
<button id=hidden style="display:none">Hidden</button>
<div style="height:3000px"></div>
<button id=far onclick="window.far = true">Far away</button>
<script>
  window.keys = [];
  field.addEventListener('keydown', e => keys.push(['down', e.key, e.code, e.keyCode, e.ctrlKey].join('/')));
  field.addEventListener('keyup', e => keys.push(['up', e.key].join('/')));
  field.addEventListener('keypress', e => keys.push(['press', e.key].join('/')));
  window.downs = [];
  document.addEventListener('mousedown', e => downs.push([e.button, e.buttons, e.detail, e.shiftKey].join('/')));
</script>)";

class RealInput : public testing::WithChromium {
  protected:
    void SetUp() override {
        WithChromium::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto opened = browser_->open(server_.url("/"), 800, 600);
        ASSERT_TRUE(opened) << opened.error().text();
        page_ = *opened;
    }
    void TearDown() override {
        page_.reset();
        WithChromium::TearDown();
    }
    // The element's ref, as the outline would give it.
    std::int64_t ref_of(std::string_view selector) {
        auto document = page_->call("DOM.getDocument");
        auto found = page_->call("DOM.querySelector",
                                 {{"nodeId", (*document)["root"]["nodeId"]}, {"selector", selector}});
        auto described = page_->call("DOM.describeNode", {{"nodeId", (*found)["nodeId"]}});
        return (*described)["node"]["backendNodeId"].get<std::int64_t>();
    }
    Json value(std::string_view script) { return page_->evaluate(script).value_or("failed"); }

    testing::PageServer server_{std::map<std::string, std::string>{{"/", FORM}}};
    std::shared_ptr<Page> page_;
};

TEST_F(RealInput, ClicksFocusesAndDescribesByRef) {
    std::int64_t go = ref_of("#go");
    ASSERT_TRUE(page_->click_ref(go));
    ASSERT_TRUE(page_->click_ref(go));
    EXPECT_TRUE(holds_within([&] { return value("window.clicks") == 2; }));
    EXPECT_EQ(value("downs").dump(), R"(["0/1/1/false","0/1/1/false"])");

    std::int64_t far = ref_of("#far");
    ASSERT_TRUE(page_->click_ref(far));
    EXPECT_TRUE(holds_within([&] { return value("window.far") == true; }));
    EXPECT_GT(value("scrollY").get<double>(), 0);

    std::int64_t field = ref_of("#field");
    ASSERT_TRUE(page_->focus_ref(field));
    EXPECT_EQ(value("document.activeElement.id"), "field");

    EXPECT_EQ(page_->describe_ref(go), "button \"Save\"");
    EXPECT_EQ(page_->describe_ref(field), "textbox \"Email\"");
    EXPECT_EQ(page_->describe_ref(ref_of("#plain")), "generic");
    EXPECT_EQ(page_->describe_ref(987654321), std::nullopt);

    struct Case {
        const char* name;
        std::expected<void, BrowserError> got;
        std::string error;
    };
    std::int64_t hidden = ref_of("#hidden"), plain = ref_of("#plain");
    const Case cases[] = {
        {"no such element", page_->click_ref(987654321),
         "there's no element with ref 987654321 on the page now"},
        {"an element that can't take focus", page_->focus_ref(plain),
         "the element with ref " + std::to_string(plain) + " can't take focus"},
        {"no such element to focus", page_->focus_ref(987654321),
         "the element with ref 987654321 can't take focus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error().text(), c.error);
    }
    // An element without a box can't be clicked, whichever way Chromium refuses it.
    auto unseen = page_->click_ref(hidden);
    ASSERT_FALSE(unseen);
    EXPECT_EQ(value("window.clicks"), 2);
}

TEST_F(RealInput, TypesTextAndPressesKeys) {
    ASSERT_TRUE(page_->focus_ref(ref_of("#field")));
    ASSERT_TRUE(page_->insert_text("héllo \"x\""));
    EXPECT_EQ(value("keys").dump(), "[]");  // inserted text makes no key events
    ASSERT_TRUE(page_->press_key("a", 0));
    ASSERT_TRUE(page_->press_key("B", SHIFT));
    ASSERT_TRUE(page_->press_key("Backspace", 0));
    ASSERT_TRUE(page_->press_key("c", CONTROL));
    ASSERT_TRUE(page_->press_key("Enter", 0));
    EXPECT_EQ(value("field.value"), "héllo \"x\"a");
    EXPECT_EQ(value("keys").dump(), R"(["down/a/KeyA/65/false","press/a","up/a",)"
                                    R"("down/B/KeyB/66/false","press/B","up/B",)"
                                    R"("down/Backspace/Backspace/8/false","up/Backspace",)"
                                    R"("down/c/KeyC/67/true","up/c",)"
                                    R"("down/Enter/Enter/13/false","press/Enter","up/Enter"])");

    auto refused = page_->press_key("enter", 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              std::string("\"enter\" isn't a key; use a single character or one of ") + KEY_NAMES);
}

TEST_F(RealInput, MovesPressesAndScrollsByPoint) {
    ASSERT_TRUE(page_->mouse(MouseKind::Moved, MouseButton::None, 0, 0, 50, 300));
    ASSERT_TRUE(page_->mouse(MouseKind::Pressed, MouseButton::Right, 1, SHIFT, 50, 300));
    ASSERT_TRUE(page_->mouse(MouseKind::Released, MouseButton::Right, 1, SHIFT, 50, 300));
    EXPECT_EQ(value("downs").dump(), R"(["2/2/1/true"])");

    ASSERT_TRUE(page_->scroll(100, 100, 0, 400));
    EXPECT_TRUE(holds_within([&] { return value("scrollY").get<double>() > 0; }));
}

}  // namespace
}  // namespace tolvane::preview::browser
