#pragma once
// The AX5051 radio chip's registers as the service programs them.
#include <cstdint>
#include <map>
#include <optional>

enum AX5051RegisterNames : unsigned char {
  REVISION = 0x00,
  SCRATCH = 0x01,
  POWERMODE = 0x02,
  XTALOSC = 0x03,
  FIFOCTRL = 0x04,
  FIFODATA = 0x05,
  IRQMASK = 0x06,
  IFMODE = 0x08,
  PINCFG1 = 0x0C,
  PINCFG2 = 0x0D,
  MODULATION = 0x10,
  ENCODING = 0x11,
  FRAMING = 0x12,
  CRCINIT3 = 0x14,
  CRCINIT2 = 0x15,
  CRCINIT1 = 0x16,
  CRCINIT0 = 0x17,
  FREQ3 = 0x20,
  FREQ2 = 0x21,
  FREQ1 = 0x22,
  FREQ0 = 0x23,
  FSKDEV2 = 0x25,
  FSKDEV1 = 0x26,
  FSKDEV0 = 0x27,
  IFFREQHI = 0x28,
  IFFREQLO = 0x29,
  PLLLOOP = 0x2C,
  PLLRANGING = 0x2D,
  PLLRNGCLK = 0x2E,
  TXPWR = 0x30,
  TXRATEHI = 0x31,
  TXRATEMID = 0x32,
  TXRATELO = 0x33,
  MODMISC = 0x34,
  FIFOCONTROL2 = 0x37,
  ADCMISC = 0x38,
  AGCTARGET = 0x39,
  AGCATTACK = 0x3A,
  AGCDECAY = 0x3B,
  AGCCOUNTER = 0x3C,
  CICDEC = 0x3F,
  DATARATEHI = 0x40,
  DATARATELO = 0x41,
  TMGGAINHI = 0x42,
  TMGGAINLO = 0x43,
  PHASEGAIN = 0x44,
  FREQGAIN = 0x45,
  FREQGAIN2 = 0x46,
  AMPLGAIN = 0x47,
  TRKFREQHI = 0x4C,
  TRKFREQLO = 0x4D,
  XTALCAP = 0x4F,
  SPAREOUT = 0x60,
  TESTOBS = 0x68,
  APEOVER = 0x70,
  TMMUX = 0x71,
  PLLVCOI = 0x72,
  PLLCPEN = 0x73,
  PLLRNGMISC = 0x74,
  AGCMANUAL = 0x78,
  ADCDCLEVEL = 0x79,
  RFMISC = 0x7A,
  TXDRIVER = 0x7B,
  REF = 0x7C,
  RXMISC = 0x7D,
};

using AX5051RegisterTable = std::map<AX5051RegisterNames, unsigned char>;

// The 50 registers the service writes, with their values; FREQ3..FREQ0 hold
// the word for 905 MHz until SetFrequencyWord replaces it.
AX5051RegisterTable DefaultAX5051Registers();

// Frequency word of the synthesiser (16 MHz reference, 24 fractional bits)
// with the transceiver's factory correction added; always odd.
std::uint32_t FrequencyWord(double frequencyHz, std::optional<std::int32_t> correction);
void SetFrequencyWord(AX5051RegisterTable& table, std::uint32_t word);
