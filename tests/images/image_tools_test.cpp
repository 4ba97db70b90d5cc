#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "images/stored_images.h"
#include "tools/commands.h"
#include "tools/image_set.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class ToolsTest : public testing::Test {
public:
    // Public because the spoil functions further down take a plain ToolsTest&, and a derived test
    // class cannot reach a protected member through a reference to its base.
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test name separates tests of one run, and the process id separates runs going on at
        // the same time.
        folder_ = fs::temp_directory_path() /
                  ("lm-image-tools-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // A process id can come round again, so leftovers of a run that died before TearDown are
        // cleared first. Removing a folder that does not exist is no error.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

// Gives the image as a string, zero bytes included, so its start can be compared with text.
std::string Bytes(const Image& image) { return {image.begin(), image.end()}; }

TEST(StandInImageTest, StartsWithItsHeaderAndDiffersFromTheOthers)
{
    for (int which = 1; which <= 3; ++which) {
        const Image image = MakeStandInImage(which);
        const std::string header = "LM-UPDATER STAND-IN IMAGE " + std::to_string(which) + " - NOT FIRMWARE\n";
        EXPECT_EQ(Bytes(image).substr(0, header.size()), header);
        EXPECT_EQ(image, MakeStandInImage(which)) << "not deterministic";

        // Past the header no two images agree much more often than chance (1 in 256).
        const Image other = MakeStandInImage(which % 3 + 1);
        int same = 0;
        // Each comparison adds 0 or 1. With which % 3 + 1 the pairs are 1-2, 2-3 and 3-1, so each
        // pair is compared once.
        for (std::size_t i = header.size(); i < kImageSize; ++i) same += image[i] == other[i];
        // Chance alone gives about 32768 / 256 = 128 equal bytes; 400 leaves wide room above that,
        // yet catches images that share a long stretch.
        EXPECT_LT(same, 400) << "images " << which << " and " << which % 3 + 1;
    }
}

TEST(ManifestTest, ReadsWhatItWrites)
{
    // Both values matter because the flag is written as a line that is either there or absent.
    for (const bool stand_in : {true, false}) {
        ImageManifest manifest;
        manifest.image_files = {"a.bin", "b.bin", "c.bin"};
        manifest.boundaries_10_and_9 = {10, 20, 30};
        // The ends of the allowed range: 1 is the smallest first boundary and 32767 the largest
        // third one.
        manifest.boundaries_11 = {1, 2, 32767};
        manifest.stand_in = stand_in;
        // The largest checksum, a missing one and zero. Zero must come back as a value, not as a
        // missing entry.
        manifest.checksums = {0xFFFFFF, std::nullopt, 0};
        const ImageManifest read = ParseManifest(FormatManifest(manifest));
        EXPECT_EQ(read.checksums, manifest.checksums);
        EXPECT_EQ(read.image_files, manifest.image_files);
        EXPECT_EQ(read.boundaries_10_and_9, manifest.boundaries_10_and_9);
        EXPECT_EQ(read.boundaries_11, manifest.boundaries_11);
        EXPECT_EQ(read.stand_in, stand_in);
    }
}

TEST(ManifestTest, RejectsMalformedManifestsClearly)
{
    const std::string images = "image1 1.bin\nimage2 2.bin\nimage3 3.bin\n";
    const std::string rows = "boundaries-10-9 1024 12288 30720\nboundaries-11 2048 16384 31744\n";
    // Each message is a fragment to be found in the error text, so the wording around it may
    // change without breaking the test.
    const struct { std::string text, message; } cases[] = {
        {"image1 1.bin\nimage2 2.bin\n" + rows, "no 'image3' entry"},
        {images + "boundaries-10-9 1024 12288 30720\n", "no 'boundaries-11' entry"},
        {images + rows + "image2 x.bin\n", "line 6: 'image2' given twice"},
        {images + rows + "stand_in\n", "line 6: unknown entry 'stand_in'"},
        {images + rows + "stand-in yes\n", "line 6: 'stand-in' takes nothing after it"},
        {"image1\n" + images, "line 1: 'image1' needs one file name"},
        {images + "boundaries-10-9 1024 12288\nboundaries-11 2048 16384 31744\n",
         "line 4: 'boundaries-10-9' needs three boundaries"},
        {images + "boundaries-10-9 1024 12288 30720\nboundaries-11 2048 16384 32768\n",
         "line 5: boundaries 2048 16384 32768 are invalid"},
        {images + "boundaries-10-9 1024 0x3000 30720\nboundaries-11 2048 16384 31744\n",
         "line 4: boundary '0x3000' is not a whole number"},
        {images + rows + "checksum2 0x1000000\n", "line 6: checksum '0x1000000' is not a number from 0 to 0xFFFFFF"},
        {images + rows + "checksum1 12ab\n", "line 6: checksum '12ab' is not a number"},
        {images + rows + "checksum3\n", "line 6: 'checksum3' needs one number"},
        {images + rows + "checksum1 1\nchecksum1 1\n", "line 7: 'checksum1' given twice"},
    };
    for (const auto& c : cases) {
        try {
            ParseManifest(c.text);
            // Reached when the parser did not throw. It records the failure and lets the remaining
            // cases run; an exception other than ToolError would end the test.
            ADD_FAILURE() << "accepted:\n" << c.text;
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(ParseManifest("# comment\n\n" + images + rows));
    // Checksums are read in decimal and in hexadecimal with either letter case, and the absent
    // checksum1 stays empty.
    EXPECT_EQ(ParseManifest(images + rows + "checksum2 4190038\nchecksum3 0x3ff57b\n").checksums,
              (std::array<std::optional<std::uint32_t>, 3>{std::nullopt, 4190038, 0x3FF57B}));
}

TEST_F(ToolsTest, PackImageWritesTheStoredForm)
{
    WriteImageFile(Path("sending.bin"), MakeStandInImage(1));
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunPackImage({Path("sending.bin"), "1024", "12288", "30720", Path("stored.bin")}, out, err), 0) << err.str();
    // Compares with PackImage itself, so this checks the command's reading of arguments and files,
    // not the packing.
    EXPECT_EQ(ReadImageFile(Path("stored.bin")), PackImage(MakeStandInImage(1), {1024, 12288, 30720}));
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), "lm-pack-image: wrote " + Path("stored.bin") + ", the image in stored form\n");
}

