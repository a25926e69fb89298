#pragma once
// Settings kept in an XML file: one child element per key under the
// document's first element, the value in its attribute "value".
#include <memory>
#include <string>

#include "Settings.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

class CSettingsStorageTinyXml : public CSettingsStorage {
 public:
  CSettingsStorageTinyXml();
  ~CSettingsStorageTinyXml() override;

  // Each argument that is not null replaces the stored one. The section
  // name names the root element of a document the storage creates.
  void SetFile(const wchar_t* filePath, const wchar_t* sectionName);

  std::unique_ptr<CSettingsStorage> CreateSection(const wchar_t* key) override;
  bool ContinueOnError() override;
  bool BeginSave() override;
  bool EndSave() override;
  bool BeginLoad() override;
  bool EndLoad() override;

  bool ExchangeBinary(const wchar_t* key, void* data, std::size_t size, bool save) override;
  bool ExchangeString(const wchar_t* key, wchar_t* buffer, std::size_t& length, bool save) override;
  bool ExchangeDouble(const wchar_t* key, double& value, bool save) override;
  bool ExchangeBool(const wchar_t* key, bool& value, bool save) override;
  bool ExchangeUnsigned(const wchar_t* key, unsigned long& value, bool save) override;
  bool ExchangeSigned(const wchar_t* key, long& value, bool save) override;

  // What LoadDocument found. A file that could not be read is never written
  // by this storage; a damaged one is kept under a dated name beside it
  // ("...damaged") before the first save writes over it.
  enum class EFileState { Missing, Read, Unreadable, Damaged };
  EFileState FileState() const;
  // The system's or the parser's reason for Unreadable and Damaged.
  const std::string& FileProblem() const;

  // Reads the file; a missing, empty, unreadable or broken file starts a new
  // document whose root element is named by the section name.
  bool LoadDocument();
  // Replaces the file atomically with the printed document.
  bool SaveDocument();

  // The document as SaveDocument writes it.
  std::string PrintDocument() const;

  // The element name a key is stored under: the key itself when it is a
  // valid XML name, else with the offending characters as _xHHHH_.
  static std::string ElementName(const wchar_t* key);

 private:
  struct Document;
  CSettingsStorageTinyXml(std::shared_ptr<Document> document, tinyxml2::XMLElement* parent, const wchar_t* name);

  bool FindSection();
  // False when the file must not be written over now.
  bool MayWriteFile();
  tinyxml2::XMLElement* KeyElement(const wchar_t* key);
  bool SetValue(const wchar_t* key, const std::wstring& text);
  bool GetValue(const wchar_t* key, std::wstring& text);

  std::shared_ptr<Document> m_document;
  tinyxml2::XMLElement* m_section = nullptr;
  // A section finds or creates its element under its parent's element.
  tinyxml2::XMLElement* m_parent = nullptr;
  std::wstring m_sectionName;
  std::wstring m_createdName;
  std::wstring m_filePath;
  bool m_ownsDocument = true;
};
