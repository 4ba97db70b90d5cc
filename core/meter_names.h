#pragma once

#include <string>

// How the meters are named in the log and the window caption.
inline std::string MeterName(const std::string& model_text) { return "Divoda ЛМ-" + model_text; }

// `firmware` is the version text of a stored image (images/stored_images.h).
inline std::string FirmwareCaption(const std::string& firmware, const std::string& model_text)
{
    return "Прошивка версии " + firmware + " для пинцет ЛМ-" + model_text;
}
