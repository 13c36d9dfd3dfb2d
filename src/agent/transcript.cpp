#include "agent/transcript.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include "models/json.hpp"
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

// ---- What a line is when read.

namespace {

// The kind of entry reading makes of a line (`apply_line`), by the first of these keys it has.
enum class LineKind { Prompt, Permission, Preview, Ended, Connection, Cut, Update, Other };

// Written for both the writer's ordered values and the reader's plain ones, so the two tell lines apart
// the same way.
template <class Value>
LineKind line_kind(const Value& value) {
    if (!value.is_object()) return LineKind::Other;
    auto has = [&](std::string_view key) { return value.find(key) != value.end(); };
    auto has_text = [&](std::string_view key) {
        auto found = value.find(key);
        return found != value.end() && found->is_string();
    };
    if (has_text("prompt")) return LineKind::Prompt;
    if (has("permission")) return LineKind::Permission;
    if (has("preview")) return LineKind::Preview;
    if (has_text("outcome") || has_text("review")) return LineKind::Ended;
    if (has("connection")) return LineKind::Connection;
    if (has("cut")) return LineKind::Cut;
    if (auto update = value.find("update"); update != value.end() && update->is_object())
        if (auto kind = update->find("sessionUpdate"); kind != update->end() && kind->is_string())
            return LineKind::Update;
    return LineKind::Other;
}

// The session updates that reading makes an entry of (`apply_update`); the others (a tool call's
// progress, usage, plans, commands, modes) add none.
bool update_adds_entry(std::string_view kind) {
    return kind == "tool_call" || kind == "agent_message_chunk" || kind == "agent_thought_chunk";
}

}  // namespace

// ---- What a run keeps.

namespace {

std::string dumped(const models::Json& value) {
    return value.dump(-1, ' ', false, models::Json::error_handler_t::replace);
}

// The longest start of `text` of at most `max` bytes that ends between two UTF-8 characters.
std::size_t utf8_prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// Shortens every string of the value to MAX_FIELD_BYTES, adding the bytes taken off to `removed`.
void shorten(models::Json& value, std::uint64_t& removed) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        std::size_t keep = utf8_prefix(text, MAX_FIELD_BYTES);
        if (keep < text.size()) {
            removed += text.size() - keep;
            text.resize(keep);
            text += "…";
        }
    } else if (value.is_array() || value.is_object()) {
        for (auto& inner : value) shorten(inner, removed);
    }
}

// The text of a message or thought chunk line, with its kind; none for any other line.
struct ChunkText {
    std::string kind;
    std::size_t size = 0;
};
std::optional<ChunkText> chunk_text(const models::Json& value) {
    if (line_kind(value) != LineKind::Update) return std::nullopt;
    auto update = value.find("update");
    const auto& name = update->find("sessionUpdate")->get_ref<const std::string&>();
    if (name != "agent_message_chunk" && name != "agent_thought_chunk") return std::nullopt;
    std::size_t size = 0;
    if (auto content = update->find("content"); content != update->end() && content->is_object())
        if (auto text = content->find("text"); text != content->end() && text->is_string())
            size = text->get_ref<const std::string&>().size();
    return ChunkText{name, size};
}

// Whether reading `value` ends the message or thought before it: a line that makes an entry of its own
// does (a prompt, a permission, a tool call, a failed connection, a cut, the end); the lines that make
// none (the session, timings, errors, a tool call's progress, usage, plans) leave it going on, and the
// chunks after them join it as one entry.
bool ends_text(const models::Json& value) {
    switch (line_kind(value)) {
        case LineKind::Other:
            return false;
        case LineKind::Update:
            return update_adds_entry(value["update"]["sessionUpdate"].get_ref<const std::string&>());
        default:
            return true;
    }
}

bool ends_run(const models::Json& value) {
    return value.is_object() && (value.contains("outcome") || value.contains("review"));
}

std::string cut_line(std::string_view at, std::uint64_t bytes) {
    models::Json line = models::Json::object();
    line["at"] = at;
    line["cut"] = models::Json{{"bytes", bytes}};
    return dumped(line);
}

}  // namespace

std::string Budget::keep(std::string line) {
    written_ += line.size() + 1;
    return line;
}

