/*
 * Translates a station's settings between its packed payload, the CDeviceConfig object and a flat
 * struct of plain fields. Decode reverses the multi-byte fields in place, fills the object and
 * then checks the sum; Encode writes the fields in the order they have after that reversal and
 * returns a sum built the same way. CheckSum doubles as the validity mark and the key for
 * equality, so it has to be renewed with GetCheckSum after a setting changes. Names travel as
 * 6-bit character codes or as a raw four-digit hex code, told apart by the first six bits.
 */
#include "DeviceConfig.h"

#include <array>
#include <cstring>
#include <cwchar>
#include <iomanip>
#include <stdexcept>

#include "BcdCodec.h"
#include "RecordText.h"

namespace {

// The blocks join without gaps: 3 + 9 * 3 = 30, 30 + 9 * 2 = 48, 48 + 5 = 53 and 53 + 8 * 8 = 117.
constexpr std::size_t kTemperatureBase = 3;  // 3 bytes per channel
constexpr std::size_t kHumidityBase = 30;    // 2 bytes per channel
constexpr std::size_t kAlarmFlagsBase = 48;  // 5 bytes
constexpr std::size_t kNameBase = 53;        // 8 bytes per name
constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kResetByte = 117;
constexpr std::size_t kCheckSumByte = 118;
// Ten 6-bit codes take 60 of a name's 64 bits; the last four stay zero.
constexpr std::size_t kMaxCodes = 10;

// Two-way map between the station's display characters (8-bit) and their
// 6-bit codes; codes 48-63 have no character.
class DisplayCharMap {
 public:
  static const DisplayCharMap& Instance() {
    static const DisplayCharMap map;
    return map;
  }
  // 1-47, or -1 for a character outside the map (the zero byte included).
  int Code(unsigned char c) const { return m_Code[c]; }
  // The character of code 1-47, else -1.
  int Char(unsigned code) const { return code < m_Char.size() ? m_Char[code] : -1; }

 private:
  DisplayCharMap() {
    // Both tables start at -1 so that unmapped entries can be told apart. Code 0 stays free, since
    // zero bits serve as padding and, at the front, as the mark of a raw code.
    m_Code.fill(-1);
    m_Char.fill(-1);
    auto add = [this](int code, unsigned char c) {
      m_Char[code] = c;
      m_Code[c] = code;
    };
    for (int i = 1; i <= 9; ++i) add(i, static_cast<unsigned char>('0' + i));
    add(10, '0');
    for (int i = 0; i < 26; ++i) add(11 + i, static_cast<unsigned char>('A' + i));
    // These take codes 37-47. The position fixes the code, so reordering them would change how
    // names are read and written.
    const unsigned char rest[] = {'-', '+', '(', ')', 0xB0, '*', ',', '/', '\\', ' ', '.'};
    for (int i = 0; i < 11; ++i) add(37 + i, rest[i]);
  }
  std::array<int, 256> m_Code;
  std::array<int, 64> m_Char;
};

// Its own inverse: 0x2C becomes 0xC2 and back, so EncodeName and DecodeName can share it.
unsigned char SwapNibbles(unsigned char b) { return static_cast<unsigned char>((b << 4) | (b >> 4)); }

bool IsRawCode(const std::string& name) {
  if (name.size() != 4) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

void CheckChannel(unsigned channel) {
  if (channel >= CDeviceConfig::DATA_SIZE) throw std::out_of_range("Invalid Index");
}

void CheckNameIndex(unsigned index) {
  if (index >= CDeviceConfig::NAME_COUNT) throw std::out_of_range("Invalid Index");
}

}  // namespace

CDeviceConfig::CDeviceConfig()
    : ClockMode(0),
      TemperatureFormat(0),
      LCDContrast(0),
      m_HistoryInterval(0),
      EDCFMode(0),
      EDSTMode(0),
      ETimeZone(0),
      RawName{},
      CheckSum(kCheckSumNeverFilled) {}

// p is changed, and a second call would undo the reversals, so decode a buffer once. On a wrong
// sum the fields stay filled and CheckSum alone marks the object as invalid.
bool CDeviceConfig::Decode(unsigned char* p) {
  CheckSum = p[kCheckSumByte] * 256 + p[kCheckSumByte + 1];

  TemperatureFormat = p[0] & 1;
  ClockMode = (p[0] >> 1) & 1;
  EDCFMode = (p[0] >> 2) & 1;
  EDSTMode = (p[0] >> 3) & 1;
  LCDContrast = static_cast<std::uint8_t>(p[0] >> 4);
  ETimeZone = p[1];
  m_HistoryInterval = p[2] & 0x0F;

  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    unsigned char* t = p + kTemperatureBase + 3 * c;
    ReverseBytes(t, 3);
    // After the reversal the low limit comes first, and the high limit starts in the high nibble
    // of the middle byte.
    m_TemperatureAlarm[c].SetLowLimit(BcdToTemperature(t, true));
    m_TemperatureAlarm[c].SetHighLimit(BcdToTemperature(t + 1, false));

    unsigned char* h = p + kHumidityBase + 2 * c;
    ReverseBytes(h, 2);
    m_HumidityAlarm[c].SetLowLimit(BcdToHumidity(h, true));
    m_HumidityAlarm[c].SetHighLimit(BcdToHumidity(h + 1, true));

    // There is one name fewer than there are channels: Name[i] belongs to channel i + 1, as Print
    // shows.
    if (c < NAME_COUNT) {
      unsigned char* n = p + kNameBase + kNameBytes * c;
      ReverseBytes(n, kNameBytes);
      DecodeName(n, Name[c], RawName[c]);
    }
  }
  ReverseBytes(p + kAlarmFlagsBase, 5);
  DecodeAlarmFlags(p + kAlarmFlagsBase);
  m_ResetMinMaxFlags.set(0, p[kResetByte] & 1);

