#include "settings/backup_file.h"

namespace {

bool AllowedInFileName(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string TwoDigits(int value)
{
    const int v = ((value % 100) + 100) % 100;
    return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

std::string BackupFileContent(const SettingsMemory& memory)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string content;
    content.reserve(memory.size() / 16 * 34);
    for (std::size_t i = 0; i < memory.size(); ++i) {
        content += kHex[memory[i] >> 4];
        content += kHex[memory[i] & 0x0F];
        if (i % 16 == 15) content += "\r\n";
    }
    return content;
}

std::string BackupFileName(const std::string& device_identity, const LocalTime& time)
{
    std::string name;
    for (const char ch : device_identity) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUtf8Continuation(c)) continue;  // one '_' per character, not per byte
        name += AllowedInFileName(c) ? ch : '_';
    }
    name += '_';
    name += TwoDigits(time.hour);
    name += TwoDigits(time.minute);
    name += '_';
    name += TwoDigits(time.day);
    name += TwoDigits(time.month);
    name += TwoDigits(time.year % 100);
    name += ".hex";
    return name;
}
