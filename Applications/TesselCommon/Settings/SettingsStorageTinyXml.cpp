/*
 * Keeps settings as a tree of XML elements, one per key with its text in an attribute, and one per
 * section holding further keys. The root storage and all sections made from it share one Document,
 * and each works on its own element m_section, which BeginLoad or BeginSave must set before keys
 * can be exchanged. The root reads the file at that point, also for a save, so elements the
 * program does not know stay in the tree. Only the root's EndSave writes, and the state found on
 * reading decides whether the file may be replaced.
 */
#include "SettingsStorageTinyXml.h"

#include <tinyxml2.h>

#include <wchar.h>
#include <cerrno>
#include <cstdio>

#include <cwchar>
#include <locale>
#include <sstream>

#include "AtomicFile.h"
#include "Platform/DamagedFile.h"
#include "Platform/Process.h"
#include "StringUtils.h"
#include "Tracer.h"

// Shared by the root storage and its sections. The xml member owns the elements that their
// m_section and m_parent point to, so clearing it makes those pointers invalid.
struct CSettingsStorageTinyXml::Document {
  tinyxml2::XMLDocument xml;
  // The file last loaded began with a UTF-8 byte-order mark.
  bool hasBom = false;
  // Set by LoadDocument and checked by MayWriteFile before the file is replaced.
  EFileState state = EFileState::Missing;
  // The reason for a damaged or unreadable file. It stays after MayWriteFile has set the state
  // back to Read, until the next LoadDocument.
  std::string problem;
};

namespace {

constexpr const char* kValue = "value";

// These are ranges of the XML name rules without the colon, which ElementName therefore escapes.
bool IsNameStart(wchar_t c) {
  const auto u = static_cast<unsigned long>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || (u >= 0xC0 && u <= 0xD6) ||
         (u >= 0xD8 && u <= 0xF6) || (u >= 0xF8 && u <= 0x2FF) || (u >= 0x370 && u <= 0x37D) ||
         (u >= 0x37F && u <= 0x1FFF) || (u >= 0x200C && u <= 0x200D) || (u >= 0x2070 && u <= 0x218F) ||
         (u >= 0x2C00 && u <= 0x2FEF) || (u >= 0x3001 && u <= 0xD7FF) || (u >= 0xF900 && u <= 0xFDCF) ||
         (u >= 0xFDF0 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0xEFFFF);
}

bool IsNameChar(wchar_t c) {
  const auto u = static_cast<unsigned long>(c);
  return IsNameStart(c) || u == '-' || u == '.' || (u >= '0' && u <= '9') || u == 0xB7 || (u >= 0x300 && u <= 0x36F) ||
         (u >= 0x203F && u <= 0x2040);
}

// The five XML special characters as entities, control characters as
// character references, so that every value reads back as it was written.
void AppendEscaped(std::string& out, const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // The cast matters where char is signed: UTF-8 bytes above 127 would be negative there and
        // be taken for control characters. A line feed becomes &#x0A;, so PrintDocument finds no
        // raw line end in it to change.
        if (static_cast<unsigned char>(c) < 32) {
          char ref[8];
          std::snprintf(ref, sizeof ref, "&#x%02X;", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += ref;
        } else {
          out += c;
        }
    }
  }
}

void Indent(std::string& out, int depth) {
  for (int i = 0; i < depth; ++i) out += "    ";
}

