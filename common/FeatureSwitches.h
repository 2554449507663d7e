// The option table: fixed feature switches (integer id -> integer value) that start-up
// fills and other parts of the program read. An id that was never set reads as 0.
#pragma once

namespace Kavrel {

// The configuration loader keeps a local cache of the downloaded document and reads it
// when the download fails.
constexpr int kSwitchConfigCache = 1000;
// The downloaded configuration document is encrypted.
constexpr int kSwitchEncryptedConfig = 1002;
// Downloads go to the "Download" folder beside the program, not the user's temp folder.
constexpr int kSwitchDownloadFolder = 1004;
// A good download of the configuration is kept as "item.dat".
constexpr int kSwitchKeepConfigCopy = 1005;

void SetFeatureSwitch(int id, int value);
int GetFeatureSwitch(int id);

// The values start-up sets: 1004 -> 1, 1000 -> 0, 1002 -> 1.
void SetStartupFeatureSwitches();

}  // namespace Kavrel
