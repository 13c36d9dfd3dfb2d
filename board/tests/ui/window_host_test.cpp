#include "ui/window_host.hpp"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>
#include <atomic>
#include <thread>

#include "gui_app.hpp"

namespace tolvane_board::ui {
namespace {

using namespace std::chrono_literals;

struct Board {
    int value = 0;
    int clicks = 0;
    std::vector<std::filesystem::path> dropped;
    AnyElement render(Window&, Context<Board>& cx) {
        auto weak = cx.weak();
        return div()
            .size_full()
            .flex_col()
            .child(div()
                       .id("button")
                       .width(px(100))
                       .height(px(40))
                       .cursor(Cursor::PointingHand)
                       .on_click([weak](const ClickEvent&, Window&) {
                           weak.update([](Board& b, Context<Board>& cx) {
                               ++b.clicks;
                               cx.notify();
                           });
                       }))
            .child(div()
                       .id("list")
                       .height(px(100))
                       .width(px(200))
                       .overflow_y_scroll()
                       .on_drop<ExternalPaths>([weak](const ExternalPaths& p, Window&) {
                           weak.update([&](Board& b) { b.dropped = p.paths; });
                       })
                       .child(div().id("tall").height(px(500)).flex_shrink_0()));
    }
};

// Qt's application comes before the widgets the fixture makes.
struct WithQt {
    WithQt() { tolvane_board::testing::gui_app(); }
};

class WindowHostTest : public ::testing::Test, private WithQt {
  protected:
    WindowHostTest() {
        host.window().set_root(board);
        host.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return host.frames_painted() > 0; }, 5000))
            << "the window never painted";
    }
    void send(QEvent& e) { QCoreApplication::sendEvent(&host.widget(), &e); }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton) {
        QMouseEvent e(type, at, host.widget().mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                      Qt::NoModifier);
        send(e);
    }
    // Runs Qt's loop until nothing more is waiting.
    void drain() {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    App app;
    Entity<Board> board = app.make<Board>();
    WindowHost host{app, "Tolvane", {400, 300}};
};

TEST_F(WindowHostTest, TenNotificationsInOneTurnPaintOneFrame) {
    RecordProperty("canvas", host.gpu_backed() ? "OpenGL" : "raster");
    drain();
    const std::size_t before = host.frames_painted();
    for (int i = 0; i < 10; ++i) {
        board.update([](Board& b, Context<Board>& cx) {
            ++b.value;
            cx.notify();
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.frames_painted() > before; }, 5000));
    drain();
    EXPECT_EQ(host.frames_painted(), before + 1);
}

TEST_F(WindowHostTest, PointerEventsReachTheFrameAndTheCursorFollows) {
    EXPECT_EQ(host.window().scale(), static_cast<float>(host.widget().devicePixelRatioF()));
    mouse(QEvent::MouseMove, {50, 20});
    EXPECT_EQ(host.widget().cursor().shape(), Qt::PointingHandCursor);
    mouse(QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {50, 20}, Qt::LeftButton);
    EXPECT_EQ(board.read().clicks, 1);
    mouse(QEvent::MouseMove, {300, 250});
    EXPECT_EQ(host.widget().cursor().shape(), Qt::ArrowCursor);

    QWheelEvent wheel({50, 80}, host.widget().mapToGlobal(QPointF(50, 80)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    send(wheel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.window().bounds_of("tall")->top() < 40; }, 5000));
    EXPECT_EQ(host.window().bounds_of("tall")->top(), 40 - 48) << "one notch scrolls three 16 px lines";
}

TEST_F(WindowHostTest, FilesDroppedOnTheWindowArriveAsPaths) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/report.pdf"), QUrl("https://example.org/not-a-file")});
    QDragEnterEvent enter(QPoint(50, 80), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    send(enter);
    EXPECT_TRUE(enter.isAccepted());
    ASSERT_NE(host.window().active_drag(), nullptr);
    QDropEvent drop(QPointF(50, 80), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    send(drop);
    EXPECT_EQ(board.read().dropped, std::vector<std::filesystem::path>{"/tmp/report.pdf"});
    EXPECT_EQ(host.window().active_drag(), nullptr);
}

TEST_F(WindowHostTest, AppWorkRunsFromQtsLoop) {
    bool fired = false;
    Timer timer = app.after(5ms, [&] { fired = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 5000));

    std::thread::id finished_on;
    board.update([&](Board&, Context<Board>& cx) {
        cx.spawn([] { return 3; },
                 [&](Board& b, int v, Context<Board>&) {
                     b.value = v;
                     finished_on = std::this_thread::get_id();
                 });
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return board.read().value == 3; }, 5000));
    EXPECT_EQ(finished_on, std::this_thread::get_id());
}

TEST(WindowScale, ObserversHearTheNewScaleAndTheWindowRedraws) {
    FakeClock clock;
    App app(clock, 1);
    Window window(app, {100, 100});
    window.set_root([](Window&) -> AnyElement { return div(); });
    app.settle();
    std::vector<float> heard;
    Subscription sub = window.on_scale_changed([&](float s) { heard.push_back(s); });
    const std::size_t before = window.frames_drawn();
    window.set_scale(2);
    window.set_scale(2);
    app.settle();
    EXPECT_EQ(heard, std::vector<float>{2});
    EXPECT_EQ(window.frames_drawn(), before + 1);
}

}  // namespace
}  // namespace tolvane_board::ui

namespace tolvane_board::ui {
namespace {

// Mesa's processor renderers are not taken for a GPU; hardware drivers' names are.
TEST(SoftwareRenderer, TellsProcessorRenderersFromGpus) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Mesa)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace tolvane_board::ui
