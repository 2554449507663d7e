/*
 * Checks installed files against a check-list entry and writes the check log. VerifyFile tests
 * existence, then the entry's version condition through GetPEVersion, then its digests through
 * FileMatchesDigests. Most failures log a line through WriteCheckLog, which formats UTF-8,
 * converts it to code page 936, cuts it to the log buffer and hands it to the writer set by
 * SetVerifyLogWriter or, when none is set, to WriteLog.
 */
#include "engine/FileVerify.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/LogFile.h"
#include "common/PeVersion.h"
#include "engine/CheckResult.h"
#include "engine/VersionCondition.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// Read on every log line and replaceable at any time, hence atomic; a null writer sends lines to
// WriteLog.
std::atomic<VerifyLogWriter> g_logWriter{nullptr};

// Cuts a code page 936 text to fit the log buffer (with its terminating zero), never
// inside a two-byte character.
void CutToLogBuffer(std::string& text) {
  // Cuts at limit = size - 1 bytes, where bytes 0x81 to 0xFE open a two-byte character. With a
  // limit of 5, "ab" followed by two such characters keeps 4 bytes, because the second character
  // would end at 6.
  if (text.size() < kVerifyLogBufferSize) return;
  const std::size_t limit = kVerifyLogBufferSize - 1;
  std::size_t end = 0;
  while (end < limit) {
    const auto lead = static_cast<unsigned char>(text[end]);
    const std::size_t width = lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  text.resize(end);
}

std::string PathForLog(WStringView path) { return Utf16ToUtf8(path); }

// Log numbers are printed as the signed 32-bit values they are stored in.
long Signed(DWORD value) { return static_cast<long>(static_cast<std::int32_t>(value)); }

}  // namespace

void SetVerifyLogWriter(VerifyLogWriter writer) { g_logWriter.store(writer); }

void WriteCheckLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // The measuring call consumes its va_list, so it works on a copy and the original stays intact
  // for the writing call.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string utf8;
  if (length > 0) {
    // One byte more for vsnprintf's terminating zero, dropped again afterwards; a failed or empty
    // format gives an empty line.
    utf8.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(utf8.data(), utf8.size(), format, args);
    utf8.resize(static_cast<std::size_t>(length));
  }
  va_end(args);

  std::string text = Utf8ToCp936(utf8);
  CutToLogBuffer(text);
  const VerifyLogWriter writer = g_logWriter.load();
  if (writer) {
    writer(text.c_str());
  } else {
    WriteLog(text.c_str());
  }
}


bool GetPEVersion(WStringView path, VS_FIXEDFILEINFO* out) {
  PeVersionStep failed = PeVersionStep::kNone;
  if (ReadFixedFileInfo(path, out, &failed)) return true;
  const long error = static_cast<long>(GetLastError());  // before anything else can change it
  // Any step other than the two size and info failures, kNone included, is reported as
  // "VerQueryValue failed".
  const char* step = failed == PeVersionStep::kInfoSize ? "GetFileVersionInfoSize dwSize=0"
                     : failed == PeVersionStep::kInfo   ? "GetFileVersionInfo failed"
                                                        : "VerQueryValue failed";
  WriteCheckLog("检测项：文件%s,GetPEVersion %s,Error:%ld", PathForLog(path).c_str(), step, error);
  return false;
}

bool HasConfiguredDigest(const ConfigEntry& entry) {
  return !entry.GetAttribute("md5").empty() || !entry.GetAttribute("sha1").empty() ||
         !entry.GetAttribute("sm3").empty();
}

bool FileMatchesDigests(const ConfigEntry& entry, WStringView path) {
  // Digests compare exactly: a configured digest in upper case never matches.
  const std::string& md5 = entry.GetAttribute("md5");
  if (!md5.empty()) {
    const std::string actual = FileDigest(path, DigestAlgorithm::MD5);
    if (actual != md5) {
      WriteCheckLog("检测项：文件%s,md5不一致,源--%s，目的--%s", PathForLog(path).c_str(), actual.c_str(), md5.c_str());
      return false;
    }
  }
  const std::string& sha1 = entry.GetAttribute("sha1");
  // Only an md5 mismatch is logged; sha1 and sm3 mismatches fail without a log line.
  if (!sha1.empty() && FileDigest(path, DigestAlgorithm::SHA1) != sha1) return false;
  const std::string& sm3 = entry.GetAttribute("sm3");
  if (!sm3.empty() && FileDigest(path, DigestAlgorithm::SM3) != sm3) return false;
  return true;
}

CheckResult VerifyFile(const ConfigEntry& entry, WStringView path) {
  if (!FileExists(path)) {
    WriteCheckLog("检测项：文件不存在:%s", PathForLog(path).c_str());
    return kCheckFailed;
  }

  const std::string& version = entry.GetAttribute("version");
  // Without a version attribute the version check is skipped; a version that cannot be read counts
  // as outdated, not as missing.
  if (!version.empty()) {
    VS_FIXEDFILEINFO info{};
    if (!GetPEVersion(path, &info)) return kCheckOutdated;
    const VersionCondition condition = ParseVersionCondition(version);
    WriteCheckLog("检测项：文件%s,xml版本号:%s,dwFVMS:%ld--dwFVLS:%ld", PathForLog(path).c_str(), version.c_str(),
            Signed(condition.versionMS), Signed(condition.versionLS));
    if (!VersionConditionHolds(condition, info.dwFileVersionMS, info.dwFileVersionLS)) {
      WriteCheckLog("检测项：文件%s,版本号不一致,dwFileVersionMS:%ld--dwFileVersionLS:%ld", PathForLog(path).c_str(),
              Signed(info.dwFileVersionMS), Signed(info.dwFileVersionLS));
      return kCheckOutdated;
    }
  }

  // Every configured digest must match; a file whose entry has no digests passes.
  if (!FileMatchesDigests(entry, path)) return kCheckOutdated;
  return kCheckInOrder;
}

}  // namespace Kavrel::Assistant
