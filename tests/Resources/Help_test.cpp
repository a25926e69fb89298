// The help pages are opened from the program's folder as local files: they
// must stand alone (no outside resources), be UTF-8, keep their internal
// links whole, and name the menus as the menus of their language read.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringDecoder>

#include <QDir>

#include "FirstTimeConfigIds.h"
#include "LangMenu.h"
#include "MultiLangString.h"

namespace {

struct Page {
  const char* file;
  std::uint16_t language;
  const char* htmlLang;
};

const Page kPages[] = {{"VeldranePro_en.html", 1033, "en"},
                       {"VeldranePro_de.html", 1031, "de"},
                       {"VeldranePro_fr.html", 1036, "fr"},
                       {"VeldranePro_po.html", 2070, "pt-PT"}};

QString ReadPage(const char* file) {
  QFile f(QStringLiteral(VELDRANE_RESOURCES_DIR "/help/") + QString::fromLatin1(file));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
  QByteArray bytes = f.readAll();
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << file << " starts with a byte-order mark";
  QStringDecoder decode(QStringDecoder::Utf8);
  QString text = decode(bytes);
  EXPECT_FALSE(decode.hasError()) << file << " is not valid UTF-8";
  return text;
}

QString Plain(QString s) {
  s.replace(QChar(0x2026), QStringLiteral("..."));
  return s.simplified();
}

TEST(HelpPages, StandAloneUtf8WithWholeLinks) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.file);
    const QString html = ReadPage(page.file);
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("<html lang=\"%1\">").arg(QLatin1String(page.htmlLang))));
    // Nothing is fetched from elsewhere: no scripts, images, style sheets or
    // fonts, and every link stays inside the page.
    for (const char* banned : {"<script", "<img", "<link", "<iframe", "@import", "url(", "src=", "http:", "https:"})
      EXPECT_FALSE(html.contains(QLatin1String(banned), Qt::CaseInsensitive)) << banned;
    QSet<QString> ids;
    for (const auto& m : QRegularExpression(QStringLiteral("id=\"([^\"]+)\"")).globalMatch(html))
      ids.insert(m.captured(1));
    int links = 0;
    for (const auto& m : QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).globalMatch(html)) {
      ++links;
      const QString target = m.captured(1);
      ASSERT_TRUE(target.startsWith(QLatin1Char('#'))) << target.toStdString();
      EXPECT_TRUE(ids.contains(target.mid(1))) << "no anchor " << target.toStdString();
    }
    EXPECT_GE(links, 8);
    // The two steps a desktop user most often needs.
    EXPECT_TRUE(html.contains(QStringLiteral("usermod -aG veldrane USER")));
    EXPECT_TRUE(html.contains(QStringLiteral("VeldraneProService install")));
  }
}

// Every "Menu › Item" the page names exists in that language's menu.
TEST(HelpPages, MenuPathsMatchTheMenusOfTheirLanguage) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.file);
    const QString html = ReadPage(page.file);
    QSet<QString> paths;
    for (const MenuEntry& popup : LoadLangMenu(128, page.language))
      for (const MenuEntry& item : popup.entries)
        if (item.kind == MenuEntry::Kind::Item)
          paths.insert(Plain(QString::fromStdWString(StripAccessKeys(popup.text)) + QStringLiteral(" \u203a ") +
                             QString::fromStdWString(StripAccessKeys(item.text))));
    int named = 0;
    const QRegularExpression ui(QStringLiteral("<span class=\"ui\">([^<]*\u203a[^<]*)</span>"));
    for (const auto& m : ui.globalMatch(html)) {
      ++named;
      const QString path = Plain(m.captured(1));
      EXPECT_TRUE(paths.contains(path)) << path.toStdString();
    }
    EXPECT_GE(named, 8);
  }
}

// The service of this system is the Veldrane communication service under
// systemd: no string and no help page names Windows, the text that says it
// is not running names the command that starts it, and each help page
// heads its answer with that text's first sentence.
TEST(ServiceTexts, NameTheCommunicationServiceAndHowItStarts) {
  const QRegularExpression windows(QStringLiteral("\\bwindows\\b"), QRegularExpression::CaseInsensitiveOption);
  const QDir strings(QStringLiteral(VELDRANE_RESOURCES_DIR "/strings"));
  const QStringList tables = strings.entryList({QStringLiteral("*.txt")}, QDir::Files);
  EXPECT_EQ(tables.size(), 4) << "one table per language";
  for (const QString& table : tables) {
    QFile f(strings.filePath(table));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << table.toStdString();
    int number = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
      ++number;
      if (line.startsWith('#')) continue;
      EXPECT_FALSE(QString::fromUtf8(line).contains(windows)) << table.toStdString() << ":" << number << ": "
                                                               << line.toStdString();
    }
  }
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.file);
    const QString html = ReadPage(page.file);
    EXPECT_FALSE(html.contains(windows));
    const QString text = QString::fromStdWString(CMultiLangString(page.language, FirstTimeConfigIds::IDS_NO_SERVICE));
    EXPECT_TRUE(text.contains(QStringLiteral("sudo systemctl start veldrane.service"))) << text.toStdString();
    const QString sentence = text.left(text.indexOf(QLatin1Char('.')));
    const QRegularExpression heading(QStringLiteral("<h3>[^<]*") + QRegularExpression::escape(sentence) +
                                     QStringLiteral("[^<]*</h3>"));
    EXPECT_TRUE(html.contains(heading)) << sentence.toStdString();
  }
}

}  // namespace