  // Summing after the reversals makes no difference: they move bytes inside 0-116 and a sum
  // ignores order. The reset byte at 117 stays outside. The largest sum, 7 + 117 * 255 = 29842,
  // fits the two bytes.
  int sum = 7;
  for (std::size_t i = 0; i < kResetByte; ++i) sum += p[i];
  if (CheckSum != sum) {
    CheckSum = kCheckSumWrong;
    return false;
  }
  return true;
}

// out needs kPayloadSize bytes. clamped may be null; it is added to, not reset, so the caller
// starts it at zero.
int CDeviceConfig::Encode(unsigned char* out, int* clamped) const {
  std::memset(out, 0, kPayloadSize);
  // Clock mode 1 and contrast 5 with the other bits 0 give 0x02 + 0x50 = 0x52. The masks keep a
  // value that is too large out of its neighbour's bits.
  out[0] = static_cast<unsigned char>((TemperatureFormat & 1) | (ClockMode & 1) << 1 | (EDCFMode & 1) << 2 |
                                      (EDSTMode & 1) << 3 | (LCDContrast & 0x0F) << 4);
  out[1] = static_cast<unsigned char>(ETimeZone & 0xFF);
  out[2] = static_cast<unsigned char>(m_HistoryInterval & 0x0F);

  // Decoding took the offset off, so it goes back on here: a limit of 22.5 is packed as 62.5.
  const float offset = TemperatureOffset();
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    // The station keeps temperatures raised by the offset; the pair encoder
    // clamps what does not fit.
    EncodeTemperaturePair(out + kTemperatureBase + 3 * c, m_TemperatureAlarm[c].LowLimit() + offset,
                          m_TemperatureAlarm[c].HighLimit() + offset, clamped);
    EncodeHumidityPair(out + kHumidityBase + 2 * c, m_HumidityAlarm[c].LowLimit(), m_HumidityAlarm[c].HighLimit(),
                       clamped);
  }
  EncodeAlarmFlags(out + kAlarmFlagsBase);
  for (unsigned i = 0; i < NAME_COUNT; ++i) EncodeName(out + kNameBase + kNameBytes * i, Name[i], RawName[i]);
  out[kResetByte] = m_ResetMinMaxFlags[0] ? 1 : 0;

  // Has to run after the fields are written, and must use the same start value and byte range as
  // the check in Decode.
  int sum = 7;
  for (std::size_t i = 0; i < kResetByte; ++i) sum += out[i];
  out[kCheckSumByte] = static_cast<unsigned char>(sum >> 8);
  out[kCheckSumByte + 1] = static_cast<unsigned char>(sum & 0xFF);
  return sum;
}

int CDeviceConfig::OutOfRangeLimits() const {
  unsigned char scratch[kPayloadSize];
  int clamped = 0;
  // A trial encoding does the counting, so the result matches what Encode would clamp: up to four
  // limits per channel.
  Encode(scratch, &clamped);
  return clamped;
}

