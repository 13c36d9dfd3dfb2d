#include "models/evidence.hpp"

#include <algorithm>

namespace tolvane::models {

void record_unshown(std::vector<Unshown>& unshown, std::uint64_t demonstration, std::string why,
                    Timestamp at) {
    std::erase_if(unshown, [&](const Unshown& u) { return u.demonstration == demonstration; });
    unshown.push_back(Unshown{demonstration, std::move(why), at, std::nullopt});
}

Json to_json(const Screenshot& screenshot) {
    Json out = Json::object();
    out["file"] = screenshot.file;
    out["url"] = screenshot.url;
    return out;
}

Json to_json(const PresentedScreenshot& presented) {
    Json out = Json::object();
    out["screenshot"] = to_json(presented.screenshot);
    out["caption"] = presented.caption;
    if (presented.demonstration) out["demonstration"] = *presented.demonstration;
    if (!presented.files.empty()) out["files"] = presented.files;
    if (!presented.steps.empty()) out["steps"] = presented.steps;
    out["at"] = to_json(presented.at);
    return out;
}

Json to_json(const PresentedText& presented) {
    Json out = Json::object();
    out["text"] = presented.text;
    out["caption"] = presented.caption;
    if (presented.demonstration) out["demonstration"] = *presented.demonstration;
    out["at"] = to_json(presented.at);
    return out;
}

Json to_json(const Unshown& unshown) {
    Json out = Json::object();
    out["demonstration"] = unshown.demonstration;
    out["why"] = unshown.why;
    out["at"] = to_json(unshown.at);
    if (unshown.enough) out["enough"] = *unshown.enough;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Screenshot& out) {
    Fields fields("struct Screenshot");
    fields.required("file", out.file).required("url", out.url);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, PresentedScreenshot& out) {
    Fields fields("struct PresentedScreenshot");
    fields.required("screenshot", out.screenshot)
        .required("caption", out.caption)
        .optional("demonstration", out.demonstration, std::nullopt)
        .optional("files", out.files, std::vector<std::string>{})
        .optional("steps", out.steps, std::vector<std::string>{})
        .required("at", out.at);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, PresentedText& out) {
    Fields fields("struct PresentedText");
    fields.required("text", out.text)
        .required("caption", out.caption)
        .optional("demonstration", out.demonstration, std::nullopt)
        .required("at", out.at);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, Unshown& out) {
    Fields fields("struct Unshown");
    fields.required("demonstration", out.demonstration)
        .required("why", out.why)
        .required("at", out.at)
        .optional("enough", out.enough, std::nullopt);
    return fields.read(value);
}

}  // namespace tolvane::models
