#pragma once
// One value of the current user's registry file, addressed by a single
// path "Key\Sub\...\ValueName" and opened around each access.
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "RegistryFile.h"

enum class RegistryRoot { CurrentUser };

class registry_value {
 public:
  using DWORD = std::uint32_t;
  static constexpr DWORD REG_DWORD = 4;

  registry_value(const std::wstring& path, RegistryRoot root) : root(root) {
    const std::wstring::size_type pos = path.rfind(L'\\');
    assert(pos != std::wstring::npos);
    if (pos == std::wstring::npos) {
      name = path;
    } else {
      subkey = path.substr(0, pos);
      name = path.substr(pos + 1);
    }
  }
  virtual ~registry_value() = default;

 protected:
  // Writing creates the key when missing; when that fails the key is
  // opened for reading only.
  bool open_key(bool write) {
    assert(key == 0);
    auto opened = std::make_unique<OpenKey>();
    opened->file = Registry::CurrentUserFile();
    if (!opened->hive.Load(opened->file)) return false;
    if (write) {
      Registry::Hive created = opened->hive;
      if (created.HasKey(subkey) || (created.CreateKey(subkey) && created.Save(opened->file))) {
        opened->hive = std::move(created);
        opened->writable = true;
        key = std::move(opened);
        return true;
      }
    }
    if (!opened->hive.HasKey(subkey)) return false;
    key = std::move(opened);
    return true;
  }

  bool close_key() {
    assert(key != 0);
    key.reset();
    return true;
  }

  // size is the buffer's size on entry and the value's on return.
  bool query_value(DWORD* type, DWORD* size, void* data) {
    assert(key != 0);
    if (!key) return false;
    std::uint32_t value = 0;
    if (!key->hive.GetDword(subkey, name, value)) return false;
    if (type) *type = REG_DWORD;
    if (size == nullptr) return data == nullptr;
    const DWORD available = *size;
    *size = sizeof value;
    if (data == nullptr) return true;
    if (available < sizeof value) return false;
    std::memcpy(data, &value, sizeof value);
    return true;
  }

  bool set_value(DWORD type, DWORD size, const void* data) {
    assert(key != 0);
    if (!key || !key->writable || type != REG_DWORD || size != sizeof(std::uint32_t)) return false;
    std::uint32_t value;
    std::memcpy(&value, data, sizeof value);
    return key->hive.SetDword(subkey, name, value) && key->hive.Save(key->file);
  }

 private:
  struct OpenKey {
    Registry::Hive hive;
    std::filesystem::path file;
    bool writable = false;
  };

  std::unique_ptr<OpenKey> key;  // null while no access is under way
  RegistryRoot root;
  std::wstring name;
  std::wstring subkey;
};

// A DWORD value that remembers the last value read or written.
template <class T>
class registry_int : public registry_value {
  static_assert(std::is_integral_v<T> && sizeof(T) >= sizeof(DWORD));

 public:
  registry_int(const std::wstring& path, RegistryRoot root) : registry_value(path, root) {}

  // A missing key reads 0 and is asked again next time; a key without the
  // value reads 0 and that is remembered.
  operator T() {
    if (cached) return value;
    T result = 0;
    if (open_key(false)) {
      DWORD type = 0;
      DWORD data = 0;
      DWORD size = sizeof data;
      if (query_value(&type, &size, &data)) {
        assert(type == REG_DWORD);
        result = data;
      }
      close_key();
      value = result;
      cached = true;
    }
    return result;
  }

  // The registry holds 32 bits; the cache keeps what was stored.
  registry_int& operator=(const T& newValue) {
    if (open_key(true)) {
      const DWORD data = static_cast<DWORD>(newValue);
      set_value(REG_DWORD, sizeof data, &data);
      close_key();
      value = data;
      cached = true;
    }
    return *this;
  }

 private:
  bool cached = false;
  T value = 0;
};
