/*
 * Holds registry-like keys and values in memory and moves them to and from a text file. Load
 * parses the file into m_keys, the lookups and setters work on that list alone, and Save prints
 * the whole list back, so a change reaches the disk only with Save. Keys and values keep the order
 * in which they were first met. Value data stays raw text that only GetDword interprets, so data
 * of other kinds survives a load and save, while comment lines and lines that do not parse are not
 * stored.
 */
#include "RegistryFile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "AtomicFile.h"
#include "Platform/Folders.h"
#include "StringUtils.h"

namespace Registry {
namespace {

// Folds A to Z alone, so matching does not depend on the locale; other letters must be equal as
// they stand.
wchar_t FoldCase(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return FoldCase(x) == FoldCase(y); });
}

bool HasLineBreak(const std::wstring& text) { return text.find_first_of(L"\r\n") != std::wstring::npos; }

bool ParseDword(const std::wstring& data, std::uint32_t& value) {
  const std::wstring prefix = L"dword:";
  // The prefix and exactly eight hex digits are required, so the sum below cannot overflow 32
  // bits. For example, dword:00ff8000 gives 16744448.
  if (data.size() != prefix.size() + 8 || !SameName(data.substr(0, prefix.size()), prefix)) return false;
  std::uint32_t parsed = 0;
  for (std::size_t i = prefix.size(); i < data.size(); ++i) {
    const wchar_t c = FoldCase(data[i]);
    int digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else return false;
    parsed = parsed * 16 + static_cast<std::uint32_t>(digit);
  }
  value = parsed;
  return true;
}

// "name" with backslash and quote escaped; returns the position after the
// closing quote, npos when the line holds no quoted name.
std::size_t ParseQuoted(const std::wstring& line, std::wstring& name) {
  if (line.empty() || line[0] != L'"') return std::wstring::npos;
  name.clear();
  for (std::size_t i = 1; i < line.size(); ++i) {
    // The character after a backslash is taken literally, so an escaped quote does not end the
    // name. Print writes the matching escapes.
    if (line[i] == L'\\' && i + 1 < line.size()) {
      name += line[++i];
    } else if (line[i] == L'"') {
      return i + 1;
    } else {
      name += line[i];
    }
  }
  return std::wstring::npos;
}

}  // namespace

std::filesystem::path CurrentUserFile() { return Platform::UserConfigFolder() / "VeldranePro" / "registry.ini"; }

bool Hive::Load(const std::filesystem::path& file) {
  m_keys.clear();
  std::error_code ec;
  // exists also returns false when the check itself fails; ec tells that error from a file that is
  // merely missing.
  if (!std::filesystem::exists(file, ec)) return !ec;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;

  std::wstringstream lines(Utf8ToWide(content.str()));
  std::wstring line;
  Key* current = nullptr;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty() || line[0] == L';') continue;
    if (line[0] == L'[') {
      const std::size_t end = line.rfind(L']');
      if (end == std::wstring::npos || end == 0) {
        current = nullptr;
        continue;
      }
      const std::wstring path = line.substr(1, end - 1);
      // A section that appears twice in the file continues the first one, even when its case
      // differs.
      current = FindKey(path);
      if (current == nullptr) {
        m_keys.push_back({path, {}});
        // push_back may move the keys in memory, so the pointer is taken again after it.
        current = &m_keys.back();
      }
      continue;
    }
    std::wstring name;
    const std::size_t after = ParseQuoted(line, name);
    if (current == nullptr || after == std::wstring::npos || after >= line.size() || line[after] != L'=') continue;
    const std::wstring data = line.substr(after + 1);
    auto it = std::find_if(current->values.begin(), current->values.end(),
                           [&](const Value& v) { return SameName(v.name, name); });
    // Of duplicate names the last data wins, but the entry keeps the place and spelling of the
    // first.
    if (it != current->values.end()) it->data = data;
    else current->values.push_back({name, data});
  }
  return true;
}

std::string Hive::Print() const {
  std::wstring out;
  for (const Key& key : m_keys) {
    if (!out.empty()) out += L'\n';
    out += L'[' + key.path + L"]\n";
    for (const Value& value : key.values) {
      out += L'"';
      for (wchar_t c : value.name) {
        if (c == L'\\' || c == L'"') out += L'\\';
        out += c;
      }
      out += L"\"=" + value.data + L'\n';
    }
  }
  return WideToUtf8(out);
}

bool Hive::Save(const std::filesystem::path& file) const {
  std::error_code ec;
  // A failure to create the folder is not reported by itself; the result is that of the write
  // alone.
  std::filesystem::create_directories(file.parent_path(), ec);
  return Settings::WriteFileAtomically(file, Print());
}

Hive::Key* Hive::FindKey(const std::wstring& subKey) {
  auto it = std::find_if(m_keys.begin(), m_keys.end(), [&](const Key& k) { return SameName(k.path, subKey); });
  return it == m_keys.end() ? nullptr : &*it;
}

const Hive::Key* Hive::FindKey(const std::wstring& subKey) const { return const_cast<Hive*>(this)->FindKey(subKey); }

bool Hive::HasKey(const std::wstring& subKey) const {
  if (subKey.empty()) return true;
  return std::any_of(m_keys.begin(), m_keys.end(), [&](const Key& k) {
    // The character after the prefix must be a backslash, so Software is found through
    // Software\brenholt but not through SoftwareX.
    return SameName(k.path, subKey) || (k.path.size() > subKey.size() && k.path[subKey.size()] == L'\\' &&
                                        SameName(k.path.substr(0, subKey.size()), subKey));
  });
}

bool Hive::CreateKey(const std::wstring& subKey) {
  // A line break would split the bracketed line that Load has to read back as one.
  if (HasLineBreak(subKey) || subKey.find(L']') != std::wstring::npos) return false;
  if (FindKey(subKey) == nullptr) m_keys.push_back({subKey, {}});
  return true;
}

bool Hive::GetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t& value) const {
  const Key* key = FindKey(subKey);
  if (key == nullptr) return false;
  for (const Value& v : key->values)
    if (SameName(v.name, name)) return ParseDword(v.data, value);
  return false;
}

bool Hive::SetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t value) {
  // Quotes and backslashes are allowed in a name because Print escapes them; a line break has no
  // escape.
  if (HasLineBreak(name)) return false;
  Key* key = FindKey(subKey);
  // A key that exists only as the parent of others gets an entry of its own.
  if (key == nullptr && HasKey(subKey) && CreateKey(subKey)) key = FindKey(subKey);
  if (key == nullptr) return false;
  wchar_t data[16];
  // Prefix, eight digits and terminator take 15 of the 16 characters. The value 255 becomes
  // dword:000000ff, the fixed width ParseDword insists on.
  std::swprintf(data, sizeof data / sizeof data[0], L"dword:%08x", static_cast<unsigned>(value));
  for (Value& v : key->values) {
    if (SameName(v.name, name)) {
      v.data = data;
      return true;
    }
  }
  key->values.push_back({name, data});
  return true;
}

}  // namespace Registry
