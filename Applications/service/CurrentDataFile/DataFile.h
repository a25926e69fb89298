#pragma once
// Text files of named values in sections ("[section]", "key=value", ";"
// comments), kept whole in memory. 8-bit text; lines end in CR LF on disk.
// Lines of any length are read and written whole.
#include <cstdarg>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct st_key {
  std::string szKey;
  std::string szValue;
  std::string szComment;
};

struct st_section {
  std::string szName;
  std::string szComment;
  std::vector<st_key> Keys;
};

class CDataFile {
 public:
  enum : unsigned {
    AUTOCREATE_SECTIONS = 2,  // SetValue creates a missing section
    AUTOCREATE_KEYS = 4,      // SetValue creates a missing key
  };

  // Report levels; the tag written before a report.
  enum { E_DEBUG = 0, E_INFO, E_WARN, E_ERROR, E_FATAL, E_CRITICAL };

  static const char* const CommentIndicators;  // ";#", the first one is written
  static const char* const EqualIndicators;    // "=:", the first one is written
  static const char* const WhiteSpace;         // " \t\n\r"

  CDataFile();
  explicit CDataFile(const std::string& fileName);

  // No name and no sections at all (not even the nameless one).
  void Clear();
  void SetFileName(const std::string& fileName);
  const std::string& GetFileName() const { return m_szFileName; }

  // Adds the file's sections and values to those held; false when the file
  // cannot be opened or read.
  bool Load(const std::string& fileName);
  // Replaces the named file atomically through "<name>.tmp" (written,
  // synced, renamed); an existing ".tmp" entry is removed only when it is a
  // regular file, and the new one is created without following links.
  bool Save();
  // Exactly the bytes Save writes.
  std::string Text() const;

  bool SetValue(const std::string& key, const std::string& value, const std::string& comment = {},
                const std::string& section = {});
  // SetValue with key creation on for this call.
  bool AddValue(const std::string& key, const std::string& value, const std::string& comment = {},
                const std::string& section = {});
  // Numbers are written and read in the classic form whatever the locale.
  bool SetFloat(const std::string& key, float value, const std::string& comment = {}, const std::string& section = {});
  bool SetInt(const std::string& key, int value, const std::string& comment = {}, const std::string& section = {});
  bool SetBool(const std::string& key, bool value, const std::string& comment = {}, const std::string& section = {});

  std::string GetValue(const std::string& key, const std::string& section = {});
  std::string GetString(const std::string& key, const std::string& section = {});
  // Smallest normal float when empty, missing or not a number.
  float GetFloat(const std::string& key, const std::string& section = {});
  // The leading decimal integer (0 when none); INT_MIN when empty or missing.
  int GetInt(const std::string& key, const std::string& section = {});
  // 0 when empty, missing or not a number.
  std::uint64_t GetUInt64(const std::string& key, const std::string& section = {});
  // True for a value beginning with "1", or "true"/"yes" in any case.
  bool GetBool(const std::string& key, const std::string& section = {});

  bool SetKeyComment(const std::string& key, const std::string& comment, const std::string& section = {});
  bool SetSectionComment(const std::string& section, const std::string& comment);
  bool RemoveKey(const std::string& key, const std::string& section = {});
  bool RemoveSection(const std::string& section);
  bool CreateSection(const std::string& section, const std::string& comment);
  bool CreateSection(const std::string& section, const std::string& comment, const std::vector<st_key>& keys);

  // Pointers stay valid until the next section or key is added or removed.
  st_section* FindSection(const std::string& section);
  st_key* FindKey(const std::string& key, const std::string& section);

  int SectionCount() const;
  int KeyCount() const;

  // 0 when equal ignoring the case of ASCII letters; else <0 or >0.
  static int CompareNoCase(const std::string& a, const std::string& b);
  // Strips white space and equals characters at both ends.
  static void Trim(std::string& text);
  // The trimmed text before the first equals character; the line keeps the
  // rest. A line without one is returned whole and emptied.
  static std::string SplitKey(std::string& line);
  static std::string FormatComment(const std::string& comment);
  // Formats one line (any length) and writes it with a line feed.
  static void WriteLine(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line on standard output with the level's tag.
  static void Report(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

  unsigned CreateFlags;

 private:
  std::vector<st_section> m_Sections;
  std::string m_szFileName;
};
