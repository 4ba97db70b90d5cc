// A named pipe where the set has a file (the manifest, an image, or a link to a pipe) is
// refused as no regular file before it is read: start-up never waits on it, whether the set
// was named (--images) or found in the user's folder. POSIX only (named pipes).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "images/images_in_use.h"
#include "tests/support/bounded_child.h"
#include "tests/support/image_set_folder.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ImageSetPipesTest, APipeInTheSetIsRefusedWithoutWaitingOnIt)
{
    const struct {
        const char* what;
        std::function<fs::path(ImageSetFolder&)> spoil;  // gives the file refused
    } rows[] = {
        {"the manifest",
         [](ImageSetFolder& s) {
             fs::remove(s.folder / "images.txt");
             mkfifo((s.folder / "images.txt").c_str(), 0600);
             return s.folder / "images.txt";
         }},
        {"an image",
         [](ImageSetFolder& s) {
             fs::remove(s.File(2));
             mkfifo(s.File(2).c_str(), 0600);
             return s.File(2);
         }},
        {"an image linked to a pipe elsewhere",
         [](ImageSetFolder& s) {
             const fs::path pipe = s.folder.string() + "-pipe";
             fs::remove(pipe);
             mkfifo(pipe.c_str(), 0600);
             fs::remove(s.File(0));
             fs::create_symlink(pipe, s.File(0));
             return s.File(0);
         }},
    };
    for (const auto& row : rows) {
        for (const bool asked : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (asked ? ", named" : ", found"));
            ImageSetFolder owner("lm-set-pipe");
            const fs::path refused = row.spoil(owner);
            const std::optional<std::string> said = InBoundedChild([&] {
                const ImageSetChoice choice = asked ? ChooseImageSet(owner.folder, {}) : ChooseImageSet(std::nullopt, {owner.folder});
                std::string text = choice.set == nullptr ? "no set\n" : choice.set->BuiltIn() ? "built-in\n" : "the folder's\n";
                for (const std::string& line : choice.log) text += line + "\n";
                return text + choice.refusal;
            });
            fs::remove(owner.folder.string() + "-pipe");
            ASSERT_TRUE(said.has_value()) << "the choice did not end";
            EXPECT_TRUE(said->starts_with(asked ? "no set\n" : "built-in\n")) << *said;
            EXPECT_TRUE(Has(*said, "Образы прошивки из папки " + owner.folder.string() + " не приняты: '" + refused.string() +
                                       "' is not a regular file"))
                << *said;
        }
    }
}

}  // namespace
