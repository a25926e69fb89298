#pragma once
// Texts by number from the string table, in one named language or in the
// UI language of the options. No fallback: a number the language lacks gives
// an empty text.
#include <string>
#include <vector>

#include "StringFormat.h"
#include "StringResources.h"

// The UI language the options hold (1033 until they say otherwise).
LANGID GetUiLanguage();

class CMultiLangString : public std::wstring {
 public:
  CMultiLangString() = default;
  explicit CMultiLangString(UINT id);
  CMultiLangString(LANGID language, UINT id);

  // Replaces the text with string id; true when it is not empty.
  bool LoadString(LANGID language, UINT id);
  bool LoadString(UINT id);

  // Loads format string formatId of language and formats args into this
  // text (printf conversions, type-checked; see StringFormat.h). A missing
  // format string is a programming error: it is logged and the text becomes
  // empty. Throws std::invalid_argument when the arguments do not fit the
  // format. Returns true.
  template <typename... Args>
  bool Format(LANGID language, UINT formatId, const Args&... args) {
    const FormatArg list[] = {TesselStrings::FormatArg(args)..., TesselStrings::FormatArg()};
    return FormatArgs(language, formatId, std::span<const FormatArg>(list, sizeof...(Args)));
  }

 private:
  using FormatArg = TesselStrings::FormatArg;
  bool FormatArgs(LANGID language, UINT formatId, std::span<const FormatArg> args);
};

// A text whose parts are separated by ";" (column titles, combo lists).
class CMultiLangStringParts {
 public:
  CMultiLangStringParts() = default;
  CMultiLangStringParts(LANGID language, UINT id);
  explicit CMultiLangStringParts(UINT id);

  // Replaces the whole text and appends its parts to those already held.
  void Load(LANGID language, UINT id);

  // Throws std::out_of_range for an index at or beyond the number of parts.
  std::wstring& Part(unsigned index);
  const std::wstring& Part(unsigned index) const;

  std::size_t PartCount() const { return parts_.size(); }
  const CMultiLangString& Text() const { return text_; }

 private:
  CMultiLangString text_;
  std::vector<std::wstring> parts_;
};
