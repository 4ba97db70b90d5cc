/*
 * Computes the virtual meter's checksum and writes files for the tools, turning a failed write
 * into a ToolError.
 */
#include "tools/image_set.h"

#include <cstdint>

#include "core/utf8_path.h"
#include "core/whole_file.h"

std::uint32_t VirtualMeterChecksum(const Image& sending_order)
{
    std::uint32_t sum = 0;
    // Even 32768 bytes of 0xFF add up to 8355840, well inside 32 bits.
    for (const std::uint8_t byte : sending_order) sum += byte;
    return sum & 0xFFFFFF;  // the meter answers 24 bits
}

void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes)
{
    if (!WriteWholeFile(path, bytes)) throw ToolError("cannot write '" + Utf8FromPath(path) + "'");
}

void WriteImageFile(const std::filesystem::path& path, const Image& image)
{
    WriteFileAtomically(path, std::string(image.begin(), image.end()));
}