// Printed form of the classic TinyXML: attributes in double quotes, an empty
// element as "<name ... />", an element holding only text on one line,
// other children one per line, four spaces per level. Lines end in "\n"
// here; the caller turns them into CR LF.
void PrintNode(std::string& out, const tinyxml2::XMLNode* node, int depth) {
  if (const auto* element = node->ToElement()) {
    Indent(out, depth);
    out += '<';
    out += element->Name();
    for (const auto* a = element->FirstAttribute(); a; a = a->Next()) {
      out += ' ';
      out += a->Name();
      out += "=\"";
      AppendEscaped(out, a->Value());
      out += '"';
    }
    const tinyxml2::XMLNode* first = element->FirstChild();
    if (first == nullptr) {
      out += " />";
    } else if (first == element->LastChild() && first->ToText()) {
      out += '>';
      PrintNode(out, first, depth + 1);
      out += "</";
      out += element->Name();
      out += '>';
    } else {
      out += '>';
      for (const auto* child = first; child; child = child->NextSibling()) {
        if (!child->ToText()) out += '\n';
        PrintNode(out, child, depth + 1);
      }
      out += '\n';
      Indent(out, depth);
      out += "</";
      out += element->Name();
      out += '>';
    }
  } else if (const auto* text = node->ToText()) {
    if (text->CData()) {
      out += "<![CDATA[";
      // CDATA, like the comments and declarations below, is written without escaping, since
      // entities are not decoded inside it.
      out += text->Value();
      out += "]]>";
    } else {
      AppendEscaped(out, text->Value());
    }
  } else if (const auto* comment = node->ToComment()) {
    Indent(out, depth);
    out += "<!--";
    out += comment->Value();
    out += "-->";
  } else if (const auto* declaration = node->ToDeclaration()) {
    Indent(out, depth);
    out += "<?";
    out += declaration->Value();
    out += "?>";
  } else if (const auto* unknown = node->ToUnknown()) {
    Indent(out, depth);
    out += "<!";
    out += unknown->Value();
    out += '>';
  }
}

template <class T>
bool FormatValue(const T& value, std::wstring& text) {
  std::wostringstream stream;
  // The classic locale keeps the decimal point and leaves out digit grouping, so a file reads the
  // same under any user locale.
  stream.imbue(std::locale::classic());
  // More than the 17 significant digits that bring an IEEE double back exactly; integers and bool
  // ignore it.
  stream.precision(24);
  stream << value;
  if (stream.fail()) return false;
  text = stream.str();
  return true;
}

// A text that is not a number of the type leaves the value as it was; a
// text that starts with one yields it.
template <class T>
void ParseValue(const std::wstring& text, T& value) {
  std::wistringstream stream(text);
  stream.imbue(std::locale::classic());
  // Extraction overwrites its target even when it fails, so it works on a separate variable. An
  // overflowing number fails as well, and so does any number but 0 and 1 for a bool.
  T parsed{};
  stream >> parsed;
  if (!stream.fail()) value = parsed;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

}  // namespace

CSettingsStorageTinyXml::CSettingsStorageTinyXml() : m_document(std::make_shared<Document>()) {}

// A section only notes its parent element and name here; FindSection looks up or creates the
// element when the section begins.
CSettingsStorageTinyXml::CSettingsStorageTinyXml(std::shared_ptr<Document> document, tinyxml2::XMLElement* parent,
                                                 const wchar_t* name)
    : m_document(std::move(document)),
      m_parent(parent),
      m_sectionName(name),
      m_createdName(name),
      m_ownsDocument(false) {}

CSettingsStorageTinyXml::~CSettingsStorageTinyXml() = default;

void CSettingsStorageTinyXml::SetFile(const wchar_t* filePath, const wchar_t* sectionName) {
  // A null argument keeps the current setting, so path and section name can be set separately.
  if (filePath) m_filePath = filePath;
  if (sectionName) m_sectionName = sectionName;
}

std::string CSettingsStorageTinyXml::ElementName(const wchar_t* key) {
  std::wstring name;
  if (key == nullptr || *key == L'\0') return {};
  for (const wchar_t* p = key; *p; ++p) {
    // A digit may stand inside a name but not begin one: list section "0" becomes _x0030_, while
    // "Item.0" stays as it is.
    const bool valid = p == key ? IsNameStart(*p) : IsNameChar(*p);
    // "_x" would read as the start of an escape.
    const bool escapeLike = *p == L'_' && p[1] == L'x';
    // The key _x0041 becomes _x005F_x0041, so it cannot be confused with the escaped form of
    // another character.
    if (valid && !escapeLike) {
      name += *p;
    } else {
      wchar_t escaped[16];
      std::swprintf(escaped, sizeof escaped / sizeof escaped[0], L"_x%04lX_", static_cast<unsigned long>(*p));
      name += escaped;
    }
  }
  return WideToUtf8(name);
}

