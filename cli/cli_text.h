#pragma once

#include <cstdint>
#include <string>

#include "core/controls.h"
#include "core/json.h"
#include "core/printable_text.h"
#include "hid/hid_backend.h"

// The tool's small texts, each written once.

std::string Hex(unsigned value, int digits);

std::string ModelName(std::uint8_t model_code, const std::string& model_text);
std::string UsbIds(const HidDeviceInfo& info);

struct ImageSet;
// The set in use as `status` and `--version` give it: {"folder" (null: built in), "stand_in"}.
std::string ImageSetJson(const ImageSet& set);

// One JSON object, its members in the order added; each object of the tool is built by one.
class JsonObject {
public:
    JsonObject& Raw(const char* key, const std::string& json);  // a value that is JSON already
    JsonObject& Text(const char* key, const std::string& text) { return Raw(key, JsonString(text)); }
    JsonObject& TextOrNull(const char* key, const std::string& text)  // empty: null
    {
        return Raw(key, text.empty() ? "null" : JsonString(text));
    }
    JsonObject& Bool(const char* key, bool value) { return Raw(key, JsonBool(value)); }
    JsonObject& Int(const char* key, long long value) { return Raw(key, std::to_string(value)); }
    JsonObject& Number(const char* key, double value);  // null when not finite
    JsonObject& Members(const std::string& members);     // ",\"key\":value..." of another writer
    std::string Text() const { return "{" + members_ + "}"; }
    const std::string& MembersText() const { return members_; }

private:
    std::string members_;
};
