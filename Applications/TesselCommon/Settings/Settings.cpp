/*
 * Carries settings objects into and out of a typed key/value store. Load and Save place one
 * Exchange pass of the settings object between the store's Begin and End calls, and the typed
 * Exchange overloads reduce each member type to one of the store's primitives. Nested objects run
 * the same cycle on a section of their own. Lists work through m_list: a Begin call opens it,
 * items go through it and the End call drops it, so a storage has at most one list open at a time.
 */
#include "Settings.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <vector>

void CSettings::OnBeforeSave(bool) {}
void CSettings::OnAfterSave(bool) {}
void CSettings::OnBeforeLoad(bool) {}
void CSettings::OnAfterLoad(bool) {}

bool CSettings::Load(CSettingsStorage& storage) {
  const bool began = storage.BeginLoad();
  OnBeforeLoad(began);
  // When the store cannot begin, no key is exchanged, yet EndLoad and both hooks still run.
  bool ok = began ? Exchange(storage.ContinueOnError(), &storage, false, false) : false;
  // EndLoad runs whatever happened before, so the store can release its state.
  ok = storage.EndLoad() && ok;
  OnAfterLoad(ok);
  return ok;
}

bool CSettings::Save(CSettingsStorage& storage) {
  const bool began = storage.BeginSave();
  OnBeforeSave(began);
  bool ok = began ? Exchange(storage.ContinueOnError(), &storage, true, false) : false;
  // EndSave stands left of the && so that an earlier failure cannot skip it. A store that writes
  // its file there therefore does so even after a key has failed.
  ok = storage.EndSave() && ok;
  OnAfterSave(ok);
  return ok;
}

CSettingsStorage::~CSettingsStorage() = default;

bool CSettingsStorage::BeginSave() { return true; }
bool CSettingsStorage::EndSave() { return true; }
bool CSettingsStorage::BeginLoad() { return true; }
bool CSettingsStorage::EndLoad() { return true; }

namespace {

// A value read from the file that the member cannot hold leaves the member
// as it was, like a value that is not a number.
template <class T>
bool ExchangeSignedAs(CSettingsStorage& storage, const wchar_t* key, T& value, bool save) {
  // Starting from the member's own value serves both directions: saving passes it on, and a read
  // that finds no usable number hands it back unchanged.
  long temp = value;
  const bool ok = storage.ExchangeSigned(key, temp, save);
  // The range is checked before the cast, which would otherwise cut the number down. With a 16-bit
  // short, a stored 70000 leaves the member alone, and the result is still true because the key
  // was read.
  if (ok && !save && temp >= static_cast<long>(std::numeric_limits<T>::min()) &&
      temp <= static_cast<long>(std::numeric_limits<T>::max()))
    value = static_cast<T>(temp);
  return ok;
}

template <class T>
bool ExchangeUnsignedAs(CSettingsStorage& storage, const wchar_t* key, T& value, bool save) {
  unsigned long temp = value;
  const bool ok = storage.ExchangeUnsigned(key, temp, save);
  if (ok && !save && temp <= static_cast<unsigned long>(std::numeric_limits<T>::max())) value = static_cast<T>(temp);
  return ok;
}

}  // namespace

bool CSettingsStorage::Exchange(const wchar_t* key, std::wstring& value, bool save) {
  if (save) {
    // The length counts the terminator, as it does on loading.
    std::size_t length = value.size() + 1;
    return ExchangeString(key, value.data(), length, true);
  }
  std::vector<wchar_t> buffer(1024, L'\0');
  std::size_t length = buffer.size();
  bool ok = ExchangeString(key, buffer.data(), length, false);
  if (!ok) {
    // Zero means there is no value; otherwise length now holds the size needed. A text of 2000
    // characters fails in the first buffer of 1024, reports 2001, and fits on the second call.
    if (length == 0) return false;
    buffer.assign(length, L'\0');
    ok = ExchangeString(key, buffer.data(), length, false);
  }
  if (ok) value = buffer.data();
  return ok;
}

namespace {

// Multibyte text of the current C locale; false when it does not convert.
bool ToWideText(const std::string& narrow, std::wstring& wide) {
  // Converts in two passes: the first, without a target, only measures and finds invalid input;
  // the second fills the string. Both start from a fresh conversion state. The text ends at its
  // first null character.
  std::mbstate_t state{};
  const char* source = narrow.c_str();
  const std::size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (length == static_cast<std::size_t>(-1)) return false;
  wide.assign(length, L'\0');
  state = {};
  source = narrow.c_str();
  std::mbsrtowcs(wide.data(), &source, length, &state);
  return true;
}

bool ToNarrowText(const std::wstring& wide, std::string& narrow) {
  std::mbstate_t state{};
  const wchar_t* source = wide.c_str();
  const std::size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
  if (length == static_cast<std::size_t>(-1)) return false;
  narrow.assign(length, '\0');
  state = {};
  source = wide.c_str();
  std::wcsrtombs(narrow.data(), &source, length, &state);
  return true;
}

}  // namespace

