#pragma once
// What a note is written on, and the spots in a task's texts that marks and notes attach to, with the key
// by which element ids name a spot.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "engine/notes.hpp"
#include "models/evidence.hpp"
#include "models/item.hpp"

namespace tolvane_board::notes {

// A place in the task's texts: the seven places of a work item's `Place`, in its order, then a plan entry's
// text and a plan step's details.
struct Spot {
    enum class Kind {
        Summary,
        Demonstration,
        BuildSummary,
        Caption,
        TextCaption,
        Suggestion,
        DesignNote,
        Entry,
        Details
    };
    Kind kind = Kind::Summary;
    // Demonstration and DesignNote count from 1, Caption and TextCaption from 0, Suggestion is the
    // suggestion's number, Entry and Details the entry's index from 0; Summary and BuildSummary have none.
    std::uint64_t number = 0;

    static Spot of(tolvane::models::Place place);
    static Spot entry(std::uint64_t n) { return {Kind::Entry, n}; }
    static Spot details(std::uint64_t n) { return {Kind::Details, n}; }
    // The place of a text spot; none for Entry and Details.
    std::optional<tolvane::models::Place> place() const;
    bool is_text() const { return kind != Kind::Entry && kind != Kind::Details; }
    bool operator==(const Spot& other) const;
};

// The key text by which element ids name a spot: "summary", "build", or "show-{}", "caption-{}",
// "text-caption-{}", "suggestion-{}", "design-note-{}", "entry-{}", "details-{}" with the spot's number.
std::string spot_key(const Spot& spot);

// One drawn design screen as a viewer shows it.
struct DesignShown {
    std::string title;
    std::string state;
    std::filesystem::path drawing;
    std::string url;
    std::uint64_t design = 0;
    std::uint32_t round = 0;
    bool operator==(const DesignShown&) const = default;
};

struct CodeTarget {
    std::string path;
    std::string code;
    std::uint32_t line = 0;
    bool removed = false;
    bool operator==(const CodeTarget&) const = default;
};
struct PreviewTarget {
    bool operator==(const PreviewTarget&) const = default;
};
struct PresentedTarget {
    tolvane::models::Screenshot screenshot;
    bool operator==(const PresentedTarget&) const = default;
};
struct PlanTarget {
    std::uint64_t entry = 0;
    std::optional<std::uint64_t> step = {};
    std::string quote;
    bool operator==(const PlanTarget&) const = default;
};
struct CheckTarget {
    std::string name;
    bool operator==(const CheckTarget&) const = default;
};
struct FileTarget {
    std::string path;
    bool operator==(const FileTarget&) const = default;
};
struct TextTarget {
    tolvane::models::Place place;
    std::string quote;
    bool operator==(const TextTarget& other) const;
};
struct DesignTarget {
    DesignShown shown;
    bool operator==(const DesignTarget&) const = default;
};

struct NoteTarget {
    std::variant<CodeTarget, PreviewTarget, PresentedTarget, PlanTarget, CheckTarget, FileTarget, TextTarget,
                 DesignTarget>
        value;

    // The heading the composer shows: "src/app.rs:12", "Step 2, “the quote”", "Check “lint”", ...
    std::string describe() const;
    bool operator==(const NoteTarget&) const = default;
};

// The label of a drafted note in the task's list of draft notes: "src/app.rs:12 (removed)", the page's
// address, "Design 2, Cart: empty", "D3", ...
std::string describe(const tolvane::engine::jobs::NewNote& note);

// Places compare by kind, and by number for the kinds that carry one.
bool same_place(const tolvane::models::Place& a, const tolvane::models::Place& b);

}  // namespace tolvane_board::notes