// Overwrites CheckSum, a wrong or never-filled mark included, so a call can change the result of
// IsValid and operator==.
int CDeviceConfig::GetCheckSum() {
  unsigned char scratch[kPayloadSize];
  CheckSum = Encode(scratch);
  return CheckSum;
}

bool CDeviceConfig::IsValid() const { return CheckSum != kCheckSumWrong && CheckSum != kCheckSumNeverFilled; }

// Compares stored sums, not fields, so both sides need an up-to-date CheckSum. The reset flag lies
// outside the sum and does not count. An invalid object equals only itself.
bool CDeviceConfig::operator==(const CDeviceConfig& other) const {
  if (this == &other) return true;
  return IsValid() && other.IsValid() && CheckSum == other.CheckSum;
}

CHighLowAlarm& CDeviceConfig::TemperatureAlarm(unsigned channel) {
  CheckChannel(channel);
  return m_TemperatureAlarm[channel];
}

const CHighLowAlarm& CDeviceConfig::TemperatureAlarm(unsigned channel) const {
  CheckChannel(channel);
  return m_TemperatureAlarm[channel];
}

CHighLowAlarm& CDeviceConfig::HumidityAlarm(unsigned channel) {
  CheckChannel(channel);
  return m_HumidityAlarm[channel];
}

const CHighLowAlarm& CDeviceConfig::HumidityAlarm(unsigned channel) const {
  CheckChannel(channel);
  return m_HumidityAlarm[channel];
}

std::string CDeviceConfig::GetName(unsigned index) const {
  CheckNameIndex(index);
  // Raw code FFFF reads as no name; other raw codes are returned as their four digits.
  if (RawName[index] && Name[index] == "FFFF") return std::string();
  return Name[index];
}

// A slot holding raw code FFFF can't be named; one with another raw code can, and then becomes a
// normal name. When false is returned nothing has changed.
bool CDeviceConfig::SetName(unsigned index, const std::string& name) {
  CheckNameIndex(index);
  if (!IsValidName(name)) return false;
  if (RawName[index] && Name[index] == "FFFF") return false;
  Name[index] = name;
  RawName[index] = false;
  return true;
}

// The map has no lower-case letters, so a name containing one is refused.
bool CDeviceConfig::IsValidName(const std::string& name) {
  if (name.empty() || name.size() > kNameLength) return false;
  const DisplayCharMap& map = DisplayCharMap::Instance();
  for (char c : name)
    if (map.Code(static_cast<unsigned char>(c)) < 0) return false;
  return true;
}

std::wstring CDeviceConfig::NameToWide(const std::string& name) {
  std::wstring wide;
  wide.reserve(name.size());
  // Going through unsigned char keeps byte 0xB0 as 0xB0; a signed char would widen to a negative
  // value.
  for (char c : name) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::string CDeviceConfig::WideToName(const std::wstring& name) {
  std::string narrow;
  narrow.reserve(name.size());
  // The question mark has no display code, so IsValidName refuses a name in which a character was
  // replaced this way.
  for (wchar_t c : name) narrow.push_back(c >= 0 && c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?');
  return narrow;
}

void CDeviceConfig::EncodeAlarmFlags(unsigned char* out) const {
  // Cleared first because the loop ORs two channels into one byte.
  for (std::size_t i = 0; i < 5; ++i) out[i] = 0;
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    // Channel 3 with both high alarms on gives 1 | 4 = 5, placed as 0x50 in byte 1.
    // CCurrentData::DecodeFlags reads the same nibble layout.
    const unsigned nibble = (m_HumidityAlarm[c].HighAlarmOn() ? 1u : 0u) | (m_HumidityAlarm[c].LowAlarmOn() ? 2u : 0u) |
                            (m_TemperatureAlarm[c].HighAlarmOn() ? 4u : 0u) |
                            (m_TemperatureAlarm[c].LowAlarmOn() ? 8u : 0u);
    out[c / 2] |= static_cast<unsigned char>(c % 2 == 0 ? nibble : nibble << 4);
  }
}

// Expects the five bytes already reversed; the bit values must match those in EncodeAlarmFlags.
void CDeviceConfig::DecodeAlarmFlags(const unsigned char* in) {
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    const unsigned nibble = c % 2 == 0 ? (in[c / 2] & 0x0F) : (in[c / 2] >> 4);
    m_HumidityAlarm[c].SetHighAlarmOn(nibble & 1);
    m_HumidityAlarm[c].SetLowAlarmOn(nibble & 2);
    m_TemperatureAlarm[c].SetHighAlarmOn(nibble & 4);
    m_TemperatureAlarm[c].SetLowAlarmOn(nibble & 8);
  }
}

