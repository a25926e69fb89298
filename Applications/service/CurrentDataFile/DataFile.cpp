/*
 * Keeps a text of sections and key=value lines in memory and turns it back into bytes. Load reads
 * line by line and feeds CreateSection and SetValue, collecting comment lines until the section or
 * key they precede; Text walks the same vectors and Save passes its result to ReplaceFileThrough.
 * Setters and getters go through FindKey and FindSection, which ignore the case of ASCII letters,
 * and the typed getters parse the stored string on each call. CreateFlags decides whether SetValue
 * may add what is missing. No member takes a lock, so an object shared between threads needs
 * locking outside.
 */
#include "DataFile.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "Platform/ClassicNumbers.h"
#include "SafeFile.h"
#include "StringUtils.h"

const char* const CDataFile::CommentIndicators = ";#";
const char* const CDataFile::EqualIndicators = "=:";
const char* const CDataFile::WhiteSpace = " \t\n\r";

namespace {

// strchr also matches the terminating zero, so a zero character in the text is ruled out first.
bool IsOneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

std::string FormatV(const char* format, va_list args) {
  return FormatNarrowV(std::numeric_limits<std::size_t>::max(), format, args);
}

// Skips leading blanks and one '+', as the C library's number scanners do.
const char* SkipToNumber(const std::string& text, bool allowPlus) {
  const char* p = text.c_str();
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (allowPlus && *p == '+') ++p;
  return p;
}

// Lookups compare many names with long common prefixes: lengths first.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CDataFile::CompareNoCase(a, b) == 0;
}

}  // namespace

// The nameless section comes first, so values set without a section have a place and Text writes
// them at the start.
CDataFile::CDataFile() : CreateFlags(AUTOCREATE_SECTIONS | AUTOCREATE_KEYS) { m_Sections.emplace_back(); }

CDataFile::CDataFile(const std::string& fileName) : CDataFile() {
  // The delegated constructor has already made the nameless section. The outcome of Load is not
  // passed on, so a file that cannot be opened leaves a named object without values.
  m_szFileName = fileName;
  Load(fileName);
}

void CDataFile::Clear() {
  m_szFileName.clear();
  // With the nameless section gone too, the next SetValue without a section needs
  // AUTOCREATE_SECTIONS to bring it back.
  m_Sections.clear();
}

void CDataFile::SetFileName(const std::string& fileName) {
  if (!m_szFileName.empty() && CompareNoCase(fileName, m_szFileName) != 0)
    Report(E_WARN, "[CDataFile::SetFileName] The filename has changed from <%s> to <%s>.", m_szFileName.c_str(),
           fileName.c_str());
  m_szFileName = fileName;
}

bool CDataFile::Load(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    Report(E_INFO, "[CDataFile::Load] Unable to open file. Does it exist?");
    return false;
  }
  const unsigned savedFlags = CreateFlags;
  // Loading must be able to add whatever the file holds, so both flags are on here whatever the
  // caller chose, and the old ones are put back after the loop.
  CreateFlags = AUTOCREATE_SECTIONS | AUTOCREATE_KEYS;

  std::string sectionName;
  std::string comment;
  std::string line;
  while (std::getline(in, line)) {
    Trim(line);  // also drops the CR of a CR LF line end
    if (line.empty()) continue;
    if (IsOneOf(line[0], CommentIndicators)) {
      comment += "\n";
      comment += line;
    } else if (line[0] == '[') {
      line.erase(0, 1);
      // The last bracket closes the name, so "[a]b]" gives "a]b"; without one the rest of the line
      // is the name.
      const std::size_t close = line.rfind(']');
      if (close != std::string::npos) line.erase(close, 1);
      // A repeated heading creates nothing: its comment is dropped and the values after it join
      // the first section, whose spelling sectionName takes over.
      CreateSection(line, comment);
      if (const st_section* section = FindSection(line)) sectionName = section->szName;
      comment.clear();
    } else {
      // Only the whole line was trimmed, so "a = 5" gives the key "a" and the value " 5"; the
      // number getters skip that blank. A line without an equals character leaves line empty and
      // is skipped, and the pending comment stays.
      std::string key = SplitKey(line);
      if (!key.empty() && !line.empty()) {
        SetValue(key, line, comment, sectionName);
        comment.clear();
      }
    }
  }
  CreateFlags = savedFlags;
  // getline also fails at the plain end of the file; only bad means a read error. Values read
  // before it stay in the object.
  if (in.bad()) {
    Report(E_ERROR, "[CDataFile::Load] Unable to read file <%s>.", fileName.c_str());
    return false;
  }
  return true;
}

