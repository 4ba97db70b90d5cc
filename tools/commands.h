#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tools/image_set.h"

// The command-line tools. `args` excludes the program name; --help and the line a success
// ends with go to `out`, complaints and warnings to `err`; the result is the exit status: 0,
// 1 for a failure, 2 for bad usage (the owner's tools; the build's own exit 1 for both).
int RunPackImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunMakeStandInImages(const std::vector<std::string>& args, std::ostream& err);
int RunEmbedImages(const std::vector<std::string>& args, std::ostream& err);
int RunMakeImageSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// C++ source defining the functions of images/stored_images.h for this image set.
std::string EmbeddedImagesSource(const ImageManifest& manifest, const std::array<Image, 3>& stored);
