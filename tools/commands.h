#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tools/image_set.h"

// The command-line tools. `args` excludes the program name; messages go to `err`; the result
// is the exit status.
int RunPackImage(const std::vector<std::string>& args, std::ostream& err);
int RunMakeStandInImages(const std::vector<std::string>& args, std::ostream& err);
int RunEmbedImages(const std::vector<std::string>& args, std::ostream& err);
int RunMakeImageSet(const std::vector<std::string>& args, std::ostream& err);

// C++ source defining the functions of images/stored_images.h for this image set.
std::string EmbeddedImagesSource(const ImageManifest& manifest, const std::array<Image, 3>& stored);