bool CSettingsStorage::Exchange(const wchar_t* key, std::string& value, bool save) {
  std::wstring wide;
  if (save) return ToWideText(value, wide) && Exchange(key, wide, true);
  if (!Exchange(key, wide, false)) return false;
  // A text this locale cannot hold leaves the member as it was.
  std::string narrow;
  // Converting into a separate string keeps the member intact when the conversion fails.
  if (!ToNarrowText(wide, narrow)) return false;
  value = std::move(narrow);
  return true;
}

bool CSettingsStorage::Exchange(const wchar_t* key, CSettings& value, bool save) {
  // The section is a storage of its own, so Save or Load runs its full Begin, Exchange and End
  // cycle inside the parent's.
  std::unique_ptr<CSettingsStorage> section = CreateSection(key);
  if (!section) return false;
  return save ? value.Save(*section) : value.Load(*section);
}

bool CSettingsStorage::Exchange(const wchar_t* key, float& value, bool save) {
  double temp = value;
  const bool ok = ExchangeDouble(key, temp, save);
  // Only a finite number beyond the float range is refused, such as 1e39; infinities and NaN have
  // a float form and pass through.
  if (ok && !save && !(std::isfinite(temp) && std::fabs(temp) > FLT_MAX)) value = static_cast<float>(temp);
  return ok;
}

bool CSettingsStorage::Exchange(const wchar_t* key, long long& value, bool save) {
  // The bytes go as they lie in memory, so the stored form depends on the byte order of the
  // machine.
  return ExchangeBinary(key, &value, sizeof value, save);
}

bool CSettingsStorage::Exchange(const wchar_t* key, unsigned long long& value, bool save) {
  return ExchangeBinary(key, &value, sizeof value, save);
}

bool CSettingsStorage::Exchange(const wchar_t* key, unsigned char& value, bool save) {
  return ExchangeUnsignedAs(*this, key, value, save);
}

bool CSettingsStorage::Exchange(const wchar_t* key, char& value, bool save) {
  // Stored as a number, not as a character: in ASCII, 'A' is saved as 65.
  return ExchangeSignedAs(*this, key, value, save);
}

bool CSettingsStorage::Exchange(const wchar_t* key, unsigned short& value, bool save) {
  return ExchangeUnsignedAs(*this, key, value, save);
}

bool CSettingsStorage::Exchange(const wchar_t* key, short& value, bool save) {
  return ExchangeSignedAs(*this, key, value, save);
}

bool CSettingsStorage::Exchange(const wchar_t* key, unsigned int& value, bool save) {
  return ExchangeUnsignedAs(*this, key, value, save);
}

bool CSettingsStorage::Exchange(const wchar_t* key, int& value, bool save) {
  return ExchangeSignedAs(*this, key, value, save);
}

bool CSettingsStorage::BeginObjectList(const wchar_t* key, int& count, bool save) {
  std::unique_ptr<CSettingsStorage> list = CreateSection(key);
  if (!list || count == -1) return false;
  m_list = std::move(list);
  // The list's storage has to begin before Count is exchanged, since a store may find its section
  // only then.
  if (save) m_list->BeginSave();
  else m_list->BeginLoad();
  unsigned int stored = static_cast<unsigned int>(count);
  const bool ok = m_list->Exchange(L"Count", stored, save);
  if (ok && !save) count = static_cast<int>(stored);
  return ok;
}

bool CSettingsStorage::ExchangeObjectListItem(int index, CSettings& item, bool save) {
  if (!m_list) return false;
  wchar_t key[16];
  std::swprintf(key, sizeof key / sizeof key[0], L"%i", index);
  // Each item gets a section and storage of its own, so an item that holds lists opens them there
  // and does not disturb this m_list.
  std::unique_ptr<CSettingsStorage> section = m_list->CreateSection(key);
  if (!section) return false;
  return save ? item.Save(*section) : item.Load(*section);
}

bool CSettingsStorage::EndObjectList(bool save) {
  if (!m_list) return false;
  if (save) m_list->EndSave();
  else m_list->EndLoad();
  m_list.reset();
  return true;
}

bool CSettingsStorage::BeginValueList(const wchar_t* key, int& count, bool save) {
  std::unique_ptr<CSettingsStorage> list = CreateSection(key);
  if (!list) return false;
  m_list = std::move(list);
  const bool began = save ? m_list->BeginSave() : m_list->BeginLoad();
  unsigned int stored = static_cast<unsigned int>(count);
  if (m_list->Exchange(L"Count", stored, save)) {
    if (!save) count = static_cast<int>(stored);
    return began;
  }
  // Without a count the list is closed again at once, so List() returns null.
  if (save) m_list->EndSave();
  else m_list->EndLoad();
  m_list.reset();
  return false;
}

bool CSettingsStorage::GetListItemKey(int index, int, const wchar_t*& key) {
  std::swprintf(m_listItemKey, sizeof m_listItemKey / sizeof m_listItemKey[0], L"Item.%i", index);
  // The key points into this storage's own buffer and is overwritten by the next call, so use it
  // before asking for another.
  key = m_listItemKey;
  return true;
}

bool CSettingsStorage::EndValueList(bool save) {
  if (!m_list) return false;
  const bool ok = save ? m_list->EndSave() : m_list->EndLoad();
  m_list.reset();
  return ok;
}