TEST_F(ToolsTest, PackImageRejectsBadArgumentsAndWritesNothing)
{
    WriteImageFile(Path("sending.bin"), MakeStandInImage(1));
    // One byte less and, below, one byte more than the 32768 an image holds.
    WriteFileAtomically(Path("short.bin"), std::string(32767, 'x'));
    WriteFileAtomically(Path("long.bin"), std::string(32769, 'x'));
    const std::string in = Path("sending.bin");
    // Four arguments stand for a complete command line without its output file, which the loop
    // adds. The usage case has three and is left short on purpose.
    const struct { std::vector<std::string> args; std::string message; } cases[] = {
        {{in, "1024", "12288"}, "usage: lm-pack-image SENDING_ORDER_FILE B1 B2 B3 STORED_FILE"},
        {{in, "0", "12288", "30720"}, "boundaries 0 12288 30720 are invalid: need 0 < B1 < B2 < B3 <= 32767"},
        {{in, "1024", "1024", "30720"}, "boundaries 1024 1024 30720 are invalid"},
        {{in, "12288", "1024", "30720"}, "boundaries 12288 1024 30720 are invalid"},
        {{in, "1024", "12288", "32768"}, "boundaries 1024 12288 32768 are invalid"},
        {{in, "-1", "12288", "30720"}, "boundary '-1' is not a whole number"},
        {{in, "1024", "12288x", "30720"}, "boundary '12288x' is not a whole number"},
        {{in, "1024", "", "30720"}, "boundary '' is not a whole number"},
        {{in, "1024", "12288", "99999999999999999999999"}, "is not a whole number"},
        {{Path("short.bin"), "1024", "12288", "30720"}, "holds 32767 bytes; an image holds exactly 32768"},
        {{Path("long.bin"), "1024", "12288", "30720"}, "holds 32769 bytes; an image holds exactly 32768"},
        {{Path("absent.bin"), "1024", "12288", "30720"}, "cannot open '" + Path("absent.bin") + "'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        if (args.size() == 4) args.push_back(Path("stored.bin"));
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_NE(RunPackImage(args, out, err), 0) << c.message;
        EXPECT_EQ(out.str(), "");
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(err.str().rfind("lm-pack-image: ", 0), 0u) << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        // The cases share one folder, so a file written by one case would fail this check in the
        // later ones too.
        EXPECT_FALSE(fs::exists(Path("stored.bin"))) << c.message;
    }
}

TEST_F(ToolsTest, EmbedImagesDefinesTheImagesRowsAndStandInMark)
{
    ASSERT_EQ(RunMakeStandInImages({folder_.string()}, std::cerr), 0);
    std::ostringstream err;
    ASSERT_EQ(RunEmbedImages({Path("images.txt"), Path("out.cpp")}, err), 0) << err.str();
    const std::string source = ReadTextFile(Path("out.cpp"));
    ImageManifest manifest = ParseManifest(ReadTextFile(Path("images.txt")));
    const std::array<Image, 3> stored{ReadImageFile(Path("image1.bin")), ReadImageFile(Path("image2.bin")),
                                      ReadImageFile(Path("image3.bin"))};
    // Equality shows that the command passes the files on unchanged; the searches below pin down
    // the generated text itself.
    EXPECT_EQ(source, EmbeddedImagesSource(manifest, stored));
    EXPECT_NE(source.find("BoundariesForModels10And9() { return {1024, 12288, 30720}; }"), std::string::npos);
    EXPECT_NE(source.find("BoundariesForModel11() { return {2048, 16384, 31744}; }"), std::string::npos);
    EXPECT_NE(source.find("StoredImagesAreStandIn() { return true; }"), std::string::npos);
    // The last byte of image 3 closes its table.
    char last[16];
    // A last byte of 0x5A, for example, gives "0x5A,", a line break and "}};": nine characters and
    // the terminator, which fit in the 16.
    std::snprintf(last, sizeof last, "0x%02X,\n}};", stored[2][kImageSize - 1]);
    EXPECT_NE(source.find(last), std::string::npos);

    // A set without the stand-in line is embedded as firmware.
    manifest.stand_in = false;
    // The sums read from the generated set would not match the files rewritten below, and a
    // mismatch makes the command fail.
    manifest.image_sha256 = {};  // a build's manifest may go without sums
    Image firmware_like{};
    firmware_like.fill(0x5A);
    for (const char* name : {"image1.bin", "image2.bin", "image3.bin"}) WriteImageFile(Path(name), firmware_like);
    WriteFileAtomically(Path("images.txt"), FormatManifest(manifest));
    ASSERT_EQ(RunEmbedImages({Path("images.txt"), Path("out.cpp")}, err), 0) << err.str();
    EXPECT_NE(ReadTextFile(Path("out.cpp")).find("StoredImagesAreStandIn() { return false; }"), std::string::npos);
}

TEST_F(ToolsTest, EmbedImagesFailsClearlyAndKeepsTheOldOutput)
{
    // Each spoil function damages one thing in an otherwise valid set. The lambdas capture
    // nothing, so they convert to plain function pointers and get the fixture as an argument.
    const struct { const char* name; void (*spoil)(ToolsTest&); std::string message; } cases[] = {
        {"missing image", [](ToolsTest& t) { fs::remove(t.Path("image2.bin")); }, "cannot open '"},
        {"short image", [](ToolsTest& t) { WriteFileAtomically(t.Path("image3.bin"), std::string(100, 'x')); },
         "image3.bin' holds 100 bytes; an image holds exactly 32768"},
        {"missing manifest", [](ToolsTest& t) { fs::remove(t.Path("images.txt")); }, "images.txt'"},
        {"bad manifest",
         [](ToolsTest& t) { WriteFileAtomically(t.Path("images.txt"), "image1 image1.bin\n"); },
         "images.txt: no 'image2' entry"},
        {"stand-ins without the stand-in line",
         [](ToolsTest& t) {
             // Parsing and writing the manifest back keeps its other entries valid, so the missing
             // line is the sole reason to fail.
             ImageManifest m = ParseManifest(ReadTextFile(t.Path("images.txt")));
             m.stand_in = false;
             WriteFileAtomically(t.Path("images.txt"), FormatManifest(m));
         },
         "'image1.bin' is a generated stand-in, but the manifest has no 'stand-in' line"},
        {"a sum that does not match",
         [](ToolsTest& t) {
             ImageManifest m = ParseManifest(ReadTextFile(t.Path("images.txt")));
             // Has the 64 hex digits of a SHA-256, so it is refused for not matching and not for
             // its form. Index 1 belongs to image2.
             m.image_sha256[1] = std::string(64, 'f');
             WriteFileAtomically(t.Path("images.txt"), FormatManifest(m));
         },
         "'image2.bin' does not match its SHA-256 in the manifest"},
    };
    for (const auto& c : cases) {
        // Starts each case from a whole set, so damage done by the case before cannot cause this
        // one's error. The generator has to make the folder anew.
        fs::remove_all(folder_);
        ASSERT_EQ(RunMakeStandInImages({folder_.string()}, std::cerr), 0);
        // A marker for the output of an earlier run; finding it intact at the end shows that the
        // failed command did not touch the file.
        WriteFileAtomically(Path("out.cpp"), "old");
        c.spoil(*this);
        std::ostringstream err;
        EXPECT_NE(RunEmbedImages({Path("images.txt"), Path("out.cpp")}, err), 0) << c.name;
        EXPECT_EQ(err.str().rfind("lm-embed-images: ", 0), 0u) << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << c.name << ": " << err.str();
        EXPECT_EQ(ReadTextFile(Path("out.cpp")), "old") << c.name;
    }
}

TEST_F(ToolsTest, CommittedStandInSetIsWhatTheGeneratorMakes)
{
    // With real images built in, the image folder is not expected to match the generator.
    if (!StoredImagesAreStandIn()) GTEST_SKIP() << "built with real images";
    ASSERT_EQ(RunMakeStandInImages({folder_.string()}, std::cerr), 0);
    // Compares the manifest as well as the images, so a change to the generator calls for
    // regenerating the whole committed set.
    for (const char* name : {"images.txt", "image1.bin", "image2.bin", "image3.bin"})
        EXPECT_EQ(ReadTextFile(folder_ / name), ReadTextFile(fs::path(LM_IMAGE_DIR) / name)) << name;
}

}  // namespace