std::vector<std::string> Budget::admit(const models::Json& value) {
    std::vector<std::string> out;
    std::string at;
    if (value.is_object())
        if (auto found = value.find("at"); found != value.end() && found->is_string())
            at = found->get<std::string>();
    const bool end = ends_run(value);
    const auto chunk = chunk_text(value);
    // One message or thought is one entry as reading joins it: its chunks with no line that makes an
    // entry of its own between them. A cut told before a chunk is such a line, unless the message was
    // full already (reading then counts its further chunks in that cut).
    if (chunk) {
        const bool cut_first = dropped_ > 0 && chunk_bytes_ < MAX_ENTRY_BYTES;
        if (chunk->kind != chunk_kind_ || cut_first) {
            chunk_kind_ = chunk->kind;
            chunk_bytes_ = 0;
        }
    } else if (ends_text(value)) {
        chunk_kind_.clear();
        chunk_bytes_ = 0;
    }

    std::string line;
    std::uint64_t cut_here = 0;  // left out of this very line, told after it
    if (chunk) {
        const std::uint64_t room = MAX_ENTRY_BYTES - std::min(chunk_bytes_, MAX_ENTRY_BYTES);
        chunk_bytes_ += chunk->size;
        if (room == 0) {
            dropped_ += chunk->size;
            return out;
        }
        if (chunk->size > room) {
            models::Json shortened = value;
            auto& text = shortened["update"]["content"]["text"].get_ref<std::string&>();
            const std::size_t kept = utf8_prefix(text, static_cast<std::size_t>(room));
            cut_here = text.size() - kept;
            text.resize(kept);
            line = dumped(shortened);
        } else {
            line = dumped(value);
        }
    } else {
        line = dumped(value);
        if (line.size() > MAX_ENTRY_BYTES) {
            models::Json shortened = value;
            std::uint64_t removed = 0;
            shorten(shortened, removed);
            std::string short_line = dumped(shortened);
            if (short_line.size() > MAX_ENTRY_BYTES && !end) {
                dropped_ += line.size();
                return out;
            }
            line = std::move(short_line);
            cut_here = removed;
        }
    }
    if (!end && written_ + line.size() + 1 > MAX_RUN_BYTES) {
        dropped_ += chunk ? chunk->size : line.size();
        return out;
    }
    // What was left out before this line is told before it; that cut ends a message with room left.
    if (dropped_ > 0) {
        out.push_back(keep(cut_line(at, std::exchange(dropped_, 0))));
        if (!chunk && chunk_bytes_ < MAX_ENTRY_BYTES) {
            chunk_kind_.clear();
            chunk_bytes_ = 0;
        }
    }
    out.push_back(keep(std::move(line)));
    dropped_ += cut_here;
    return out;
}

std::optional<std::string> Budget::close(std::string_view at) {
    if (dropped_ == 0) return std::nullopt;
    return keep(cut_line(at, std::exchange(dropped_, 0)));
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
        // A line can only carry the key if it names it, plainly or with a letter escaped; any other
        // line (a long message among the first ones, say) isn't parsed for nothing.
        if (text.find("\"session\"") == std::string::npos && text.find("\\u") == std::string::npos) continue;
        auto value = models::parse_bounded<json>(text);
        if (value.is_discarded()) continue;
        if (const auto* id = text_member(value, "session")) return *id;
    }
    return std::nullopt;
}

