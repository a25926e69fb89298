#pragma once
// The per-user key/value file that stands in for the current user's
// registry: keys named by backslash paths, each with named DWORD values.
//
//   [Software\brenholt\VeldranePro\CustomColors]
//   "Color0"=dword:00ff8000
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Registry {

// $XDG_CONFIG_HOME/VeldranePro/registry.ini (else ~/.config/...).
std::filesystem::path CurrentUserFile();

class Hive {
 public:
  // A missing file is an empty hive; false when the file exists but cannot
  // be read.
  bool Load(const std::filesystem::path& file);
  // Atomic replacement of the file; creates its folder when missing.
  bool Save(const std::filesystem::path& file) const;

  // Keys compare without regard to ASCII case; a key exists when it or a
  // key below it is in the file.
  bool HasKey(const std::wstring& subKey) const;
  // Creates the key; false for a name the file cannot hold.
  bool CreateKey(const std::wstring& subKey);
  // False when the value is missing or not a DWORD.
  bool GetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t& value) const;
  // False when the key is missing or the name cannot be held.
  bool SetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t value);

  std::string Print() const;

 private:
  struct Value {
    std::wstring name;
    std::wstring data;
  };
  struct Key {
    std::wstring path;
    std::vector<Value> values;
  };
  Key* FindKey(const std::wstring& subKey);
  const Key* FindKey(const std::wstring& subKey) const;

  std::vector<Key> m_keys;
};

}  // namespace Registry
