// kavrix-sim: plays the USB transceiver on a Unix socket for the library's
// simulator backend (KAVRIX_SIMULATOR). Test equipment.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SimServer.h"
#include "TransceiverModel.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: kavrix-sim SOCKET [--vendor ID] [--product ID] [--config-flash FILE]\n"
               "                  [--data-flash FILE] [--unplugged]\n");
}

bool ParseId(const char* text, uint16_t& id) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (!*text || *end || value > 0xFFFF) return false;
  id = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    Usage();
    return 2;
  }
  kavrixsim::CTransceiverModel model;
  model.SetTranscriptLimit(10000);
  uint16_t vendor = 0x6666, product = 0x5555;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    std::string error;
    if (option == "--unplugged") {
      model.SetUnplugged(true);
      continue;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const char* value = argv[++i];
    if ((option == "--vendor" && ParseId(value, vendor)) || (option == "--product" && ParseId(value, product)))
      continue;
    if (option == "--config-flash" || option == "--data-flash") {
      const auto area = option == "--config-flash" ? kavrixsim::Flash::Config : kavrixsim::Flash::Data;
      if (model.LoadFlashFile(area, value, &error)) continue;
      std::fprintf(stderr, "kavrix-sim: %s\n", error.c_str());
      return 1;
    }
    Usage();
    return 2;
  }
  model.SetIds(vendor, product);

  // Block the stop signals before any thread starts, then wait for one here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  kavrixsim::CSimServer server(model, argv[1]);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "kavrix-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("kavrix-sim: listening on %s (vendor 0x%04X, product 0x%04X)\n", argv[1], vendor, product);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  return 0;
}
