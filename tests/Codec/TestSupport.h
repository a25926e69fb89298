#pragma once
#include <gtest/gtest.h>

#include "Support/LogCapture.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"

using testsupport::LogCapture;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
