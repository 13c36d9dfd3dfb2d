// scripts/xvfb-smoke.sh against a real window: this test binary runs itself under Xvfb as the program,
// showing a window painted by the layer, and the screenshot must show what it painted.

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "gui_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/fonts.hpp"
#include "ui/paint.hpp"

namespace tolvane_board::ui {
namespace {

constexpr Color WINDOW = Color::rgb(0x282c33);
constexpr Color ACCENT = Color::rgb(0x74ade8);

std::filesystem::path repository() {
    // BOARD_UI_FIXTURES is <repository>/board/tests/ui/fixtures.
    return std::filesystem::path(BOARD_UI_FIXTURES).parent_path().parent_path().parent_path().parent_path();
}

class PaintedWindow : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qpainter(this);
        Painter painter(qpainter, static_cast<float>(devicePixelRatioF()));
        painter.fill({{0, 0}, {static_cast<float>(width()), static_cast<float>(height())}}, WINDOW);
        painter.paint_box({{40, 40}, {200, 100}},
                          {.background = ACCENT, .corner_radii = Corners<float>::all(6)});
        TextRun run{.len = 12, .color = Color::rgb(0xdce0e5)};
        painter.paint_line(text_system().shape_line("Smoke window", 16, std::span(&run, 1)), {40, 160}, 20);
    }
};

// The program the script starts: shows the window until it is stopped.
TEST(SmokeScript, DISABLED_ShowsAWindowUntilStopped) {
    testing::gui_app();
    ASSERT_TRUE(load_fonts().has_value());
    PaintedWindow window;
    window.resize(400, 300);
    window.move(0, 0);
    window.show();
    QApplication::exec();
}

TEST(SmokeScript, ScreenshotsAProgramUnderXvfb) {
    for (const char* tool : {"Xvfb", "import", "identify"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    }
    testing::gui_app();
    tolvane::testing::TempDir dir;
    auto shot = dir / "shot.png";
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(
        QString::fromStdString((repository() / "scripts" / "xvfb-smoke.sh").string()),
        {QString::fromStdString(shot.string()),
         QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
         "--gtest_also_run_disabled_tests", "--gtest_filter=SmokeScript.DISABLED_ShowsAWindowUntilStopped"});
    ASSERT_TRUE(script.waitForFinished(60000)) << "the script did not finish";
    std::string output = script.readAll().toStdString();
    if (script.exitCode() != 0 && output.find("Xvfb did not start") != std::string::npos) {
        GTEST_SKIP() << "this machine cannot run Xvfb: " << output;
    }
    ASSERT_EQ(script.exitCode(), 0) << output;

    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << output;
    auto is = [&](int x, int y, Color c) {
        QColor p = image.pixelColor(x, y);
        return std::abs(p.red() - static_cast<int>(c.r * 255 + 0.5f)) <= 2 &&
               std::abs(p.green() - static_cast<int>(c.g * 255 + 0.5f)) <= 2 &&
               std::abs(p.blue() - static_cast<int>(c.b * 255 + 0.5f)) <= 2;
    };
    // The window may sit anywhere on the screen: find the painted box by its colour, and the window
    // colour beside it.
    int found = 0;
    for (int y = 0; y < image.height() && !found; y += 4) {
        for (int x = 0; x < image.width() && !found; x += 4) {
            if (is(x, y, ACCENT) && is(x, y + 120, WINDOW)) found = 1;
        }
    }
    EXPECT_TRUE(found) << "the screenshot shows the painted window";
}

}  // namespace
}  // namespace tolvane_board::ui
