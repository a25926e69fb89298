// The main of the widget tests: the offscreen application with the
// project's UI font, then every test on the one window thread.
#include <gtest/gtest.h>

#include <cstdlib>

#include "OffscreenApplication.h"

int main(int argc, char** argv) {
  setenv("VELDRANE_SCREENSHOT_DIR", VELDRANE_DEFAULT_SCREENSHOT_DIR, 0);
  testsupport::OffscreenApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