void parse_into(std::vector<Entry>& entries, std::string_view text) {
    while (!text.empty()) {
        auto end = text.find('\n');
        auto one = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
        if (one.empty()) continue;
        auto value = models::parse_bounded<json>(one);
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
    Follower follower;
    return follower.read(*this);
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
    switch (line_kind(value)) {
        case LineKind::Prompt:
            entries.push_back(Entry{Prompt{*text_member(value, "prompt")}});
            break;
        case LineKind::Permission: {
            const json& permission = *member(value, "permission");
            const json* allowed = member(permission, "allowed");
            const auto* tool = text_member(permission, "tool");
            const auto* reason = text_member(permission, "reason");
            entries.push_back(Entry{Permission{tool ? *tool : std::string(),
                                               allowed && allowed->is_boolean() && allowed->get<bool>(),
                                               reason ? std::optional(*reason) : std::nullopt}});
            break;
        }
        case LineKind::Preview: {
            const json& preview = *member(value, "preview");
            const auto* action = text_member(preview, "action");
            const auto* shot = text_member(preview, "screenshot");
            entries.push_back(
                Entry{Preview{action ? *action : std::string(), shot ? std::optional(*shot) : std::nullopt}});
            break;
        }
        case LineKind::Ended: {
            const auto* outcome = text_member(value, "outcome");
            entries.push_back(Entry{Ended{outcome ? *outcome : *text_member(value, "review")}});
            break;
        }
        case LineKind::Connection: {
            const json& connection = *member(value, "connection");
            const auto* target = text_member(connection, "target");
            const auto* reason = text_member(connection, "reason");
            const json* service = member(connection, "service");
            Unreached unreached{target ? *target : std::string(), reason ? *reason : std::string(), 1,
                                service && service->is_boolean() && service->get<bool>()};
            // Claude Code's side traffic fails between the model client's retries: a repeat among the
            // failures in a row adds to its own count, which only grows while the outage lasts.
            Unreached* same = nullptr;
            for (std::size_t back = 0; back < entries.size() && back < UNREACHED_LOOKED_BACK; ++back) {
                auto* earlier = std::get_if<Unreached>(&entries[entries.size() - 1 - back].value);
                if (!earlier) break;
                if (earlier->target == unreached.target) {
                    same = earlier;
                    break;
                }
            }
            if (same) {
                ++same->times;
                same->reason = std::move(unreached.reason);
                same->service = same->service || unreached.service;
            } else {
                entries.push_back(Entry{std::move(unreached)});
            }
            break;
        }
        case LineKind::Cut: {
            const json* bytes = member(*member(value, "cut"), "bytes");
            entries.push_back(
                Entry{Cut{bytes && bytes->is_number_unsigned() ? bytes->get<std::uint64_t>() : 0}});
            break;
        }
        case LineKind::Update:
            apply_update(entries, *member(value, "update"));
            break;
        case LineKind::Other:
            break;
    }
}

std::optional<Unreached> retrying(const std::vector<Entry>& entries) {
    for (std::size_t back = 0; back < entries.size() && back < UNREACHED_LOOKED_BACK; ++back) {
        const auto* unreached = std::get_if<Unreached>(&entries[entries.size() - 1 - back].value);
        if (!unreached) break;
        if (unreached->service) return *unreached;
    }
    return std::nullopt;
}

std::optional<ToolStatus> status(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text == "pending" || text == "in_progress") return ToolStatus::Running;
    if (text == "completed") return ToolStatus::Done;
    if (text == "failed") return ToolStatus::Failed;
    return std::nullopt;
}

bool refused_reply(std::string_view text) {
    static constexpr std::string_view REFUSALS[] = {
        "Not saved: ",   "Not done: ",      "Not sent: ",  "Not recorded: ",  "Not withdrawn: ",
        "Not applied: ", "Not presented: ", "Not reset: ", "Not sent back: ", "This run can't go on: ",
    };
    for (auto prefix : REFUSALS)
        if (text.starts_with(prefix)) return true;
    return false;
}

namespace {

std::optional<ToolStatus> status_of(const json& update) {
    const json* value = member(update, "status");
    return value ? status(*value) : std::nullopt;
}

// The texts of a list of content blocks, as the agent's side gives a result: {"type": "text"} blocks,
// bare or inside {"type": "content"}, or one string.
void append_texts(std::string& out, const json& value) {
    if (value.is_string()) {
        out += value.get_ref<const std::string&>();
        return;
    }
    if (!value.is_array()) return;
    for (const auto& block : value) {
        if (out.size() >= MAX_RESULT_BYTES) return;
        const json* inner = member(block, "content");
        const std::string* text = text_member(inner && inner->is_object() ? *inner : block, "text");
        if (!text) continue;
        if (!out.empty()) out += '\n';
        out.append(*text, 0, std::min(text->size(), MAX_RESULT_BYTES + 8));
    }
}

}  // namespace

// The board's tools answer with one JSON string, which is read back as its text.
std::optional<std::string> tool_result(const json& update) {
    std::string out;
    if (const json* content = member(update, "content")) append_texts(out, *content);
    if (out.empty())
        if (const json* raw = member(update, "rawOutput")) append_texts(out, *raw);
    if (out.empty()) return std::nullopt;
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"') {
        auto decoded = json::parse(out, nullptr, false);
        if (decoded.is_string()) out = decoded.get<std::string>();
    }
    if (out.size() > MAX_RESULT_BYTES) out.resize(utf8_prefix(out, MAX_RESULT_BYTES));
    return out;
}

