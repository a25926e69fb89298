/*
 * Loads texts by language and number, formats them with typed arguments and splits them at
 * semicolons. Loading goes through LoadStringLang, which reports only how much it copied, so the
 * loader infers a cut text from a nearly full buffer and retries with more room. Formatting and
 * splitting both build on that loader.
 */
#include "MultiLangString.h"

#include <new>
#include <stdexcept>

#include "Options.h"
#include "Tracer.h"

LANGID GetUiLanguage() { return Options::GetLangID(); }

bool CMultiLangString::LoadString(LANGID language, UINT id) {
  wchar_t local[256];
  int n = LoadStringLang(language, id, local, 256);
  // At most 255 characters fit beside the terminator. A result of 254 leaves two free and must be
  // whole; 255 leaves one and may be cut.
  if (256 - n >= 2) {
    assign(local, static_cast<std::size_t>(n));
    return n > 0;
  }
  // The text may have been cut: load again with room growing by 256 until
  // at least two characters stay free.
  try {
    std::wstring grown;
    for (std::size_t size = 512;; size += 256) {
      grown.resize(size);
      n = LoadStringLang(language, id, grown.data(), static_cast<int>(size));
      if (size - static_cast<std::size_t>(n) >= 2) break;
      if (size > 0x10000) break;  // table entries hold at most 65535 characters
    }
    grown.resize(static_cast<std::size_t>(n));
    assign(std::move(grown));
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported like a missing string: empty text and false.
    clear();
  }
  return !empty();
}

bool CMultiLangString::LoadString(UINT id) { return LoadString(GetUiLanguage(), id); }

CMultiLangString::CMultiLangString(UINT id) { LoadString(id); }

CMultiLangString::CMultiLangString(LANGID language, UINT id) { LoadString(language, id); }

bool CMultiLangString::FormatArgs(LANGID language, UINT formatId, std::span<const FormatArg> args) {
  // The format gets its own object because an argument may refer to this text, which must stay
  // intact until the result is assigned.
  CMultiLangString format;
  if (!format.LoadString(language, formatId)) {
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Format string %u missing in language %u", formatId,
                           static_cast<unsigned>(language));
    clear();
    return true;
  }
  assign(TesselStrings::FormatArgs(format, args));
  return true;
}

CMultiLangStringParts::CMultiLangStringParts(LANGID language, UINT id) { Load(language, id); }

CMultiLangStringParts::CMultiLangStringParts(UINT id) { Load(GetUiLanguage(), id); }

void CMultiLangStringParts::Load(LANGID language, UINT id) {
  text_.LoadString(language, id);
  const std::wstring& whole = text_;
  std::size_t start = 0;
  while (start <= whole.size()) {
    std::size_t end = whole.find(L';', start);
    if (end == std::wstring::npos) end = whole.size();
    // Empty parts are dropped, so "A;;B" yields A at index 0 and B at index 1.
    if (end > start) parts_.emplace_back(whole, start, end - start);
    start = end + 1;
  }
}

std::wstring& CMultiLangStringParts::Part(unsigned index) { return parts_.at(index); }

const std::wstring& CMultiLangStringParts::Part(unsigned index) const { return parts_.at(index); }
