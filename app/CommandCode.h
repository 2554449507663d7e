// The codes of the script commands. The page names a command by its text (looked up in
// the application's command table) or by its code; code 21 is not assigned.
#pragma once

#include <cstdint>

namespace Kavrel {

using CommandCode = std::int32_t;

// What LookupCommandCode answers for a name that is not in the table.
constexpr CommandCode kNoCommand = -1;

enum : CommandCode {
  kCmdGetConfig = 1,
  kCmdSaveSettings = 2,
  kCmdLoadSettings = 3,
  kCmdMessageBox = 4,
  kCmdOpenIe = 5,
  kCmdGetData = 6,
  kCmdIsKeyConnect = 7,
  kCmdDoCheck = 8,
  kCmdDoFix = 9,
  kCmdDoInstall = 10,
  kCmdDoUninstall = 11,
  kCmdGetVersion = 12,
  kCmdDebugPrint = 13,
  kCmdDelayMs = 14,
  kCmdCallJs = 15,
  kCmdDoExtraStartup = 16,
  kCmdCheckUpdate = 17,
  kCmdUpdateKeyInfo = 18,
  kCmdRestartApp = 19,
  kCmdHttpPost = 20,
  // 21 is not assigned.
  kCmdSetLog = 22,
  kCmdGetSmInfo = 23,
  kCmdMiniSize = 24,
  kCmdQuit = 25,
  kCmdHttpRequest = 26,
  kCmdOpenClient = 27,
  kCmdGetDeviceInfo = 28,
  kCmdStartWithBoot = 29,
  kCmdResetChrome = 30,
  kCmdResetFirefox = 31,
  kCmdVerifyPwd = 32,
  kCmdChangePwd = 33,
};

constexpr CommandCode kFirstCommand = kCmdGetConfig;
constexpr CommandCode kLastCommand = kCmdChangePwd;

}  // namespace Kavrel
