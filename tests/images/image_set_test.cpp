// A set of the owner's, read at run time: taken whole when every check holds, otherwise
// refused whole with the file and the check; which set a run uses and where it looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "images/image_set.h"
#include "images/images_in_use.h"
#include "images/sha256.h"
#include "images/stand_in_images.h"
#include "images/stored_images.h"
#include "tests/support/image_set_folder.h"
#include "tests/support/read_file.h"
#include "tools/commands.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The generated stand-ins (whatever images this build carries), stored with rows of the test's.
void StandIns(ImageSetFolder& s, const SegmentBoundaries& rows_10_and_9, const SegmentBoundaries& rows_11)
{
    for (std::size_t i = 0; i < 3; ++i)
        s.stored[i] = PackImage(MakeStandInImage(static_cast<int>(i) + 1), i == 2 ? rows_11 : rows_10_and_9);
}

TEST(Sha256Test, KnownDigests)
{
    // The inputs exercise the padding. In the 56-byte case, the data, one marker byte and the
    // 8-byte length need 65 bytes, one more than a block. The million bytes fill exactly 15625
    // blocks of 64, so the padding takes a block to itself.
    const struct { std::string input, digest; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block, a second one follows.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(ImageSetTest, AGoodSetIsTakenWithEverythingItSays)
{
    ImageSetFolder owner("lm-set-good");
    // Two checksums given and one left out show that a missing one loads as empty and not as zero,
    // and that it does not shift its neighbours. The change is made in memory, so the manifest has
    // to be written again before loading.
    owner.manifest.checksums = {0x123456, std::nullopt, 7};
    owner.WriteManifest();
    const LoadedImageSet loaded = LoadImageSet(owner.folder);
    ASSERT_NE(loaded.set, nullptr) << loaded.error;
    EXPECT_EQ(loaded.set->stored, owner.stored);
    EXPECT_EQ(loaded.set->boundaries_10_and_9, owner.manifest.boundaries_10_and_9);
    EXPECT_EQ(loaded.set->boundaries_11, owner.manifest.boundaries_11);
    EXPECT_EQ(loaded.set->checksums, owner.manifest.checksums);
    EXPECT_FALSE(loaded.set->stand_in);
    EXPECT_EQ(loaded.set->folder, owner.folder);
    EXPECT_FALSE(loaded.set->BuiltIn());
}

// Each row breaks one thing of a good set; the message names the file and the check.
TEST(ImageSetTest, ABrokenSetIsRefusedWholeNamingTheFileAndTheCheck)
{
    // Each row's spoil step gets a good set already on disk and changes files, the manifest or
    // both. The load must then fail with a message holding both the file's path and the text of
    // the check, so a row that trips a different check first fails the test.
    const struct Row {
        const char* what;
        std::function<void(ImageSetFolder&)> spoil;
        std::string file;  // relative to the folder; empty: the folder itself
        std::string check;
    } rows[] = {
        {"a short image", [](ImageSetFolder& s) { WriteWholeFile(s.File(1), std::string(32767, 'x')); },
         "second.bin", "holds 32767 bytes; an image holds exactly 32768"},
        {"a long image", [](ImageSetFolder& s) { WriteWholeFile(s.File(0), std::string(32769, 'x')); },
         "first.bin", "holds 32769 bytes; an image holds exactly 32768"},
        {"a missing image", [](ImageSetFolder& s) { fs::remove(s.File(2)); }, "third.bin", "cannot open"},
        {"a huge image", [](ImageSetFolder& s) { fs::resize_file(s.File(2), std::uintmax_t{1} << 24); },
         "third.bin", "holds 16777216 bytes; an image holds exactly 32768"},
        {"a huge manifest", [](ImageSetFolder& s) { fs::resize_file(s.folder / "images.txt", std::uintmax_t{1} << 24); },
         "images.txt", "holds 16777216 bytes; a manifest holds at most 65536"},
        {"a missing manifest", [](ImageSetFolder& s) { fs::remove(s.folder / "images.txt"); }, "images.txt",
         "cannot open"},
        {"a changed byte",
         [](ImageSetFolder& s) {
             // Flipping one bit keeps the size at 32768, so the length check cannot notice it. The
             // manifest is left as it was, with the sum of the unchanged bytes, and the mismatch
             // is what gets reported.
             s.stored[0][100] ^= 1;
             WriteWholeFile(s.File(0), std::string(s.stored[0].begin(), s.stored[0].end()));
         },
         "first.bin", "SHA-256 is "},
        {"no sum in the manifest",
         [](ImageSetFolder& s) {
             // The image itself stays good: a file without a sum in the manifest is refused, not
             // taken unchecked. The message therefore names the manifest and not second.bin.
             s.manifest.image_sha256[1].reset();
             s.WriteManifest();
         },
         "images.txt", "'image2' gives no SHA-256 of its file"},
        {"a sum that is no sum",
         [](ImageSetFolder& s) {
             // The text has the right length, 64 characters, but its last one is no hexadecimal
             // digit, so a check of the length alone would let it through.
             s.manifest.image_sha256[0] = std::string(63, 'a') + "g";
             s.WriteManifest();
         },
         "images.txt", "is not a SHA-256"},
        {"a boundary past the image",
         [](ImageSetFolder& s) {
             // The order is right and only the last value is wrong: 32768 is the image size, so
             // the fourth segment would start past the last byte, 32767.
             s.manifest.boundaries_11 = {512, 20000, 32768};
             s.WriteManifest();
         },
         "images.txt", "boundaries 512 20000 32768 are invalid"},
        {"boundaries out of order",
         [](ImageSetFolder& s) {
             // All three values lie inside the image; only the order of the first two is wrong.
             // This covers the other row of the manifest, so both rows are seen to be checked.
             s.manifest.boundaries_10_and_9 = {8192, 4096, 16384};
             s.WriteManifest();
         },
         "images.txt", "boundaries 8192 4096 16384 are invalid"},
        {"a checksum past 24 bits",
         [](ImageSetFolder& s) {
             // The line is added as text after the formatted manifest, so the reader meets the
             // value exactly as written. 0x1000000 is one more than 0xFFFFFF, the largest number
             // accepted.
             WriteWholeFile(s.folder / "images.txt", FormatManifest(s.manifest) + "checksum2 0x1000000\n");
         },
         "images.txt", "checksum '0x1000000' is not a number from 0 to 0xFFFFFF"},
        {"stand-ins relabelled as firmware",
         [](ImageSetFolder& s) {
             s.manifest.boundaries_10_and_9 = BoundariesForModels10And9();
             s.manifest.boundaries_11 = BoundariesForModel11();
             s.stored = {StoredImage1(), StoredImage2(), StoredImage3()};
             s.Write();
         },
         "first.bin", "a generated stand-in, but the manifest has no 'stand-in' line"},
        // The manifest's rows do not undo these; the stand-ins must tell all the same.
        {"stand-ins relabelled, rows shifted",
         [](ImageSetFolder& s) {
             // The images are packed with the fixture's rows before the manifest's boundaries each
             // move up by one. Restoring image 1 with 4097 then puts stored byte 4096, which is
             // sending byte 8191, at offset 0, and sending byte 0 only at offset 1.
             StandIns(s, s.manifest.boundaries_10_and_9, s.manifest.boundaries_11);
             s.manifest.boundaries_10_and_9 = {4097, 8193, 16385};
             s.manifest.boundaries_11 = {513, 20001, 32001};
             s.Write();
         },
         "first.bin", "a generated stand-in, but the manifest has no 'stand-in' line"},
        {"stand-ins relabelled, the header cut by a short first segment",
         [](ImageSetFolder& s) {
             // With a first segment of 10 bytes, sending bytes 0 to 9 stay at the front, reversed,
             // while byte 10 is stored at 8191. The start of the image is thus split between two
             // distant places; in the third image the split comes after 7 bytes.
             StandIns(s, {10, 8192, 16384}, {7, 20000, 32000});
             s.Write();
         },
         "first.bin", "a generated stand-in, but the manifest has no 'stand-in' line"},
        {"stand-ins relabelled, stored in sending order",
         [](ImageSetFolder& s) {
             // Nothing is packed, so restoring with the manifest's rows would scramble these
             // images. They have to be recognised from the bytes as they are stored.
             for (std::size_t i = 0; i < 3; ++i) s.stored[i] = MakeStandInImage(static_cast<int>(i) + 1);
             s.Write();
         },
         "first.bin", "a generated stand-in, but the manifest has no 'stand-in' line"},
        {"one stand-in among images of the owner's, its header overwritten",
         [](ImageSetFolder& s) {
             Image sending = MakeStandInImage(3);
             std::fill_n(sending.begin(), 64, std::uint8_t{0xFF});
             s.stored[2] = PackImage(sending, {300, 9000, 30000});
             s.Write();
         },
         "third.bin", "a generated stand-in, but the manifest has no 'stand-in' line"},
        {"no folder", [](ImageSetFolder& s) { fs::remove_all(s.folder); }, "", "no such folder"},
        {"an image that is a folder",
         [](ImageSetFolder& s) {
             // A folder can exist under the image's name, so testing for existence is not enough;
             // the message must say what was found there.
             fs::remove(s.File(1));
             fs::create_directory(s.File(1));
         },
         "second.bin", "is a folder, not a regular file"},
        {"a manifest that is a folder",
         [](ImageSetFolder& s) {
             fs::remove(s.folder / "images.txt");
             fs::create_directory(s.folder / "images.txt");
         },
         "images.txt", "is a folder, not a regular file"},
    };
    for (const Row& row : rows) {
        // A new set for each row keeps one row's damage from reaching the next. The checks in the
        // loop do not stop the test, so one run reports every row that fails.
        ImageSetFolder owner("lm-set-broken");
        row.spoil(owner);
        const LoadedImageSet loaded = LoadImageSet(owner.folder);
        EXPECT_EQ(loaded.set, nullptr) << row.what;
        // An empty file name means that the folder itself is at fault, and the message must then
        // carry the folder's path.
        const std::string file = row.file.empty() ? owner.folder.string() : (owner.folder / row.file).string();
        EXPECT_TRUE(Has(loaded.error, file)) << row.what << ": " << loaded.error;
        EXPECT_TRUE(Has(loaded.error, row.check)) << row.what << ": " << loaded.error;
    }
}

TEST(ImageSetTest, AStandInSetThatSaysSoIsTakenAsStandIns)
{
    if (!StoredImagesAreStandIn()) GTEST_SKIP() << "built with real images";
    const LoadedImageSet loaded = LoadImageSet(LM_IMAGE_DIR);
    ASSERT_NE(loaded.set, nullptr) << loaded.error;
    EXPECT_TRUE(loaded.set->stand_in);
    EXPECT_EQ(loaded.set->stored, BuiltInImageSet()->stored);
}

TEST(ImageSetChoiceTest, WhichSetARunUsesAndWhatTheLogSays)
{
    ImageSetFolder good("lm-set-choice-good");
    ImageSetFolder broken("lm-set-choice-broken");
    // Removing the second image makes this set one that exists but is refused, which differs from
    // the absent folder below: an absent folder is passed over, a broken set ends the search.
    fs::remove(broken.File(1));
    const fs::path absent = good.folder.string() + "-absent";
    const std::string built_in = "Образы прошивки: встроенные в программу (демонстрационные, не прошивка прибора)";
    const std::string from_good = "Образы прошивки: из папки " + good.folder.string();
    const std::string refused = "Образы прошивки из папки " + broken.folder.string() + " не приняты: ";

    // Nothing asked for, nothing found: the built-in set.
    ImageSetChoice c = ChooseImageSet(std::nullopt, {absent});
    // This compares the pointers, so the choice must hand out the built-in set itself and not a
    // copy with equal contents.
    EXPECT_EQ(c.set, BuiltInImageSet());
    EXPECT_EQ(c.log, std::vector<std::string>{built_in});

    // The first folder that exists holds the set.
    c = ChooseImageSet(std::nullopt, {absent, good.folder, broken.folder});
    // The absent folder is skipped without a log line, and the broken one after the good one
    // leaves no trace in the log either, since the search has ended by then.
    ASSERT_NE(c.set, nullptr);
    EXPECT_EQ(c.set->folder, good.folder);
    EXPECT_EQ(c.log, std::vector<std::string>{from_good});

    // A set found but refused: the built-in one, and the log says why after saying which.
    c = ChooseImageSet(std::nullopt, {broken.folder, good.folder});
    // The good folder comes second and is still not used: the first folder that exists decides,
    // even when its set is refused. Falling through to the next would hide the broken set from its
    // owner.
    EXPECT_EQ(c.set, BuiltInImageSet());
    ASSERT_EQ(c.log.size(), 2u);
    EXPECT_EQ(c.log[0], built_in);
    EXPECT_TRUE(c.log[1].starts_with(refused) && Has(c.log[1], "second.bin")) << c.log[1];

    // A set asked for by name is that set or none.
    c = ChooseImageSet(broken.folder, {good.folder});
    // The good folder on offer must not stand in for the named one, nor may the built-in set. The
    // reason comes back in the refusal and not in the log, as it did for a set that was merely
    // found.
    EXPECT_EQ(c.set, nullptr);
    EXPECT_TRUE(c.refusal.starts_with(refused)) << c.refusal;
    // The other way round, a broken folder in the search list does no harm, because a named set is
    // taken without the list.
    c = ChooseImageSet(good.folder, {broken.folder});
    ASSERT_NE(c.set, nullptr);
    EXPECT_EQ(c.set->folder, good.folder);
}

TEST(ImageSetChoiceTest, TheUserFoldersOfEachSystem)
{
    using Env = std::map<std::string, std::string>;
    // An absolute path of the system the test runs on.
    const std::string r = fs::path("/d").is_absolute() ? "" : "C:";
    // An empty list of folders is a valid answer: without a usable XDG_DATA_HOME or HOME there is
    // nowhere to look. Under the Windows convention the program's own folder is always added last,
    // and HOME plays no part.
    const struct { FolderConvention convention; Env env; std::vector<fs::path> folders; } rows[] = {
        {FolderConvention::Xdg, {{"XDG_DATA_HOME", r + "/d"}, {"HOME", r + "/h"}}, {r + "/d/lm-updater/images"}},
        {FolderConvention::Xdg, {{"HOME", r + "/h"}}, {r + "/h/.local/share/lm-updater/images"}},
        // The base directory rules ignore a relative or empty value.
        {FolderConvention::Xdg, {{"XDG_DATA_HOME", "d"}, {"HOME", r + "/h"}}, {r + "/h/.local/share/lm-updater/images"}},
        {FolderConvention::Xdg, {{"XDG_DATA_HOME", ""}}, {}},
        {FolderConvention::Xdg, {}, {}},
        {FolderConvention::Windows, {{"APPDATA", r + "/a"}, {"HOME", r + "/h"}}, {r + "/a/lm-updater/images", r + "/p/images"}},
        {FolderConvention::Windows, {}, {r + "/p/images"}},
    };
    for (const auto& row : rows) {
        // A variable that is not set gives no value, while one set to nothing gives an empty
        // string. The two must stay apart here, since the rows test them separately.
        const auto env = [&](const char* name) -> std::optional<std::string> {
            const auto it = row.env.find(name);
            return it == row.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        const std::vector<fs::path> folders = UserImageFolders(row.convention, env, r + "/p");
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // folders by the position in the actual ones.
        ASSERT_EQ(folders.size(), row.folders.size()) << row.env.size();
        // Comparing as paths goes element by element, so it does not matter which separator joins
        // the names on the system the test runs on.
        for (std::size_t i = 0; i < folders.size(); ++i) EXPECT_EQ(folders[i].compare(row.folders[i]), 0) << folders[i];
    }
}

TEST(MakeImageSetTest, WritesASetTheProgramTakes)
{
    ImageSetFolder owner("lm-set-made");
    for (std::size_t i = 0; i < 3; ++i)
        WriteWholeFile(owner.folder / ("sending" + std::to_string(i)),
                       std::string(owner.sending[i].begin(), owner.sending[i].end()));
    const fs::path out = owner.folder / "set";
    // The order is options, output folder, three images in sending order, then six boundaries:
    // three for models 10 and 9, three for model 11. The output folder is not created here, so the
    // tool has to make it.
    std::vector<std::string> args{"--checksum3", "0x00BEEF", out.string()};
    for (int i = 0; i < 3; ++i) args.push_back((owner.folder / ("sending" + std::to_string(i))).string());
    for (const char* b : {"4096", "8192", "16384", "512", "20000", "32000"}) args.push_back(b);
    std::ostringstream said;
    std::ostringstream err;
    ASSERT_EQ(RunMakeImageSet(args, said, err), 0) << err.str();
    EXPECT_EQ(err.str(), "") << "no warning for images that are no stand-ins";
    EXPECT_EQ(said.str(), "lm-make-image-set: wrote the image set into " + out.string() +
                              "; lm-updater and lm-updater-cli use it from the user's image folder, lm-updater-cli "
                              "also with --images\n");
    const LoadedImageSet loaded = LoadImageSet(out);
    ASSERT_NE(loaded.set, nullptr) << loaded.error;
    // The tool was given images in sending order, so this equality shows that it packed them
    // itself, each with the right row.
    EXPECT_EQ(loaded.set->stored, owner.stored);
    EXPECT_FALSE(loaded.set->stand_in);
    EXPECT_EQ(loaded.set->checksums[2], 0xBEEFu);
    // A checksum that was not given stays empty in the set instead of becoming zero.
    EXPECT_FALSE(loaded.set->checksums[0]);

    // Stand-in images make a stand-in set, whatever the one who made it meant.
    for (int i = 1; i <= 3; ++i) {
        // The built-in images are kept in stored order, but the tool expects sending order and
        // packs what it gets. They are restored first, with the third again using the row for
        // model 11.
        const Image sending = RestoreImage(i == 1 ? StoredImage1() : i == 2 ? StoredImage2() : StoredImage3(),
                                           i == 3 ? BoundariesForModel11() : BoundariesForModels10And9());
        WriteWholeFile(owner.folder / ("stand-in" + std::to_string(i)), std::string(sending.begin(), sending.end()));
    }
    const fs::path stand_ins = owner.folder / "stand-ins";
    args = {stand_ins.string()};
    for (int i = 1; i <= 3; ++i) args.push_back((owner.folder / ("stand-in" + std::to_string(i))).string());
    for (const std::size_t b : BoundariesForModels10And9()) args.push_back(std::to_string(b));
    for (const std::size_t b : BoundariesForModel11()) args.push_back(std::to_string(b));
    ASSERT_EQ(RunMakeImageSet(args, said, err), 0) << err.str();
    const LoadedImageSet stand_in = LoadImageSet(stand_ins);
    ASSERT_NE(stand_in.set, nullptr) << stand_in.error;
    EXPECT_TRUE(stand_in.set->stand_in);
    // The stream is shared with the first run, which was seen to leave it empty, so the text
    // compared here comes from the second run alone.
    EXPECT_EQ(err.str(), "lm-make-image-set: warning: the images are stand-ins, not firmware: the set serves the "
                         "virtual meter only and is never written into a real meter\n");
    // The manifest names no tool as its writer: another one wrote it.
    EXPECT_FALSE(Has(ReadFile(stand_ins / "images.txt"), "lm-make-standin-images"));

    // Refused arguments write nothing.
    // Refused arguments write nothing: bad usage exits 2, a failure 1.
    const struct { std::vector<std::string> args; std::string message; int code; } refused[] = {
        {{out.string()}, "usage: lm-make-image-set", 2},
        {{"--checksum4", "1", out.string()}, "usage: lm-make-image-set", 2},
        {{owner.folder.string() + "/never", "a", "b", "c", "1", "2", "3", "1", "2", "3"}, "cannot open 'a'", 1},
        {{owner.folder.string() + "/never", "a", "b", "c", "3", "2", "1", "1", "2", "3"}, "boundaries 3 2 1 are invalid", 1},
    };
    // Usage is judged before anything else. In the last row 'a' is missing too, yet the boundaries
    // are what gets reported, so they are checked before a file is opened.
    for (const auto& r : refused) {
        std::ostringstream nothing;
        std::ostringstream message;
        EXPECT_EQ(RunMakeImageSet(r.args, nothing, message), r.code) << r.message;
        EXPECT_TRUE(Has(message.str(), "lm-make-image-set: ") && Has(message.str(), r.message)) << message.str();
        EXPECT_EQ(nothing.str(), "");
    }
    // Two of the refused calls named this folder as their output with the right number of
    // arguments, so a failure must come before the folder is made.
    EXPECT_FALSE(fs::exists(owner.folder / "never"));
}

// --help is asked for, so it answers on standard output with success; bad usage is exit 2.
TEST(ImageToolsTest, HelpIsASuccessAndBadUsageIsExit2)
{
    using Tool = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
    // Both tools share one signature, taking their arguments and two streams, so they can be
    // called directly and held to the same rules without starting a process.
    const struct { const char* name; Tool run; } tools[] = {{"lm-make-image-set", RunMakeImageSet},
                                                          {"lm-pack-image", RunPackImage}};
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.name);
        for (const char* help : {"--help", "-h"}) {
            std::ostringstream out;
            std::ostringstream err;
            EXPECT_EQ(tool.run({help}, out, err), 0);
            // The space after the name makes the match cover the whole name, so a longer name that
            // merely begins the same way would not pass.
            EXPECT_TRUE(out.str().starts_with(std::string("usage: ") + tool.name + " ")) << out.str();
            EXPECT_EQ(err.str(), "");
        }
        std::ostringstream out;
        std::ostringstream err;
        // One argument that is no option is too few for either tool. The error goes to the second
        // stream only, and its hint must name the tool that was run.
        EXPECT_EQ(tool.run({"one"}, out, err), 2);
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(Has(err.str(), std::string("Try '") + tool.name + " --help'.\n")) << err.str();
    }
}

}  // namespace