std::unique_ptr<CSettingsStorage> CSettingsStorageTinyXml::CreateSection(const wchar_t* key) {
  if (key == nullptr || *key == L'\0') return nullptr;
  // Passes on this storage's current element. If this storage has not begun, that is null and the
  // new section cannot begin either.
  return std::unique_ptr<CSettingsStorage>(new CSettingsStorageTinyXml(m_document, m_section, key));
}

bool CSettingsStorageTinyXml::ContinueOnError() { return true; }

bool CSettingsStorageTinyXml::FindSection() {
  // An element once found is kept, so the root reads its file once, and a save after a load works
  // on the tree already in memory.
  if (m_section) return true;
  if (m_ownsDocument) return LoadDocument();
  if (m_parent == nullptr) return false;
  const std::string name = ElementName(m_createdName.c_str());
  m_section = m_parent->FirstChildElement(name.c_str());
  // A missing section is created on loading too, so beginning it succeeds and its keys simply have
  // no values.
  if (m_section == nullptr) {
    m_section = m_document->xml.NewElement(name.c_str());
    m_parent->InsertEndChild(m_section);
  }
  return m_section != nullptr;
}

bool CSettingsStorageTinyXml::BeginSave() { return FindSection(); }
bool CSettingsStorageTinyXml::BeginLoad() { return FindSection(); }
bool CSettingsStorageTinyXml::EndLoad() { return true; }
bool CSettingsStorageTinyXml::EndSave() {
  // Sections only change the shared tree; the root writes it as a whole.
  if (!m_ownsDocument) return true;
  // A save that could not begin leaves the file as it is.
  return m_section != nullptr && MayWriteFile() && SaveDocument();
}

CSettingsStorageTinyXml::EFileState CSettingsStorageTinyXml::FileState() const { return m_document->state; }

const std::string& CSettingsStorageTinyXml::FileProblem() const { return m_document->problem; }

// Decides whether the file on disk may be replaced, and puts a damaged one aside first. It has to
// run before SaveDocument, which overwrites that file.
bool CSettingsStorageTinyXml::MayWriteFile() {
  Tracer& log = Tracer::Instance();
  const std::filesystem::path path = WideToPath(m_filePath);
  if (m_document->state == EFileState::Unreadable) {
    // Its settings may be whole: the defaults of this run must not replace them.
    log.Log(Tracer::LEVEL_WARNING, "Settings file \"%s\" is not written: it could not be read (%s)", path.c_str(),
            m_document->problem.c_str());
    return false;
  }
  if (m_document->state == EFileState::Damaged) {
    std::filesystem::path keptAs;
    const int error = Platform::KeepDamagedFile(path, keptAs);
    // ENOENT means the damaged file has gone in the meantime; there is nothing left to keep, so
    // writing goes ahead.
    if (error != 0 && error != ENOENT) {
      log.Log(Tracer::LEVEL_ERROR, "Settings file \"%s\" is damaged and cannot be kept (%s): it is not written",
              path.c_str(), Platform::ErrnoText(error).c_str());
      return false;
    }
    if (error == 0)
      log.Log(Tracer::LEVEL_WARNING, "Settings file \"%s\" was damaged (%s); it is kept as \"%s\"", path.c_str(),
              m_document->problem.c_str(), keptAs.c_str());
    // With the state back to Read, the next save does not put aside the file that this one is
    // about to write.
    m_document->state = EFileState::Read;
  }
  return true;
}

