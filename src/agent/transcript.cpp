#include "agent/transcript.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>

#include "process/process.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::transcript {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view TARGET = "tolvane::agent::runner";

}  // namespace

// ---- Names.

fs::path transcript_dir(const fs::path& data_dir, const models::ProjectId& project,
                        const models::TaskId& task) {
    return data_dir / "projects" / project.stored() / "transcripts" / task.stored();
}

std::string_view session_kind(models::JobKind kind) {
    switch (kind) {
        case models::JobKind::Triage:
            return "triage";
        case models::JobKind::Plan:
            return "plan";
        case models::JobKind::Build:
            return "build";
        case models::JobKind::Resolve:
        case models::JobKind::Merge:
            return "merge";
    }
    return "build";
}

std::string start_text(models::Timestamp started) {
    using namespace std::chrono;
    auto secs = floor<seconds>(started);
    auto day = floor<days>(secs);
    year_month_day date{day};
    hh_mm_ss time{secs - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<models::Timestamp> parse_start(std::string_view text) {
    using namespace std::chrono;
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
    auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto y = number(0, 4), mo = number(4, 2), d = number(6, 2), h = number(9, 2), mi = number(11, 2),
         s = number(13, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    return models::Timestamp(sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s));
}

std::string file_name(models::Timestamp started, std::string_view kind) {
    return fmt::format("{}-{}.jsonl", start_text(started), kind);
}

// ---- Writing.

process::Fd open_transcript(const fs::path& data_dir, const models::ProjectId& project,
                            const models::TaskId& task, std::string_view kind, models::Timestamp started) {
    auto folder = transcript_dir(data_dir, project, task);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return {};
    auto path = folder / file_name(started, kind);
    process::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return {};
    telemetry::info(TARGET, "transcript opened", {{"transcript", path.string()}});
    return fd;
}

models::Json line(models::Timestamp at, std::string_view key, models::Json value) {
    models::Json object = models::Json::object();
    object["at"] = models::format_timestamp(at);
    object[std::string(key)] = std::move(value);
    return object;
}

void redact(models::Json& value, const models::Secrets& secrets) {
    if (secrets.empty()) return;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        text = secrets.redact(text);
    } else if (value.is_array() || value.is_object()) {
        for (auto& member : value) redact(member, secrets);
    }
}

// ---- Reading.

namespace {

const json* member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const std::string* text_member(const json& value, std::string_view key) {
    const json* found = member(value, key);
    return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

models::Timestamp modified_or(const fs::path& path, models::Timestamp fallback) {
    std::error_code error;
    auto time = fs::last_write_time(path, error);
    if (error) return fallback;
    auto system = std::chrono::file_clock::to_sys(time);
    return std::max(fallback, std::chrono::time_point_cast<std::chrono::nanoseconds>(system));
}

// The session id of the first of the file's first 40 lines that carries one.
std::optional<std::string> session_id(const fs::path& path) {
    std::ifstream in;
    char buffer[8192];
    in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    in.open(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    for (int i = 0; i < 40 && std::getline(in, text); ++i) {
        auto value = json::parse(text, nullptr, false);
        if (value.is_discarded()) continue;
        if (const auto* id = text_member(value, "session")) return *id;
    }
    return std::nullopt;
}

std::optional<std::string> read_utf8(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    std::string buffer(1 << 16, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad() || !process::is_utf8(text)) return std::nullopt;
    return text;
}

void parse_into(std::vector<Entry>& entries, std::string_view text) {
    while (!text.empty()) {
        auto end = text.find('\n');
        auto one = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
        if (one.empty()) continue;
        auto value = json::parse(one, nullptr, false);
        if (value.is_discarded()) continue;
        apply_line(entries, value);
    }
}

}  // namespace

std::vector<fs::path> Run::files() const {
    auto all = earlier;
    all.push_back(path);
    return all;
}

std::vector<Entry> Run::read() const {
    std::vector<Entry> entries;
    bool first = true;
    for (const auto& file : files()) {
        if (!first) entries.push_back(Entry{Restarted{}});
        first = false;
        if (auto text = read_utf8(file)) parse_into(entries, *text);
    }
    return entries;
}

std::vector<Run> runs(const fs::path& data_dir, const models::ProjectId& project,
                      const models::TaskId& task) {
    std::vector<std::pair<Run, std::optional<std::string>>> found;
    std::error_code error;
    fs::directory_iterator it(transcript_dir(data_dir, project, task), error);
    if (error) return {};
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const auto& path = it->path();
        auto stem = path.stem().string();
        if (!process::is_utf8(stem)) continue;
        auto dash = stem.find('-');
        if (dash == std::string::npos) continue;
        auto started = parse_start(std::string_view(stem).substr(0, dash));
        if (!started) continue;
        Run run{path, *started, stem.substr(dash + 1), modified_or(path, *started), {}};
        found.emplace_back(std::move(run), session_id(path));
    }

    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.started != b.first.started) return a.first.started < b.first.started;
        return a.first.path < b.first.path;
    });

    std::vector<Run> kept;
    std::map<std::pair<std::string, std::string>, std::size_t> by_session;  // (id, kind) -> kept index
    for (auto& [run, id] : found) {
        if (id) {
            auto key = std::make_pair(*id, run.kind);
            if (auto earlier = by_session.find(key); earlier != by_session.end()) {
                auto& into = kept[earlier->second];
                into.earlier.push_back(std::move(into.path));
                into.path = std::move(run.path);
                into.last = std::max(into.last, run.last);
                continue;
            }
            by_session.emplace(std::move(key), kept.size());
        }
        kept.push_back(std::move(run));
    }

    std::stable_sort(kept.begin(), kept.end(), [](const Run& a, const Run& b) {
        if (a.last != b.last) return a.last > b.last;
        return b.path < a.path;
    });
    return kept;
}

