#include "cli/cli_text.h"

#include <cmath>
#include <cstdio>

#include "core/updater_state.h"
#include "core/utf8_path.h"
#include "images/image_set.h"

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string ModelName(std::uint8_t model_code, const std::string& model_text)
{
    std::string name = "ЛМ-" + model_text;
    if (model_code == kModelSwitchedToB) name += " (firmware B)";
    return name;
}

std::string UsbIds(const HidDeviceInfo& info) { return Hex(info.vendor_id, 4) + ":" + Hex(info.product_id, 4); }


JsonObject& JsonObject::Raw(const char* key, const std::string& json)
{
    if (!members_.empty()) members_ += ',';
    members_ += JsonString(key) + ":" + json;
    return *this;
}

JsonObject& JsonObject::Number(const char* key, double value)
{
    return Raw(key, std::isfinite(value) ? JsonNumber(value) : "null");
}

JsonObject& JsonObject::Members(const std::string& members)
{
    if (members.empty()) return *this;
    if (!members_.empty()) members_ += ',';
    members_ += members;
    return *this;
}

std::string ImageSetJson(const ImageSet& set)
{
    JsonObject object;
    object.Raw("folder", set.BuiltIn() ? "null" : JsonString(Utf8FromPath(set.folder))).Bool("stand_in", set.stand_in);
    return object.Text();
}
