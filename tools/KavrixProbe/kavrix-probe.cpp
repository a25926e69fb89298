// kavrix-probe: tells whether a transceiver is present and shows its revision info.
#include <cstdio>

#include "Kavrix.h"

// Returns 0 whether or not a transceiver is found, so a caller must read the printed text; only a
// failed create gives 1. Each path after a successful create destroys the handle before returning.
int main() {
  KavrixHandle handle = Kavrix_create();
  if (!handle) {
    std::fprintf(stderr, "kavrix-probe: out of memory\n");
    return 1;
  }
  if (!Kavrix_Find(handle, 0x6666, 0x5555, 1)) {
    std::printf("No transceiver found.\n");
    Kavrix_destroy(handle);
    return 0;
  }
  std::printf("Transceiver found.\n");
  uint8_t info[20];
  if (Kavrix_GetRevInfo(handle, info)) {
    std::printf("Revision info:");
    for (uint8_t byte : info) std::printf(" %02X", byte);
    std::printf("\n");
  } else {
    std::printf("Revision info could not be read.\n");
  }
  Kavrix_destroy(handle);
  return 0;
}