namespace {

// A message or thought keeps at most MAX_ENTRY_BYTES of text (a transcript written before they were
// bounded may hold far more); what follows is counted in a Cut after it.
template <class Chunk>
void add_chunk(std::vector<Entry>& entries, const json& update) {
    const json* content = member(update, "content");
    const std::string* text = content ? text_member(*content, "text") : nullptr;
    const std::size_t size = text ? text->size() : 0;
    if (!entries.empty()) {
        if (auto* last = std::get_if<Chunk>(&entries.back().value)) {
            const std::size_t room =
                MAX_ENTRY_BYTES - std::min<std::size_t>(last->text.size(), MAX_ENTRY_BYTES);
            if (size <= room) {
                if (text) last->text += *text;
            } else {
                const std::size_t kept = utf8_prefix(*text, room);
                last->text.append(*text, 0, kept);
                entries.push_back(Entry{Cut{size - kept}});
            }
            return;
        }
        if (entries.size() >= 2)
            if (auto* cut = std::get_if<Cut>(&entries.back().value)) {
                const auto* before = std::get_if<Chunk>(&entries[entries.size() - 2].value);
                if (before && before->text.size() >= MAX_ENTRY_BYTES) {
                    cut->bytes += size;
                    return;
                }
            }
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
            if (auto result = tool_result(update)) call->result = std::move(*result);
            if (call->status == ToolStatus::Done && refused_reply(call->result))
                call->status = ToolStatus::Failed;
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

// A line longer than this can't be one a bounded transcript wrote; it is passed over unread.
constexpr std::uint64_t MAX_LINE_BYTES = 2 * MAX_ENTRY_BYTES;

// Parses the whole lines of `file` from `offset` on into `entries`, at most `limit` bytes of them;
// gives how many bytes it took. A line still being written is left for a later read.
std::uint64_t read_lines_from(const fs::path& file, std::uint64_t offset, std::vector<Entry>& entries,
                              std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    in.seekg(static_cast<std::streamoff>(offset));
    std::uint64_t consumed = 0;
    std::string pending;
    std::string buffer(1 << 16, '\0');
    while (consumed + pending.size() < limit &&
           (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)) {
        pending.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        auto end = pending.rfind('\n');
        if (end == std::string::npos) {
            if (pending.size() > MAX_LINE_BYTES) {
                consumed += pending.size();
                pending.clear();
            }
            continue;
        }
        std::string_view whole = std::string_view(pending).substr(0, end + 1);
        if (consumed + whole.size() > limit) {
            // Only the lines that fit.
            auto last = whole.substr(0, static_cast<std::size_t>(limit - consumed)).rfind('\n');
            if (last == std::string_view::npos) break;
            whole = whole.substr(0, last + 1);
        }
        parse_into(entries, whole);
        consumed += whole.size();
        pending.erase(0, whole.size());
    }
    return consumed;
}

// The first line start at or after `from`.
std::uint64_t line_start(const fs::path& file, std::uint64_t from) {
    if (from == 0) return 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) return from;
    in.seekg(static_cast<std::streamoff>(from - 1));
    std::uint64_t at = from - 1;
    char buffer[1 << 14];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        std::string_view read(buffer, static_cast<std::size_t>(in.gcount()));
        if (auto end = read.find('\n'); end != std::string_view::npos) return at + end + 1;
        at += read.size();
    }
    return at;
}

// Reads one file of a run from its start, as a follower does; gives the offset where reading stopped.
// A file larger than MAX_RUN_BYTES gives its first and last halves of that, a Cut for the middle.
std::uint64_t read_file(const fs::path& file, std::vector<Entry>& entries) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(file, error);
    if (error || size <= MAX_RUN_BYTES) return read_lines_from(file, 0, entries);
    const std::uint64_t head = read_lines_from(file, 0, entries, MAX_RUN_BYTES / 2);
    const std::uint64_t tail = std::max(head, line_start(file, size - MAX_RUN_BYTES / 2));
    if (tail > head) entries.push_back(Entry{Cut{tail - head}});
    return tail + read_lines_from(file, tail, entries);
}

}  // namespace

void Follower::read_on(const fs::path& file, bool first) {
    if (!first) entries_.push_back(Entry{Restarted{}});
    files_.push_back(file);
    offset_ = read_file(file, entries_);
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