std::vector<Entry> parse(std::string_view text) {
    std::vector<Entry> entries;
    parse_into(entries, text);
    return entries;
}

void apply_line(std::vector<Entry>& entries, const json& value) {
    if (!value.is_object()) return;
    if (const auto* prompt = text_member(value, "prompt")) {
        entries.push_back(Entry{Prompt{*prompt}});
    } else if (const auto* permission = member(value, "permission")) {
        const json* allowed = member(*permission, "allowed");
        const auto* tool = text_member(*permission, "tool");
        const auto* reason = text_member(*permission, "reason");
        entries.push_back(Entry{Permission{tool ? *tool : std::string(),
                                           allowed && allowed->is_boolean() && allowed->get<bool>(),
                                           reason ? std::optional(*reason) : std::nullopt}});
    } else if (const auto* preview = member(value, "preview")) {
        const auto* action = text_member(*preview, "action");
        const auto* shot = text_member(*preview, "screenshot");
        entries.push_back(
            Entry{Preview{action ? *action : std::string(), shot ? std::optional(*shot) : std::nullopt}});
    } else if (const auto* outcome = text_member(value, "outcome")) {
        entries.push_back(Entry{Ended{*outcome}});
    } else if (const auto* review = text_member(value, "review")) {
        entries.push_back(Entry{Ended{*review}});
    } else if (const auto* update = member(value, "update");
               update && text_member(*update, "sessionUpdate")) {
        apply_update(entries, *update);
    }
}

std::optional<ToolStatus> status(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text == "pending" || text == "in_progress") return ToolStatus::Running;
    if (text == "completed") return ToolStatus::Done;
    if (text == "failed") return ToolStatus::Failed;
    return std::nullopt;
}

namespace {

std::optional<ToolStatus> status_of(const json& update) {
    const json* value = member(update, "status");
    return value ? status(*value) : std::nullopt;
}

template <class Chunk>
void add_chunk(std::vector<Entry>& entries, const json& update) {
    const json* content = member(update, "content");
    const std::string* text = content ? text_member(*content, "text") : nullptr;
    if (!entries.empty())
        if (auto* last = std::get_if<Chunk>(&entries.back().value)) {
            if (text) last->text += *text;
            return;
        }
    entries.push_back(Entry{Chunk{text ? *text : std::string()}});
}

}  // namespace

void apply_update(std::vector<Entry>& entries, const json& update) {
    const auto* kind = text_member(update, "sessionUpdate");
    if (!kind) return;
    if (*kind == "tool_call") {
        const auto* id = text_member(update, "toolCallId");
        const auto* title = text_member(update, "title");
        entries.push_back(Entry{ToolCall{id ? *id : std::string(), title ? *title : std::string("Tool"),
                                         status_of(update).value_or(ToolStatus::Running)}});
    } else if (*kind == "tool_call_update") {
        const auto* found_id = text_member(update, "toolCallId");
        std::string_view id = found_id ? std::string_view(*found_id) : std::string_view();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            auto* call = std::get_if<ToolCall>(&it->value);
            if (!call || call->id != id) continue;
            if (const auto* title = text_member(update, "title")) call->title = *title;
            if (auto changed = status_of(update)) call->status = *changed;
            break;
        }
    } else if (*kind == "agent_message_chunk") {
        add_chunk<Message>(entries, update);
    } else if (*kind == "agent_thought_chunk") {
        add_chunk<Thought>(entries, update);
    }
}

// ---- Following a growing run.

void Follower::restart() {
    files_.clear();
    offset_ = 0;
    entries_.clear();
}

namespace {

// Parses the whole lines of `file` from `offset` on into `entries`; gives how many bytes it took. A
// line still being written is left for a later read.
std::uint64_t read_lines_from(const fs::path& file, std::uint64_t offset, std::vector<Entry>& entries) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    in.seekg(static_cast<std::streamoff>(offset));
    std::uint64_t consumed = 0;
    std::string pending;
    std::string buffer(1 << 16, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        pending.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        auto end = pending.rfind('\n');
        if (end == std::string::npos) continue;
        parse_into(entries, std::string_view(pending).substr(0, end + 1));
        consumed += end + 1;
        pending.erase(0, end + 1);
    }
    return consumed;
}

}  // namespace

void Follower::read_on(const fs::path& file, bool first) {
    if (!first) entries_.push_back(Entry{Restarted{}});
    files_.push_back(file);
    offset_ = read_lines_from(file, 0, entries_);
}

const std::vector<Entry>& Follower::read(const Run& run) {
    auto files = run.files();
    bool same_start = !files_.empty() && files.size() >= files_.size() &&
                      std::equal(files_.begin(), files_.end(), files.begin());
    if (same_start) {
        std::error_code error;
        auto size = fs::file_size(files_.back(), error);
        if (error || size < offset_) same_start = false;
    }
    if (!same_start) {
        restart();
        for (std::size_t i = 0; i < files.size(); ++i) read_on(files[i], i == 0);
        return entries_;
    }
    // Go on in the file read last from where it stopped, then take in any newer files.
    offset_ += read_lines_from(files_.back(), offset_, entries_);
    for (std::size_t i = files_.size(); i < files.size(); ++i) read_on(files[i], false);
    return entries_;
}

}  // namespace tolvane::agent::transcript
