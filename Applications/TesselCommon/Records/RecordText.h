#pragma once
// Small text helpers shared by the records' diagnostic dumps.
#include <locale>
#include <sstream>
#include <string>

namespace RecordText {

// The stream's default float form ("%g", six digits), '.' as decimal point
// whatever the global locale.
inline std::wstring DefaultFloat(float value) {
  std::wostringstream s;
  s.imbue(std::locale::classic());
  s << value;
  return s.str();
}

inline std::wstring Int(long long value) { return std::to_wstring(value); }

}  // namespace RecordText
