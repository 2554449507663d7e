// Verification of a product's file against a check-list entry: its existence, its
// version condition ("version") and its digests ("md5", "sha1", "sm3"). Every version
// test and every difference found is written to the program's log, in code page 936,
// so that support staff can see why a product was judged outdated.
#pragma once

#include <cstddef>

#include "engine/CheckResult.h"
#include "engine/ConfigEntry.h"
#include "platform/kernel/WinTypes.h"
#include "platform/resources/VersionInfo.h"

namespace Kavrel::Assistant {

// 2 (kCheckInOrder): the file satisfies every condition the entry sets;
// 1 (kCheckOutdated): present, but without version information where a version is
// asked for, of another version, or with another digest;
// -2 (kCheckFailed): no such file (a folder does not count).
// An entry without conditions only tests that the file exists. `path` is a Windows path.
CheckResult VerifyFile(const ConfigEntry& entry, Platform::WStringView path);

// True when the entry configures a digest ("md5", "sha1" or "sm3").
bool HasConfiguredDigest(const ConfigEntry& entry);

// Whether the file's content matches every digest the entry configures, compared as
// VerifyFile compares them (exactly: a digest written in upper case never matches);
// true when the entry configures none. A different MD5 is logged.
bool FileMatchesDigests(const ConfigEntry& entry, Platform::WStringView path);

// The fixed version information of a PE file (32- or 64-bit). False when the file has
// none or cannot be read; the reason is logged.
bool GetPEVersion(Platform::WStringView path, Platform::VS_FIXEDFILEINFO* out);

// Log texts are formatted into a buffer of this many bytes and cut to fit.
constexpr std::size_t kVerifyLogBufferSize = 1024;

// Where the log texts go: the program's WriteLog unless a test installs its own
// writer (null restores WriteLog).
using VerifyLogWriter = int (*)(const char* text);
void SetVerifyLogWriter(VerifyLogWriter writer);

// Formats one log text (format and arguments in UTF-8), converts it to code page 936,
// cuts it to the log buffer and hands it to the writer above. The installer's texts
// go the same way. The write's outcome is not used.
void WriteCheckLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Kavrel::Assistant