// Sections and keys come out in stored order, with a blank line before each named section. With
// a=1 in the nameless section and b=2 in section S, the result is a=1, a blank line, [S], b=2.
std::string CDataFile::Text() const {
  std::ostringstream out;
  for (const st_section& section : m_Sections) {
    bool wroteComment = false;
    if (!section.szComment.empty()) {
      WriteLine(out, "\n%s", FormatComment(section.szComment).c_str());
      wroteComment = true;
    }
    if (!section.szName.empty()) WriteLine(out, "%s[%s]", wroteComment ? "" : "\n", section.szName.c_str());
    for (const st_key& key : section.Keys) {
      // A key with an empty value is left out, so setting a value to empty drops it from the file.
      if (key.szKey.empty() || key.szValue.empty()) continue;
      std::string comment;
      if (!key.szComment.empty()) comment.append(1, '\n').append(FormatComment(key.szComment)).append(1, '\n');
      WriteLine(out, "%s%s%c%s", comment.c_str(), key.szKey.c_str(), EqualIndicators[0], key.szValue.c_str());
    }
  }
  // Every line feed, also those inside comments, ends a line on disk.
  const std::string text = out.str();
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

bool CDataFile::Save() {
  // A fresh object still holds the nameless section, so this stops only one whose sections are all
  // gone.
  if (KeyCount() == 0 && SectionCount() == 0) {
    Report(E_INFO, "[CDataFile::Save] Nothing to save.");
    return false;
  }
  if (m_szFileName.empty()) {
    Report(E_ERROR, "[CDataFile::Save] No filename has been set.");
    return false;
  }
  std::string error;
  if (!ReplaceFileThrough(m_szFileName, m_szFileName + ".tmp", Text(), true, error)) {
    Report(E_ERROR, "[CDataFile::Save] Unable to save file.");
    Report(E_ERROR, "[CDataFile::Save] %s", error.c_str());
    return false;
  }
  return true;
}

bool CDataFile::SetValue(const std::string& key, const std::string& value, const std::string& comment,
                         const std::string& section) {
  // found is looked up before a section may be added, which can move the sections in memory. It
  // stays usable because a key that was found means its section exists, so nothing is added then.
  st_key* found = FindKey(key, section);
  st_section* sect = FindSection(section);
  if (sect == nullptr) {
    if ((CreateFlags & AUTOCREATE_SECTIONS) == 0) return false;
    if (!CreateSection(section, "")) return false;
    sect = FindSection(section);
    if (sect == nullptr) return false;
  }
  if (found == nullptr) {
    // An empty value never creates a key, though it may replace the value of an existing one. A
    // section created just above stays even when this returns false.
    if (value.empty() || (CreateFlags & AUTOCREATE_KEYS) == 0) return false;
    sect->Keys.push_back(st_key{key, value, comment});
    return true;
  }
  found->szValue = value;
  found->szComment = comment;
  return true;
}

bool CDataFile::AddValue(const std::string& key, const std::string& value, const std::string& comment,
                         const std::string& section) {
  // Only key creation is forced; a missing section still needs AUTOCREATE_SECTIONS.
  const unsigned saved = CreateFlags;
  CreateFlags |= AUTOCREATE_KEYS;
  const bool ok = SetValue(key, value, comment, section);
  CreateFlags = saved;
  return ok;
}

bool CDataFile::SetFloat(const std::string& key, float value, const std::string& comment, const std::string& section) {
  return SetValue(key, Platform::FormatFixedClassic(value, 6), comment, section);
}

bool CDataFile::SetInt(const std::string& key, int value, const std::string& comment, const std::string& section) {
  return SetValue(key, std::to_string(value), comment, section);
}

bool CDataFile::SetBool(const std::string& key, bool value, const std::string& comment, const std::string& section) {
  return SetValue(key, value ? "True" : "False", comment, section);
}

std::string CDataFile::GetValue(const std::string& key, const std::string& section) {
  const st_key* found = FindKey(key, section);
  return found != nullptr ? found->szValue : std::string();
}

std::string CDataFile::GetString(const std::string& key, const std::string& section) { return GetValue(key, section); }

float CDataFile::GetFloat(const std::string& key, const std::string& section) {
  const std::string value = GetValue(key, section);
  float result = std::numeric_limits<float>::min();
  if (value.empty()) return result;
  // Parsing stops at the first character that does not fit, so "1.5 mm" gives 1.5.
  const char* p = SkipToNumber(value, true);
  std::from_chars(p, value.c_str() + value.size(), result);  // leaves result alone on failure
  return result;
}

int CDataFile::GetInt(const std::string& key, const std::string& section) {
  const std::string value = GetValue(key, section);
  if (value.empty()) return INT_MIN;
  const char* p = SkipToNumber(value, true);
  long long number = 0;
  const auto r = std::from_chars(p, value.c_str() + value.size(), number);
  // Text beyond long long is clamped by its sign, since number is not set then; "3000000000" fits
  // long long and is clamped to INT_MAX below.
  if (r.ec == std::errc::result_out_of_range) return *p == '-' ? INT_MIN : INT_MAX;
  if (r.ec != std::errc()) return 0;
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

std::uint64_t CDataFile::GetUInt64(const std::string& key, const std::string& section) {
  const std::string value = GetValue(key, section);
  if (value.empty()) return 0;
  const char* p = SkipToNumber(value, true);
  std::uint64_t number = 0;
  // An unsigned target accepts no minus, so "-5" gives 0, as does a number beyond 64 bits.
  const auto r = std::from_chars(p, value.c_str() + value.size(), number);
  return r.ec == std::errc() ? number : 0;
}

bool CDataFile::GetBool(const std::string& key, const std::string& section) {
  const std::string value = GetValue(key, section);
  if (!value.empty() && value[0] == '1') return true;
  return CompareNoCase(value, "true") == 0 || CompareNoCase(value, "yes") == 0;
}

bool CDataFile::SetKeyComment(const std::string& key, const std::string& comment, const std::string& section) {
  st_key* found = FindKey(key, section);
  if (found == nullptr) return false;
  found->szComment = comment;
  return true;
}

bool CDataFile::SetSectionComment(const std::string& section, const std::string& comment) {
  st_section* found = FindSection(section);
  if (found == nullptr) return false;
  found->szComment = comment;
  return true;
}

bool CDataFile::RemoveKey(const std::string& key, const std::string& section) {
  st_section* sect = FindSection(section);
  if (sect == nullptr) return false;
  for (auto it = sect->Keys.begin(); it != sect->Keys.end(); ++it) {
    if (EqualNoCase(it->szKey, key)) {
      sect->Keys.erase(it);
      return true;
    }
  }
  return false;
}

bool CDataFile::RemoveSection(const std::string& section) {
  for (auto it = m_Sections.begin(); it != m_Sections.end(); ++it) {
    if (EqualNoCase(it->szName, section)) {
      m_Sections.erase(it);
      return true;
    }
  }
  return false;
}

bool CDataFile::CreateSection(const std::string& section, const std::string& comment) {
  if (FindSection(section) != nullptr) {
    Report(E_INFO, "[CDataFile::CreateSection] Section <%s> allready exists. Aborting.", section.c_str());
    return false;
  }
  m_Sections.push_back(st_section{section, comment, {}});
  return true;
}

bool CDataFile::CreateSection(const std::string& section, const std::string& comment, const std::vector<st_key>& keys) {
  if (!CreateSection(section, comment)) return false;
  st_section* sect = FindSection(section);
  if (sect == nullptr) return false;
  // Keys are appended without a check for duplicates; FindKey then returns the first.
  for (const st_key& key : keys) sect->Keys.push_back(st_key{key.szKey, key.szValue, key.szComment});
  return true;
}

st_section* CDataFile::FindSection(const std::string& section) {
  for (st_section& s : m_Sections)
    if (EqualNoCase(s.szName, section)) return &s;
  return nullptr;
}

st_key* CDataFile::FindKey(const std::string& key, const std::string& section) {
  st_section* sect = FindSection(section);
  if (sect == nullptr) return nullptr;
  for (st_key& k : sect->Keys)
    if (EqualNoCase(k.szKey, key)) return &k;
  return nullptr;
}

int CDataFile::SectionCount() const { return static_cast<int>(m_Sections.size()); }

int CDataFile::KeyCount() const {
  std::size_t count = 0;
  for (const st_section& s : m_Sections) count += s.Keys.size();
  return static_cast<int>(count);
}

int CDataFile::CompareNoCase(const std::string& a, const std::string& b) {
  // The common length is compared first, and on a tie the shorter text sorts first: "AB" against
  // "abc" gives -1.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // ASCII only: 8-bit text in other code pages must not depend on the locale.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    const int d = lower(static_cast<unsigned char>(a[i])) - lower(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void CDataFile::Trim(std::string& text) {
  // An equals character counts as blank here, so "= a:b =" becomes "a:b"; those inside stay. For
  // Load this means that "key=" arrives as "key", a line without a value.
  auto strip = [](char c) { return IsOneOf(c, WhiteSpace) || IsOneOf(c, EqualIndicators); };
  std::size_t begin = 0;
  while (begin < text.size() && strip(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && strip(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

std::string CDataFile::SplitKey(std::string& line) {
  // Either character splits, whichever comes first: "a:b=c" gives the key "a" and leaves "b=c".
  const std::size_t pos = line.find_first_of(EqualIndicators);
  std::string key;
  if (pos == std::string::npos) {
    key.swap(line);
    return key;
  }
  key = line.substr(0, pos);
  Trim(key);
  line.erase(0, pos + 1);
  return key;
}

std::string CDataFile::FormatComment(const std::string& comment) {
  std::string text = comment;
  // This also removes the line feed Load puts before a comment; text made only of stripped
  // characters yields an empty result.
  Trim(text);
  if (text.empty()) return text;
  // A text "note" becomes "; note", while "#note" keeps its own mark.
  if (!IsOneOf(text[0], CommentIndicators)) text = std::string(1, CommentIndicators[0]) + " " + text;
  return text;
}

void CDataFile::WriteLine(std::ostream& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatV(format, args);
  va_end(args);
  out << line << '\n';
}

void CDataFile::Report(int level, const char* format, ...) {
  static const char* const kTags[] = {"<debug> ", "<info> ", "<warn> ", "<error> ", "<fatal> ", "<critical> "};
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  const char* tag = (level >= 0 && level <= E_CRITICAL) ? kTags[level] : "";
  text.insert(0, tag).append(1, '\n');
  // One write per report, so reports of several threads do not interleave.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
