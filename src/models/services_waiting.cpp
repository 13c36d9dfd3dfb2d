#include "models/services_waiting.hpp"

namespace tolvane::models {

Json to_json(const WaitingFile& file) {
    Json out = Json::object();
    out["path"] = file.path;
    if (file.size) out["size"] = *file.size;
    if (file.head) out["head"] = *file.head;
    return out;
}

Json to_json(const ServicesWaiting& waiting) {
    Json out = Json::object();
    Json files = Json::array();
    for (const auto& file : waiting.files) files.push_back(to_json(file));
    out["files"] = std::move(files);
    out["count"] = waiting.count;
    out["fingerprint"] = waiting.fingerprint;
    out["since"] = to_json(waiting.since);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, WaitingFile& out) {
    Fields fields("struct WaitingFile");
    fields.required("path", out.path)
        .optional("size", out.size, std::nullopt)
        .optional("head", out.head, std::nullopt);
    return fields.read(value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, ServicesWaiting& out) {
    Fields fields("struct ServicesWaiting");
    fields.required("files", out.files)
        .required("count", out.count)
        .required("fingerprint", out.fingerprint)
        .required("since", out.since);
    return fields.read(value);
}

}  // namespace tolvane::models
