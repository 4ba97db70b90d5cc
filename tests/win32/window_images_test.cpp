// The window with an owner's image set where it looks for one (%APPDATA%\lm-updater\images,
// here under a Cyrillic user folder): a good set is named first and is what the update writes;
// a broken one is refused with its line, and the built-in set stays in use.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "core/utf8_path.h"
#include "core/whole_file.h"
#include "tests/support/image_set_folder.h"
#include "tests/win32/win32_fixture.h"

namespace {

namespace fs = std::filesystem;

// APPDATA of this process pointed at a new folder under a Cyrillic name, and put back afterwards.
class CyrillicAppData {
public:
    CyrillicAppData()
    {
        if (const wchar_t* value = _wgetenv(L"APPDATA")) saved_ = value;
        root_ = fs::temp_directory_path() / (L"lm-данные-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        _wputenv((L"APPDATA=" + root_.wstring()).c_str());
    }
    ~CyrillicAppData()
    {
        _wputenv((L"APPDATA=" + saved_.value_or(L"")).c_str());  // an empty value removes it
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    CyrillicAppData(const CyrillicAppData&) = delete;
    CyrillicAppData& operator=(const CyrillicAppData&) = delete;

    fs::path ImageFolder() const { return (root_ / L"lm-updater" / L"images").lexically_normal(); }
    // The owner's set copied to where the window looks for it.
    void Place(const ImageSetFolder& set) const
    {
        fs::create_directories(ImageFolder().parent_path());
        fs::copy(set.folder, ImageFolder(), fs::copy_options::recursive);
    }

private:
    fs::path root_;
    std::optional<std::wstring> saved_;
};

class WindowImagesTest : public Win32FormTest {
protected:
    std::string JoinedLog() const
    {
        std::ostringstream out;
        for (const std::string& line : Log()) out << line << '\n';
        return out.str();
    }
};

TEST_F(WindowImagesTest, AnOwnersSetInTheUserFolderIsNamedFirstAndIsWhatTheUpdateWrites)
{
    const CyrillicAppData appdata;
    const ImageSetFolder owner("lm-window-set");
    appdata.Place(owner);
    const ImageSetChoice images = ChooseWindowImageSet();
    const std::shared_ptr<VirtualMeter> meter = PlugModel11("B1.20", 1);
    MakeForm(nullptr, &images);
    form->Show(SW_SHOWNORMAL);
    ASSERT_TRUE(PumpUntil([&] { return Text(kLabel1Id) == "Текущая версия прошивки B1.20"; }, 5000)) << JoinedLog();
    const std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Образы прошивки: из папки " + Utf8FromPath(appdata.ImageFolder()));

    SendMessageW(Control(kB1Id), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return LogHas("Процесс завершен успешно !!"); }, 120000)) << JoinedLog();
    EXPECT_TRUE(meter->Flash() == owner.sending[2]);  // the owner's image 3 for the model 11
}

TEST_F(WindowImagesTest, ABrokenSetInTheUserFolderIsRefusedWithItsLineAndTheBuiltInOneStays)
{
    const struct {
        const char* name;
        std::function<void(ImageSetFolder&)> breaks;
        std::string says;
    } cases[] = {
        {"a short image", [](ImageSetFolder& set) { WriteWholeFile(set.File(1), std::string(100, 'x')); },
         "second.bin' holds 100 bytes; an image holds exactly 32768"},
        {"an image changed after its sum",
         [](ImageSetFolder& set) {
             set.stored[0][5] ^= 0x01;
             WriteWholeFile(set.File(0), std::string(set.stored[0].begin(), set.stored[0].end()));
         },
         "first.bin: SHA-256 is "},
        {"no manifest", [](ImageSetFolder& set) { fs::remove(set.folder / kManifestFileName); },
         "cannot open '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CyrillicAppData appdata;
        ImageSetFolder owner("lm-window-broken-set");
        c.breaks(owner);
        appdata.Place(owner);
        const ImageSetChoice images = ChooseWindowImageSet();
        MakeForm(nullptr, &images);
        form->Show(SW_SHOWNORMAL);
        ASSERT_TRUE(PumpUntil([&] { return Log().size() >= 2; }, 5000)) << JoinedLog();
        const std::vector<std::string> log = Log();
        EXPECT_EQ(log[0], ImageSetText(*BuiltInImageSet()));
        const std::string refused =
            "Образы прошивки из папки " + Utf8FromPath(appdata.ImageFolder()) + " не приняты: ";
        EXPECT_EQ(log[1].rfind(refused, 0), 0u) << log[1];
        EXPECT_NE(log[1].find(c.says), std::string::npos) << log[1];
        EXPECT_TRUE(ImagesInUse(form->State()).BuiltIn());
        form.reset();
        PumpFor(10);
    }
}

}  // namespace
