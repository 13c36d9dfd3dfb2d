#pragma once
// The window's 56 icons as small SVG drawings on a 16-unit box. Each has an asset path ("icons/bell.svg"),
// a private-use character (U+E000 onwards, in the order below) through which the icon font shows it inside
// text, and its drawing. The same drawings feed the icon font the build makes, so this file needs nothing
// beyond the standard library.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvane_board::icon_shapes {

enum class Icon : std::uint8_t {
    Bell,
    App,
    Grid,
    Folder,
    Package,
    Key,
    Lock,
    Globe,
    Review,
    File,
    Task,
    Warning,
    Again,
    Design,
    Paperclip,
    Ask,
    Build,
    Eye,
    CommentAdd,
    Comment,
    Strike,
    Region,
    Plan,
    Merge,
    Unlock,
    Camera,
    List,
    Wait,
    Shield,
    Clock,
    Terminal,
    Code,
    Check,
    Close,
    Circle,
    Progress,
    Blocked,
    Plus,
    ArrowRight,
    ArrowLeft,
    Play,
    External,
    Search,
    Branch,
    PriorityLow,
    PriorityMedium,
    PriorityHigh,
    PriorityCritical,
    Agent,
    Settings,
    ChevronDown,
    ChevronRight,
    Decide,
    Since,
    Send,
    Pen,
};

inline constexpr std::size_t ICON_COUNT = 56;

// Every icon, in the order of their characters.
std::span<const Icon> all_icons();

// "icons/" + stem + ".svg".
std::string_view path(Icon icon);
// U+E000 plus the icon's position.
char16_t character(Icon icon);
// The SVG document.
std::string body(Icon icon);

}  // namespace tolvane_board::icon_shapes
