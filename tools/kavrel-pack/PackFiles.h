// Whole-file reads and writes for the packer's inputs and outputs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Kavrel::PackTool {

// The whole content of a regular file; false with `error` set otherwise.
bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::string& error);

// Writes a file that must not exist yet, with permission bits `mode`: a key file is
// never overwritten, so a deployment's key cannot be lost to a slip of the command.
bool WriteNewFile(const std::filesystem::path& path, std::string_view content, unsigned mode,
                  std::string& error);

// Replaces `path` as a whole: written beside it and renamed over it, so a reader
// (the server) sees the old content or the new one, never a part.
bool ReplaceFile(const std::filesystem::path& path, std::string_view content, std::string& error);

}  // namespace Kavrel::PackTool