void CDeviceConfig::EncodeName(unsigned char* out, const std::string& name, bool raw) {
  for (std::size_t i = 0; i < kNameBytes; ++i) out[i] = 0;
  // Code 1234 becomes byte 1 = 0x34 and byte 2 = 0x12. Byte 0 stays zero, which tells DecodeName
  // that the name is raw. A raw name of any other form is encoded as normal text.
  if (raw && IsRawCode(name)) {
    auto digit = [&name](int i) { return static_cast<unsigned char>(HexCharToNibble(static_cast<wchar_t>(name[i]))); };
    out[1] = static_cast<unsigned char>(digit(2) << 4 | digit(3));
    out[2] = static_cast<unsigned char>(digit(0) << 4 | digit(1));
    return;
  }
  // Normal name: 6-bit codes, most significant bit first, zero-padded to 64 bits.
  const DisplayCharMap& map = DisplayCharMap::Instance();
  std::uint64_t bits = 0;
  unsigned count = 0;
  for (char c : name) {
    // An eleventh code would need a shift of 58 - 60 = -2, which is undefined.
    if (count == kMaxCodes) break;
    const int code = map.Code(static_cast<unsigned char>(c));
    // An unmapped character takes no slot, so those after it move up.
    if (code < 0) continue;
    bits |= static_cast<std::uint64_t>(code) << (58 - 6 * count);
    ++count;
  }
  // AB has codes 11 and 12, which put 0x2CC0 in the top 16 bits; after the nibble swap the first
  // bytes are 0xC2 and 0x0C.
  for (std::size_t i = 0; i < kNameBytes; ++i) out[i] = SwapNibbles(static_cast<unsigned char>(bits >> (56 - 8 * i)));
}

void CDeviceConfig::DecodeName(const unsigned char* in, std::string& name, bool& raw) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kNameBytes; ++i) bits = bits << 8 | SwapNibbles(in[i]);
  name.clear();
  // A normal name can't start with six zero bits, as its first code is 1 or more. The raw digits
  // lie last digit first, hence the reversed order when name is put together.
  if ((bits >> 58) == 0) {
    static const char kHex[] = "0123456789ABCDEF";
    char digits[4];
    for (int i = 0; i < 4; ++i) digits[i] = kHex[(bits >> (52 - 4 * i)) & 0x0F];
    name = {digits[3], digits[2], digits[1], digits[0]};
    raw = true;
    return;
  }
  raw = false;
  const DisplayCharMap& map = DisplayCharMap::Instance();
  for (unsigned i = 0; i < kMaxCodes; ++i) {
    const int c = map.Char(static_cast<unsigned>((bits >> (58 - 6 * i)) & 0x3F));
    // Padding zeros and codes 48-63 have no character and are skipped.
    if (c > 0) name.push_back(static_cast<char>(c));
  }
}

void CDeviceConfig::Print(std::wostream& out) const {
  // GetCheckSum writes to its object; using a copy leaves the stored CheckSum alone and lets Print
  // stay const.
  CDeviceConfig copy(*this);
  const int sum = copy.GetCheckSum();
  const std::string reset = m_ResetMinMaxFlags.to_string();
  using RecordText::Int;
  wchar_t hex[16];
  std::swprintf(hex, 16, L"%04x", static_cast<unsigned>(sum) & 0xFFFFu);
  out << L"ClockMode " << Int(ClockMode) << L'\n' << L"TemperatureFormat " << Int(TemperatureFormat) << L'\n'
      << L"LCDContrast " << Int(LCDContrast) << L'\n' << L"HistoryInterval " << Int(m_HistoryInterval) << L'\n'
      << L"EDCFMode " << Int(EDCFMode) << L'\n' << L"EDSTMode " << Int(EDSTMode) << L'\n' << L"ETimeZone "
      << Int(static_cast<std::int8_t>(ETimeZone)) << L'\n' << L"ResetMinMaxFlags "
      << std::wstring(reset.begin(), reset.end()) << L'\n' << L"CheckSumm " << hex << L'\n';
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    const std::wstring name = c == 0 ? std::wstring(L"INDOR") : NameToWide(Name[c - 1]);
    // The channel number is padded by what the name leaves free, so the columns line up. A name
    // longer than kNameLength gives width 0 instead of a negative one.
    const int width = static_cast<int>(kNameLength) - static_cast<int>(name.size());
    out << std::setw(width > 0 ? width : 0) << RecordText::Int(c) << L"(" << name << L")"
        << L" Hi/Lo Temperature Alarm ";
    m_TemperatureAlarm[c].Print(out);
    out << L" Hi/Lo Humidity Alarm ";
    m_HumidityAlarm[c].Print(out);
    if (c + 1 < DATA_SIZE) out << L'\n';
  }
}

