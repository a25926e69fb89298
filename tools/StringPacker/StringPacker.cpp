// Packs string tables (one text file per language) into a C++ source holding
// the string-table blocks: block n covers the numbers (n-1)*16 .. n*16-1 and
// holds 16 entries, each a 16-bit length followed by that many UTF-16 units.
//
// Usage: StringPacker <output.cpp> <language>=<table.txt> ...
//
// Table format (UTF-8): one string per line, "<number><TAB><text>"; blank
// lines and lines starting with '#' are ignored. The text knows the escapes
// \n \r \t \\ and \uXXXX; nothing else may follow a backslash.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw TableError(file + ":" + std::to_string(line) + ": " + what);
}

// Strict UTF-8 decoding: a table with broken text must not build.
std::u16string DecodeText(const std::string& text, const std::string& file, int line) {
  std::u16string out;
  std::size_t i = 0;
  auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char c = byteAt(i);
    if (c == '\\') {
      if (i + 1 >= text.size()) Fail(file, line, "backslash at end of text");
      char e = text[i + 1];
      i += 2;
      switch (e) {
        case 'n': out.push_back(u'\n'); break;
        case 'r': out.push_back(u'\r'); break;
        case 't': out.push_back(u'\t'); break;
        case '\\': out.push_back(u'\\'); break;
        case 'u': {
          if (i + 4 > text.size()) Fail(file, line, "\\u needs four hexadecimal digits");
          char32_t cp = 0;
          for (int k = 0; k < 4; ++k) {
            char h = text[i + k];
            int v = (h >= '0' && h <= '9')   ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
            if (v < 0) Fail(file, line, "\\u needs four hexadecimal digits");
            cp = cp * 16 + static_cast<char32_t>(v);
          }
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDFFF) Fail(file, line, "\\u of a surrogate");
          out.push_back(static_cast<char16_t>(cp));
          break;
        }
        default: Fail(file, line, std::string("unknown escape \\") + e);
      }
      continue;
    }
    char32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      Fail(file, line, "invalid UTF-8");
    }
    if (extra > 0 && i + static_cast<std::size_t>(extra) >= text.size()) Fail(file, line, "truncated UTF-8 sequence");
    for (int k = 1; k <= extra; ++k) {
      unsigned char t = byteAt(i + k);
      if ((t & 0xC0) != 0x80) Fail(file, line, "invalid UTF-8");
      cp = (cp << 6) | (t & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(file, line, "invalid UTF-8");
    // The loader counts one UTF-16 unit as one character.
    if (cp > 0xFFFF) Fail(file, line, "character outside the Basic Multilingual Plane");
    if (cp < 0x20 && cp != '\t') Fail(file, line, "control character in text; use an escape");
    out.push_back(static_cast<char16_t>(cp));
    i += static_cast<std::size_t>(extra) + 1;
  }
  if (out.size() > 0xFFFF) Fail(file, line, "text longer than 65535 UTF-16 units");
  return out;
}

std::map<unsigned, std::u16string> ReadTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TableError(path + ": cannot open");
  std::map<unsigned, std::u16string> table;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) Fail(path, lineNo, "expected <number><TAB><text>");
    unsigned long number = 0;
    for (std::size_t k = 0; k < tab; ++k) {
      if (line[k] < '0' || line[k] > '9') Fail(path, lineNo, "string number is not a decimal number");
      number = number * 10 + static_cast<unsigned long>(line[k] - '0');
      if (number > 0xFFFF) Fail(path, lineNo, "string number above 65535");
    }
    std::u16string text = DecodeText(line.substr(tab + 1), path, lineNo);
    if (!table.emplace(static_cast<unsigned>(number), std::move(text)).second)
      Fail(path, lineNo, "string number " + std::to_string(number) + " appears twice");
  }
  if (in.bad()) throw TableError(path + ": read error");
  return table;
}

std::string EmitBlock(const std::string& name, const std::vector<std::uint16_t>& units) {
  std::ostringstream out;
  out << "const char16_t " << name << "[] = {";
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i % 12 == 0) out << "\n   ";
    char buf[16];
    std::snprintf(buf, sizeof buf, " 0x%04X,", units[i]);
    out << buf;
  }
  out << "\n};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: StringPacker <output.cpp> <language>=<table.txt> ...\n";
    return 2;
  }
  try {
    std::map<std::pair<unsigned, unsigned>, std::vector<std::uint16_t>> all;
    std::map<unsigned, bool> languages;
    for (int a = 2; a < argc; ++a) {
      std::string arg = argv[a];
      std::size_t eq = arg.find('=');
      if (eq == std::string::npos || eq == 0) throw TableError("bad argument " + arg);
      unsigned long language = std::stoul(arg.substr(0, eq));
      if (language == 0 || language > 0xFFFF) throw TableError("bad language in " + arg);
      if (!languages.emplace(static_cast<unsigned>(language), true).second)
        throw TableError("language " + std::to_string(language) + " given twice");
      auto table = ReadTable(arg.substr(eq + 1));

      std::map<unsigned, std::vector<std::uint16_t>> blocks;
      for (const auto& [number, text] : table) {
        unsigned block = number / 16 + 1;
        if (blocks.count(block)) continue;
        std::vector<std::uint16_t> units;
        for (unsigned id = (block - 1) * 16; id < block * 16; ++id) {
          auto it = table.find(id);
          std::u16string entry = it == table.end() ? std::u16string() : it->second;
          units.push_back(static_cast<std::uint16_t>(entry.size()));
          units.insert(units.end(), entry.begin(), entry.end());
        }
        blocks.emplace(block, std::move(units));
      }
      for (auto& [block, units] : blocks)
        all.emplace(std::make_pair(static_cast<unsigned>(language), block), std::move(units));
    }
    std::ostringstream body;
    std::ostringstream index;
    for (const auto& [key, units] : all) {
      std::string name = "kBlock_" + std::to_string(key.first) + "_" + std::to_string(key.second);
      body << EmitBlock(name, units);
      index << "    {" << key.first << ", " << key.second << ", " << name << ", " << units.size() << "},\n";
    }

    std::ostringstream out;
    out << "// Generated by StringPacker from the language string tables. Do not edit.\n"
        << "#include \"StringResources.h\"\n\n"
        << "namespace TesselStrings {\nnamespace {\n\n"
        << body.str() << "\n"
        << "// Sorted by language, then block number.\n"
        << "const StringBlock kBlocks[] = {\n"
        << index.str() << "};\n\n"
        << "}  // namespace\n\n"
        << "std::span<const StringBlock> ProgramStringBlocks() { return kBlocks; }\n\n"
        << "}  // namespace TesselStrings\n";

    // Written through a temporary so an interrupted build leaves no half file.
    std::string target = argv[1];
    std::string temp = target + ".tmp";
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file << out.str();
      file.flush();
      if (!file) throw TableError(temp + ": write error");
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
      std::remove(temp.c_str());
      throw TableError(target + ": cannot replace");
    }
  } catch (const std::exception& e) {
    std::cerr << "StringPacker: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
