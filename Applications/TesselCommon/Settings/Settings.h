#pragma once
// A settings object exchanges its keys, in a fixed order, with a typed
// key/value store: once for loading, once for saving.
#include <cstddef>
#include <memory>
#include <string>

class CSettingsStorage;

class CSettings {
 public:
  virtual ~CSettings() = default;

  virtual void OnBeforeSave(bool began);
  virtual void OnAfterSave(bool succeeded);
  virtual void OnBeforeLoad(bool began);
  virtual void OnAfterLoad(bool succeeded);

  // Walks every key of the settings class; with defaultsOnly it only sets
  // the defaults and needs no storage.
  virtual bool Exchange(bool continueOnError, CSettingsStorage* storage, bool save, bool defaultsOnly) = 0;

  virtual bool Load(CSettingsStorage& storage);
  virtual bool Save(CSettingsStorage& storage);
};

// Abstract typed key/value store with nested sections and lists. Concrete
// stores implement the primitives; the typed front ends map every member
// type onto them.
class CSettingsStorage {
 public:
  CSettingsStorage() = default;
  virtual ~CSettingsStorage();
  CSettingsStorage(const CSettingsStorage&) = delete;
  CSettingsStorage& operator=(const CSettingsStorage&) = delete;

  // A store for the nested section of that key; null when it cannot be made.
  virtual std::unique_ptr<CSettingsStorage> CreateSection(const wchar_t* key) = 0;
  virtual bool ContinueOnError() = 0;

  virtual bool BeginSave();
  virtual bool EndSave();
  virtual bool BeginLoad();
  virtual bool EndLoad();

  // Typed front ends. On loading a member changes only when its key was
  // read and the value fits the member's type.
  virtual bool Exchange(const wchar_t* key, std::wstring& value, bool save);
  virtual bool Exchange(const wchar_t* key, std::string& value, bool save);
  virtual bool Exchange(const wchar_t* key, CSettings& value, bool save);
  virtual bool Exchange(const wchar_t* key, float& value, bool save);
  virtual bool Exchange(const wchar_t* key, long long& value, bool save);
  virtual bool Exchange(const wchar_t* key, unsigned long long& value, bool save);
  virtual bool Exchange(const wchar_t* key, unsigned char& value, bool save);
  virtual bool Exchange(const wchar_t* key, char& value, bool save);
  virtual bool Exchange(const wchar_t* key, unsigned short& value, bool save);
  virtual bool Exchange(const wchar_t* key, short& value, bool save);
  virtual bool Exchange(const wchar_t* key, unsigned int& value, bool save);
  virtual bool Exchange(const wchar_t* key, int& value, bool save);

  // Primitives. ExchangeString: on loading, length is the buffer's size in
  // characters; when the text does not fit, length receives the size needed
  // (terminator included) and the result is false; 0 means no value.
  virtual bool ExchangeBinary(const wchar_t* key, void* data, std::size_t size, bool save) = 0;
  virtual bool ExchangeString(const wchar_t* key, wchar_t* buffer, std::size_t& length, bool save) = 0;
  virtual bool ExchangeDouble(const wchar_t* key, double& value, bool save) = 0;
  virtual bool ExchangeBool(const wchar_t* key, bool& value, bool save) = 0;
  virtual bool ExchangeUnsigned(const wchar_t* key, unsigned long& value, bool save) = 0;
  virtual bool ExchangeSigned(const wchar_t* key, long& value, bool save) = 0;

  // Lists: a section of the list's key with its "Count"; object-list items
  // live in sections "0", "1", ..., value-list items under "Item.0", ...
  virtual bool BeginObjectList(const wchar_t* key, int& count, bool save);
  virtual bool ExchangeObjectListItem(int index, CSettings& item, bool save);
  virtual bool EndObjectList(bool save);
  virtual bool BeginValueList(const wchar_t* key, int& count, bool save);
  virtual bool GetListItemKey(int index, int ignored, const wchar_t*& key);
  virtual bool EndValueList(bool save);

  // The storage of the list that is open; null when none.
  CSettingsStorage* List() const { return m_list.get(); }

 protected:
  std::unique_ptr<CSettingsStorage> m_list;
  wchar_t m_listItemKey[32] = {};
};