std::wostream& operator<<(std::wostream& out, const CDeviceConfig& config) {
  config.Print(out);
  return out;
}

// Zeroes padding bytes too, not just the fields.
_SWeatherStationConfig::_SWeatherStationConfig() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

_SWeatherStationConfig::_SWeatherStationConfig(const CDeviceConfig& config) : _SWeatherStationConfig() {
  ClockMode = config.ClockMode;
  TemperatureFormat = config.TemperatureFormat;
  LCDContrast = config.LCDContrast;
  HistoryInterval = config.HistoryInterval();
  EDCFMode = config.EDCFMode;
  EDSTMode = config.EDSTMode;
  ETimeZone = config.ETimeZone;
  auto copyAlarm = [](_SWeatherStationAlarm& to, const CHighLowAlarm& from) {
    to.HighAlarmOn = from.HighAlarmOn();
    to.HighLimit = from.HighLimit();
    to.LowLimit = from.LowLimit();
    to.LowAlarmOn = from.LowAlarmOn();
  };
  for (unsigned c = 0; c < CDeviceConfig::DATA_SIZE; ++c) {
    copyAlarm(TemperatureAlarm[c], config.TemperatureAlarm(c));
    copyAlarm(HumidityAlarm[c], config.HumidityAlarm(c));
  }
  for (unsigned i = 0; i < CDeviceConfig::NAME_COUNT; ++i) {
    const std::string& name = config.Name[i];
    // memcpy brings no terminator: the zeros set by the delegated constructor mark the end of a
    // short name.
    std::memcpy(Name[i], name.data(), std::min(name.size(), CDeviceConfig::kNameLength));
    RawName[i] = config.RawName[i];
  }
  ResetMinMaxFlags = config.ResetMinMaxFlags().Word(0);
  // Copied as it stands, not recomputed, so an invalid mark survives the trip in both directions.
  CheckSum = config.CheckSum;
}

CDeviceConfig _SWeatherStationConfig::ToDeviceConfig() const {
  CDeviceConfig config;
  config.ClockMode = ClockMode;
  config.TemperatureFormat = TemperatureFormat;
  config.LCDContrast = LCDContrast;
  config.HistoryInterval() = HistoryInterval;
  config.EDCFMode = EDCFMode;
  config.EDSTMode = EDSTMode;
  config.ETimeZone = ETimeZone;
  auto copyAlarm = [](CHighLowAlarm& to, const _SWeatherStationAlarm& from) {
    to.SetHighAlarmOn(from.HighAlarmOn);
    to.SetHighLimit(from.HighLimit);
    to.SetLowLimit(from.LowLimit);
    to.SetLowAlarmOn(from.LowAlarmOn);
  };
  for (unsigned c = 0; c < CDeviceConfig::DATA_SIZE; ++c) {
    copyAlarm(config.TemperatureAlarm(c), TemperatureAlarm[c]);
    copyAlarm(config.HumidityAlarm(c), HumidityAlarm[c]);
  }
  for (unsigned i = 0; i < CDeviceConfig::NAME_COUNT; ++i) {
    const char* begin = Name[i];
    // A name of full length has no zero byte in this range; memchr then gives null and the whole
    // length is used.
    const void* nul = std::memchr(begin, 0, CDeviceConfig::kNameLength);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : CDeviceConfig::kNameLength;
    // Assigned directly instead of through SetName, so raw codes and their flag carry over
    // unchecked.
    config.Name[i].assign(begin, length);
    config.RawName[i] = RawName[i];
  }
  config.ResetMinMaxFlags().SetWord(0, ResetMinMaxFlags);
  config.CheckSum = CheckSum;
  return config;
}
