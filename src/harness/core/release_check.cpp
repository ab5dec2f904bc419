/*
 * Turns the outcome of a release check into a JSON object whose keys are all present, with null
 * for a value that is absent.
 */
#include "harness/core/release_check.h"

namespace pavlune {

namespace {

void putOptional(Json& json, const char* key, const std::optional<QString>& value) {
    json[key] = value ? Json(u8(*value)) : Json(nullptr);
}

}  // namespace

Json UpdateInfo::toJson() const {
    // `sumsUrl` is not written at all, so readers of the JSON never see it.
    Json json = {{"available", available}, {"current", u8(current)}};
    putOptional(json, "latest", latest);
    putOptional(json, "apk_url", apkUrl);
    putOptional(json, "asset_name", assetName);
    json["size"] = size ? Json(*size) : Json(nullptr);
    putOptional(json, "sha256", sha256);
    putOptional(json, "notes", notes);
    putOptional(json, "error", error);
    return json;
}

}  // namespace pavlune
