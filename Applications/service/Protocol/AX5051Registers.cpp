/*
 * Supplies the start values of the radio chip's registers and turns a frequency into the 32-bit
 * word that SetFrequencyWord spreads over FREQ3 to FREQ0 of such a table.
 */
#include "AX5051Registers.h"

AX5051RegisterTable DefaultAX5051Registers() {
  return {
      {IFMODE, 0x00},     {MODULATION, 0x41}, {ENCODING, 0x07},  {FRAMING, 0x84},    {CRCINIT3, 0xFF},
      {CRCINIT2, 0xFF},   {CRCINIT1, 0xFF},   {CRCINIT0, 0xFF},  {FREQ3, 0x38},      {FREQ2, 0x90},
      {FREQ1, 0x00},      {FREQ0, 0x01},      {FSKDEV2, 0x00},   {FSKDEV1, 0x31},    {FSKDEV0, 0x27},
      {IFFREQHI, 0x20},   {IFFREQLO, 0x00},   {PLLLOOP, 0x1D},   {PLLRANGING, 0x08}, {PLLRNGCLK, 0x03},
      {TXPWR, 0x03},      {TXRATEHI, 0x00},   {TXRATEMID, 0x51}, {TXRATELO, 0xEC},   {MODMISC, 0x03},
      {ADCMISC, 0x01},    {AGCTARGET, 0x0E},  {AGCATTACK, 0x11}, {AGCDECAY, 0x0E},   {CICDEC, 0x3F},
      {DATARATEHI, 0x19}, {DATARATELO, 0x66}, {TMGGAINHI, 0x01}, {TMGGAINLO, 0x96},  {PHASEGAIN, 0x03},
      {FREQGAIN, 0x04},   {FREQGAIN2, 0x0A},  {AMPLGAIN, 0x06},  {SPAREOUT, 0x00},   {TESTOBS, 0x00},
      {APEOVER, 0x00},    {TMMUX, 0x00},      {PLLVCOI, 0x01},   {PLLCPEN, 0x01},    {AGCMANUAL, 0x00},
      {ADCDCLEVEL, 0x10}, {RFMISC, 0xB0},     {TXDRIVER, 0x88},  {REF, 0x23},        {RXMISC, 0x35},
  };
}

// For 905 MHz without a correction, 905 / 16 is 56.5625, times 2^24 gives 0x38900000, and the odd
// rule makes it 0x38900001, the bytes in the default table.
std::uint32_t FrequencyWord(double frequencyHz, std::optional<std::int32_t> correction) {
  // Through 64 bits: a frequency far off the band must not be undefined
  // behaviour; the low 32 bits are the word either way.
  const double scaled = frequencyHz / 16000000.0 * 16777216.0;
  // NaN fails both comparisons and becomes 0 like a value out of range; without a correction the
  // result is then 1.
  const std::int64_t word = (scaled > -9.0e18 && scaled < 9.0e18) ? static_cast<std::int64_t>(scaled) : 0;
  std::uint32_t value = static_cast<std::uint32_t>(word);
  // A negative correction wraps modulo 2^32, so the addition subtracts it.
  if (correction) value += static_cast<std::uint32_t>(*correction);
  if ((value & 1u) == 0) value += 1;
  return value;
}

void SetFrequencyWord(AX5051RegisterTable& table, std::uint32_t word) {
  // The most significant byte goes to FREQ3.
  table[FREQ3] = static_cast<unsigned char>(word >> 24);
  table[FREQ2] = static_cast<unsigned char>(word >> 16);
  table[FREQ1] = static_cast<unsigned char>(word >> 8);
  table[FREQ0] = static_cast<unsigned char>(word);
}
