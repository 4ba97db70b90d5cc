#include "settings/settings_backup.h"

#include <filesystem>
#include <system_error>

#include "core/file_refusal.h"
#include "core/history_record.h"
#include "core/utf8_path.h"
#include "core/whole_file.h"
#include "device/settings_memory.h"
#include "settings/backup_file.h"

namespace fs = std::filesystem;

namespace {

// A later backup of the same name gets "_2", "_3", … before ".hex"; this many are tried.
constexpr int kMaxSameNameBackups = 1000;

BackupResult Failed(const fs::path& where, const std::string& what)
{
    return {false, {}, Utf8FromPath(where) + ": " + what, std::nullopt};
}

BackupResult Failed(const fs::path& where, const std::error_code& error)
{
    return Failed(where, ErrorText(error));
}

}  // namespace

// Stops at the first failed read: such a backup is not kept, and a failing meter would
// otherwise fill the log with 1024 failures. A stop request ends it between two reads.
bool ReadSettingsMemory(Context& ctx, SettingsMemory& memory)
{
    for (std::size_t line = 0; line < memory.size() / 16; ++line) {
        for (std::size_t i = 0; i < 16; ++i) {
            if (StopRequested(ctx)) return false;
            const auto address = static_cast<std::uint16_t>(line * 16 + i);
            if (!ReadEE(ctx, address, memory[address])) return false;
        }
        ctx.window.SetProgressPosition(static_cast<int>(line));
    }
    return true;
}

namespace {

// Creates `folder` when missing, and only it; its parent must be there.
std::error_code MakeFolder(const fs::path& folder)
{
    std::error_code error;
    if (fs::is_directory(folder, error)) return {};
    if (!fs::create_directory(folder, error) && !error) error = std::make_error_code(std::errc::file_exists);
    if (error) return error;
    return SyncFolder(folder.parent_path());
}

fs::path NumberedName(const fs::path& file, int number)
{
    if (number == 1) return file;
    fs::path numbered = file.parent_path() / file.stem();
    numbered += "_" + std::to_string(number);
    numbered += file.extension();
    return numbered;
}

// Under `file`'s name, or the first "_N" of it still free: an earlier backup of the same minute
// is kept, as it is the one from before a failed update.
BackupResult WriteBackup(Context& ctx, const fs::path& folder, const fs::path& file, const SettingsMemory& memory)
{
    std::error_code error;
    const std::string content = BackupFileContent(memory);
    for (int number = 1; number <= kMaxSameNameBackups; ++number) {
        const fs::path name = NumberedName(file, number);
        error = WriteWholeFile(name, content, ExistingFile::Keep);
        if (error == std::errc::file_exists) continue;
        if (error) return Failed(name, error);
        ctx.window.LogAppend("Настройки прибора сохранены в");
        ctx.window.LogAppend("папку \"Мои документы/lm12_01\"");
        ctx.window.LogAppend(Utf8FromPath(folder));
        return {true, Utf8FromPath(name), {}, std::nullopt};
    }
    return Failed(file, error);
}

}  // namespace

std::optional<fs::path> MakeBackupFolder(const std::string& documents_text, std::string& reason)
{
    if (documents_text.empty()) {
        reason = "нет папки документов";
        return std::nullopt;
    }
    fs::path documents = PathFromUtf8(documents_text).lexically_normal();
    if (!documents.has_filename()) documents = documents.parent_path();

    // A missing documents folder is made in an existing home, but nothing on the way to it:
    // a home that is not there is no place for the user's files.
    std::error_code error;
    const auto failed = [&](const fs::path& where, const std::string& what) -> std::optional<fs::path> {
        reason = Failed(where, what).reason;
        return std::nullopt;
    };
    if (!fs::is_directory(documents, error) && !fs::is_directory(documents.parent_path(), error))
        return failed(documents, "нет папки документов");
    if ((error = MakeFolder(documents))) return failed(documents, ErrorText(error));
    const fs::path folder = documents / kBackupFolderName;
    if ((error = MakeFolder(folder))) return failed(folder, ErrorText(error));
    return folder;
}

namespace {

// With `read_already` null the memory is read from the meter, once its folder is there. The
// file's name joins the identity and the version text of the meter the memory is read from.
BackupResult SaveBackup(Context& ctx, const SettingsMemory* read_already, const std::string& meter_name)
{
    std::string reason;
    const std::optional<fs::path> made = MakeBackupFolder(ctx.window.DocumentsFolder(), reason);
    if (!made) return {false, {}, reason, std::nullopt};
    const fs::path& folder = *made;

    const fs::path file = folder / PathFromUtf8(BackupFileName(meter_name, ctx.clock.Now()));
    SettingsMemory memory{};
    if (read_already != nullptr) memory = *read_already;
    else if (!ReadSettingsMemory(ctx, memory)) return Failed(file, StopRequested(ctx) ? "прервано" : "ошибка чтения прибора");

    BackupResult result = WriteBackup(ctx, folder, file, memory);
    result.memory = memory;
    return result;
}

}  // namespace

// The backup an update makes first is told in the update's own record.
BackupResult SaveSettingsBackup(Context& ctx)
{
    const std::string meter_name = ctx.state.MeterIdentity + ctx.state.VersionText;
    if (ctx.state.LastUpdate == UpdateOutcome::Running) return SaveBackup(ctx, nullptr, meter_name);
    HistoryRecord record = BeginHistoryRecord(ctx.state, ctx.clock, "backup");
    BackupResult result = SaveBackup(ctx, nullptr, meter_name);
    if (result) record.backup_file = result.file;
    FinishHistoryRecord(ctx, record, result ? "succeeded" : StopRequested(ctx) ? "stopped" : "failed");
    return result;
}

BackupResult SaveSettingsBackup(Context& ctx, const SettingsMemory& memory, const std::string& identity,
                                const std::string& version_text)
{
    return SaveBackup(ctx, &memory, identity + version_text);
}

std::string ErrorText(const std::error_code& error)
{
    static const struct {
        std::errc condition;
        const char* text;
    } kTexts[] = {
        {std::errc::no_space_on_device, "нет места на диске"},
        {std::errc::permission_denied, "нет доступа"},
        {std::errc::operation_not_permitted, "нет доступа"},
        {std::errc::read_only_file_system, "диск только для чтения"},
        {std::errc::no_such_file_or_directory, "не найдено"},
        {std::errc::file_too_large, "файл слишком велик"},
        {std::errc::file_exists, "имя уже занято"},
        {std::errc::not_a_directory, "не папка"},
    };
    for (const auto& known : kTexts)
        if (error == known.condition) return std::string(known.text) + " (" + error.message() + ")";
    // What stands at the name is no file of ours to write.
    static const struct {
        FileRefusal refusal;
        const char* text;
    } kRefusals[] = {
        {FileRefusal::Link, "символическая ссылка, не файл"},
        {FileRefusal::Folder, "папка, не файл"},
        {FileRefusal::NotRegular, "не обычный файл"},
    };
    for (const auto& known : kRefusals)
        if (error == known.refusal) return std::string(known.text) + " (" + error.message() + ")";
    return error.message();
}

void LogBackupFailure(Context& ctx, const BackupResult& backup)
{
    ctx.window.LogAppend("Не удалось сохранить настройки прибора");
    ctx.window.LogAppend(backup.reason);
}