// Reads the file into the shared tree and sets m_section to its root element. Unless the file
// parses, it starts a new root, so loading goes on with no stored values while the state records
// why.
bool CSettingsStorageTinyXml::LoadDocument() {
  tinyxml2::XMLDocument& xml = m_document->xml;
  const std::filesystem::path path = WideToPath(m_filePath);
  std::string bytes;
  const int error = Platform::ReadWholeFile(path, bytes);
  m_document->problem.clear();
  if (error == 0) {
    if (xml.Parse(bytes.data(), bytes.size()) == tinyxml2::XML_SUCCESS) {
      m_document->state = EFileState::Read;
      m_document->hasBom = xml.HasBOM();
      // The root is taken whatever its name; m_sectionName only names a root created below.
      m_section = xml.FirstChildElement();
      return m_section != nullptr;
    }
    // A file without any element holds nothing that could be lost.
    if (xml.ErrorID() == tinyxml2::XML_ERROR_EMPTY_DOCUMENT) {
      m_document->state = EFileState::Missing;
    } else {
      m_document->state = EFileState::Damaged;
      // Copied now, because xml.Clear() below resets the parser's error text.
      m_document->problem = xml.ErrorStr() ? xml.ErrorStr() : "not XML";
    }
  } else if (error == ENOENT) {
    m_document->state = EFileState::Missing;
  } else {
    m_document->state = EFileState::Unreadable;
    m_document->problem = Platform::ErrnoText(error);
  }
  // Missing, empty or broken: start over with a root of our own. Whatever
  // the parser kept of a broken file goes too: beside it the new root would
  // be a second one, and the next load would read the old root instead of
  // the values saved now.
  xml.Clear();
  m_document->hasBom = false;
  const std::string name = ElementName(m_sectionName.c_str());
  if (name.empty()) return false;
  m_section = xml.NewElement(name.c_str());
  xml.InsertEndChild(m_section);
  return m_section != nullptr;
}

