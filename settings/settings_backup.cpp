#include "settings/settings_backup.h"

#include <filesystem>
#include <system_error>

#include "core/whole_file.h"
#include "device/settings_memory.h"
#include "settings/backup_file.h"

namespace fs = std::filesystem;

namespace {

fs::path PathFromUtf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

// Stops at the first failed read: such a backup is not kept, and a failing meter would
// otherwise fill the log with 1024 failures.
bool ReadSettingsMemory(Context& ctx, SettingsMemory& memory)
{
    for (std::size_t line = 0; line < memory.size() / 16; ++line) {
        for (std::size_t i = 0; i < 16; ++i) {
            const auto address = static_cast<std::uint16_t>(line * 16 + i);
            if (!ReadEE(ctx, address, memory[address])) return false;
        }
        ctx.window.SetProgressPosition(static_cast<int>(line));
    }
    return true;
}

namespace {

void ReportFailure(Context& ctx, const fs::path& where)
{
    ctx.window.LogAppend("Не удалось сохранить настройки прибора");
    if (!where.empty()) ctx.window.LogAppend(Utf8FromPath(where));
}

}  // namespace

bool SaveSettingsBackup(Context& ctx)
{
    const std::string documents = ctx.window.DocumentsFolder();
    if (documents.empty()) {
        ReportFailure(ctx, {});
        return false;
    }
    const fs::path folder = PathFromUtf8(documents) / kBackupFolderName;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        ReportFailure(ctx, folder);
        return false;
    }

    const fs::path file = folder / PathFromUtf8(BackupFileName(ctx.state.DeviceIdentity, ctx.clock.Now()));

    SettingsMemory memory{};
    if (!ReadSettingsMemory(ctx, memory)) {
        ReportFailure(ctx, file);
        return false;
    }
    // Through a temporary file: a failed backup never replaces an earlier one of the same name.
    if (!WriteWholeFile(file, BackupFileContent(memory))) {
        ReportFailure(ctx, file);
        return false;
    }
    ctx.state.LastBackupFile = Utf8FromPath(file);
    ctx.window.LogAppend("Настройки прибора сохранены в");
    ctx.window.LogAppend("папку \"Мои документы/lm12_01\"");
    return true;
}
