// The common ground of tests that run real service processes: a temporary machine root,
// the service control manager opened with full rights by an elevated caller, a scratch
// folder for the service programs' files, and polling of a service's status. Each test
// cleans up the services it lists in `created_` in its own TearDown.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/services/Services.h"
#include "support/TempMachine.h"

namespace Kavrel::Test {

class ServiceFixture : public ::testing::Test {
 protected:
  using StatusTest = std::function<bool(const Platform::SERVICE_STATUS_PROCESS&)>;

  void SetUp() override;

  // The command line of a service running the host program `program` with `arguments`.
  static Platform::WString ServiceCommand(const std::string& program, const std::string& arguments);

  // The service's status; a failed read fails the test.
  static Platform::SERVICE_STATUS_PROCESS Query(Platform::SC_HANDLE service);
  // Polls until `done` holds (or 30 s have passed); the last status read.
  static Platform::SERVICE_STATUS_PROCESS WaitFor(Platform::SC_HANDLE service, const StatusTest& done);
  static Platform::SERVICE_STATUS_PROCESS WaitForState(Platform::SC_HANDLE service, Platform::DWORD state);

  TempMachine machine_;
  Platform::SC_HANDLE manager_ = nullptr;
  std::filesystem::path scratch_;
  std::vector<Platform::WString> created_;
};

}  // namespace Kavrel::Test