std::string CSettingsStorageTinyXml::PrintDocument() const {
  std::string printed;
  for (const auto* node = m_document->xml.FirstChild(); node; node = node->NextSibling()) {
    PrintNode(printed, node, 0);
    printed += '\n';
  }
  std::string out = m_document->hasBom ? "\xEF\xBB\xBF" : "";
  // Leaves room for the byte-order mark and one CR for every 16 characters, an estimate that saves
  // most regrowth.
  out.reserve(printed.size() + printed.size() / 16 + 3);
  for (char c : printed) {
    // Done over the finished text, so line ends inside comments and CDATA get their CR as well.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A failure is logged here with its reason; callers see only false.
bool CSettingsStorageTinyXml::SaveDocument() {
  std::string error;
  if (Settings::WriteFileAtomically(WideToPath(m_filePath), PrintDocument(), &error)) return true;
  Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Could not save settings: %s", error.c_str());
  return false;
}

tinyxml2::XMLElement* CSettingsStorageTinyXml::KeyElement(const wchar_t* key) {
  if (m_section == nullptr) return nullptr;
  const std::string name = ElementName(key);
  if (name.empty()) return nullptr;
  // If the file holds several elements of the same name, the first one is used for both reading
  // and writing.
  tinyxml2::XMLElement* element = m_section->FirstChildElement(name.c_str());
  if (element == nullptr) {
    // Also on loading: a key missing from the file then follows the known
    // ones in exchange order when the document is saved.
    element = m_document->xml.NewElement(name.c_str());
    m_section->InsertEndChild(element);
  }
  return element;
}

bool CSettingsStorageTinyXml::SetValue(const wchar_t* key, const std::wstring& text) {
  tinyxml2::XMLElement* element = KeyElement(key);
  if (element == nullptr) return false;
  // Replaces only this attribute; other attributes and children of the element stay.
  element->SetAttribute(kValue, WideToUtf8(text).c_str());
  return !m_document->xml.Error();
}

bool CSettingsStorageTinyXml::GetValue(const wchar_t* key, std::wstring& text) {
  tinyxml2::XMLElement* element = KeyElement(key);
  if (element == nullptr) return false;
  const char* value = element->Attribute(kValue);
  // An element that KeyElement has just created has no such attribute, so a missing key is still
  // reported as missing.
  if (value == nullptr) return false;
  text = Utf8ToWide(value);
  return true;
}

// Stores each byte as two hex digits in memory order: the bytes 1 and 255 become 01FF, and reading
// computes 0 * 16 + 1 and 15 * 16 + 15. On loading, false means only that the key has no value;
// text that does not fit leaves the data unchanged and returns true.
bool CSettingsStorageTinyXml::ExchangeBinary(const wchar_t* key, void* data, std::size_t size, bool save) {
  auto* bytes = static_cast<unsigned char*>(data);
  if (save) {
    std::wstring text;
    for (std::size_t i = 0; i < size; ++i) {
      wchar_t pair[3];
      std::swprintf(pair, 3, L"%02X", static_cast<unsigned>(bytes[i]));
      text += pair;
    }
    return SetValue(key, text);
  }
  std::wstring text;
  if (!GetValue(key, text)) return false;
  if (text.size() != 2 * size) return true;
  // Decoded into a separate buffer first, so a bad digit halfway through does not leave the
  // caller's data partly overwritten.
  std::basic_string<unsigned char> parsed(size, 0);
  for (std::size_t i = 0; i < size; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return true;
    parsed[i] = static_cast<unsigned char>(high * 16 + low);
  }
  std::copy(parsed.begin(), parsed.end(), bytes);
  return true;
}

bool CSettingsStorageTinyXml::ExchangeString(const wchar_t* key, wchar_t* buffer, std::size_t& length, bool save) {
  // On saving, length is only an upper limit; the text ends at the first null character before it.
  if (save) return SetValue(key, std::wstring(buffer, ::wcsnlen(buffer, length)));
  std::wstring text;
  if (!GetValue(key, text)) {
    // Zero tells the caller that there is no value, as opposed to a buffer that is too small.
    length = 0;
    return false;
  }
  // The terminator needs a place too: five characters do not fit a length of 5, so length becomes
  // 6 and the caller can try again with that size.
  if (text.size() + 1 > length) {
    length = text.size() + 1;
    return false;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  return true;
}

// On loading, true means the key had a value, not that it was a number: text that does not parse
// leaves value as the caller set it.
bool CSettingsStorageTinyXml::ExchangeDouble(const wchar_t* key, double& value, bool save) {
  std::wstring text;
  if (save) return FormatValue(value, text) && SetValue(key, text);
  if (!GetValue(key, text)) return false;
  ParseValue(text, value);
  return true;
}

// Written as 1 or 0. On loading, the words true and false do not parse and leave the value
// unchanged.
bool CSettingsStorageTinyXml::ExchangeBool(const wchar_t* key, bool& value, bool save) {
  std::wstring text;
  if (save) return FormatValue(value, text) && SetValue(key, text);
  if (!GetValue(key, text)) return false;
  ParseValue(text, value);
  return true;
}

// The narrower unsigned types also arrive here, widened by ExchangeUnsignedAs, which checks their
// range after reading.
bool CSettingsStorageTinyXml::ExchangeUnsigned(const wchar_t* key, unsigned long& value, bool save) {
  std::wstring text;
  if (save) return FormatValue(value, text) && SetValue(key, text);
  if (!GetValue(key, text)) return false;
  ParseValue(text, value);
  return true;
}

// Also serves char, short and int through ExchangeSignedAs. A number too large for long fails to
// parse and keeps the caller's value.
bool CSettingsStorageTinyXml::ExchangeSigned(const wchar_t* key, long& value, bool save) {
  std::wstring text;
  if (save) return FormatValue(value, text) && SetValue(key, text);
  if (!GetValue(key, text)) return false;
  ParseValue(text, value);
  return true;
}
