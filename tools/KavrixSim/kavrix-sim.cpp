// kavrix-sim: plays the USB transceiver on a Unix socket for the library's
// simulator backend (KAVRIX_SIMULATOR). Test equipment.
#include <cstdio>
#include <string>

#include "SimServer.h"
#include "SimTool.h"
#include "TransceiverModel.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: kavrix-sim SOCKET [--vendor ID] [--product ID] [--config-flash FILE]\n"
               "                  [--data-flash FILE] [--unplugged]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    Usage();
    return 2;
  }
  kavrixsim::CTransceiverModel model;
  model.SetTranscriptLimit(10000);
  unsigned long vendor = 0x6666, product = 0x5555;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    std::string error;
    // This option stands alone, so it is handled before the check that a value follows.
    if (option == "--unplugged") {
      model.SetUnplugged(true);
      continue;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const char* value = argv[++i];
    switch (kavrixsim::TakeTransceiverOption(model, option, value, vendor, product, error)) {
      case kavrixsim::OptionResult::Taken: continue;
      case kavrixsim::OptionResult::Failed: std::fprintf(stderr, "kavrix-sim: %s\n", error.c_str()); return 1;
      // Leaves only the switch and so reaches the usage message: an unknown option or a bad id
      // exits with 2, a flash file that fails to load with 1.
      case kavrixsim::OptionResult::NotMine: break;
    }
    Usage();
    return 2;
  }
  // Both numbers were held to 0xFFFF when parsed, so the casts lose nothing.
  model.SetIds(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product));

  // Must come before the server starts: a new thread inherits its creator's signal mask.
  const sigset_t stopSignals = kavrixsim::BlockStopSignals();
  kavrixsim::CSimServer server(model, argv[1]);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "kavrix-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("kavrix-sim: listening on %s (vendor 0x%04lX, product 0x%04lX)\n", argv[1], vendor, product);
  // Output to a pipe is buffered in blocks, and main now sleeps until a stop signal; without the
  // flush a waiting script would not see this line.
  std::fflush(stdout);
  kavrixsim::WaitForStop(stopSignals);
  server.Stop();
  return 0;
}
