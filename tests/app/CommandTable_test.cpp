/*
 * Checks the command table from both sides. Walking CommandTable() must yield each expected name
 * with its code exactly once, and FindCommandByCode must return the very entry being walked.
 * LookupCommandCode must turn an argument VARIANT into a code, either by exact text match or by
 * taking a VT_I4 number as it stands.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/CommandTable.h"

namespace Kavrel {
namespace {

using Platform::WString;

TEST(CommandTable, HoldsEveryNameWithItsCodeAndNothingElse) {
  // Thirty-two names with codes 1 to 33; code 21 has no name, and the null lookups below rely on
  // that gap.
  const std::map<WString, CommandCode> expected = {
      {u"get_config", 1},    {u"save_settings", 2},    {u"load_settings", 3},   {u"messagebox", 4},
      {u"open_ie", 5},       {u"get_data", 6},         {u"is_key_connect", 7},  {u"do_check", 8},
      {u"do_fix", 9},        {u"do_install", 10},      {u"do_uninstall", 11},   {u"get_version", 12},
      {u"debug_print", 13},  {u"delay_ms", 14},        {u"call_js", 15},        {u"do_extra_startup", 16},
      {u"check_update", 17}, {u"update_key_info", 18}, {u"restart_app", 19},    {u"http_post", 20},
      {u"set_Log", 22},      {u"Get_SM_info", 23},     {u"mini_size", 24},      {u"quit", 25},
      {u"http_request", 26}, {u"open_client", 27},     {u"Get_DeviceInfo", 28}, {u"start_with_boot", 29},
      {u"reset_chrome", 30}, {u"reset_firefox", 31},   {u"verifypwd", 32},      {u"changepwd", 33},
  };
  std::map<WString, CommandCode> table;
  for (const CommandEntry& entry : CommandTable()) {
    EXPECT_TRUE(table.emplace(entry.name, entry.code).second) << "twice: " << entry.code;
    // This compares pointers, so the lookup must return the address inside the table itself, not a
    // copy of the entry.
    EXPECT_EQ(FindCommandByCode(entry.code), &entry);
  }
  EXPECT_EQ(table, expected);
  for (const CommandCode code : {0, 21, 34, -1}) EXPECT_EQ(FindCommandByCode(code), nullptr) << code;
}

TEST(CommandTable, LooksNamesUpExactlyAndTakesNumbersAsCodes) {
  const struct {
    const char* what;
    Variant name;
    CommandCode code;
  } cases[] = {
      {"exact name", Variant::Bstr(u"save_settings"), kCmdSaveSettings},
      {"mixed-case name as listed", Variant::Bstr(u"Get_DeviceInfo"), kCmdGetDeviceInfo},
      {"other letter case", Variant::Bstr(u"Save_Settings"), kNoCommand},
      {"lower-cased historical name", Variant::Bstr(u"set_log"), kNoCommand},
      {"trailing blank", Variant::Bstr(u"quit "), kNoCommand},
      {"empty name", Variant::Bstr(u""), kNoCommand},
      {"embedded zero", Variant::Bstr(WString(u"quit\0x", 6)), kNoCommand},
      {"number", Variant::I4(5), 5},
      {"unassigned number", Variant::I4(21), 21},
      {"number out of range", Variant::I4(-7), -7},
      {"boolean", Variant::Bool(true), kNoCommand},
      {"VT_INT is not VT_I4", Variant::Int(5), kNoCommand},
      {"double", Variant::R8(5.0), kNoCommand},
      {"empty", Variant{}, kNoCommand},
  };
  // A VT_I4 comes back unchecked, so 21 and -7 are returned although no entry carries them. Every
  // other variant type gives kNoCommand, and so does any text that does not match a name unit for
  // unit, including the six-unit "quit" with an embedded zero.
  for (const auto& c : cases) EXPECT_EQ(LookupCommandCode(c.name), c.code) << c.what;
}

}  // namespace
}  // namespace Kavrel
