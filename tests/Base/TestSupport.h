#pragma once
#include "Support/FileText.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"

namespace basetest {

using TempDir = testsupport::TempFolder;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::WriteFile;

}  // namespace basetest
