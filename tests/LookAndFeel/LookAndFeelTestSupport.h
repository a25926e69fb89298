#pragma once
// Helpers of the look-and-feel tests: strings of the tests' own, pixels of
// grabbed widgets, screenshots, and waiting for the event loop.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "TooltipHandler.h"

namespace lftest {

// The strings the test dialogs load instead of the program's tables.
inline std::map<std::pair<LANGID, UINT>, std::wstring>& Strings() {
  static std::map<std::pair<LANGID, UINT>, std::wstring> strings;
  return strings;
}

template <class TDerived>
class TestStringList {
 public:
  void SetLangId(LANGID language) { language_ = language; }
  LANGID GetLangId() const { return language_; }
  bool GetString(UINT id, std::wstring& out) const {
    auto found = Strings().find({language_, id});
    if (found == Strings().end() || found->second.empty()) return false;
    out = found->second;
    return true;
  }

 private:
  LANGID language_ = 1033;
};

inline QColor Pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

inline std::string Rgb(const QColor& c) {
  std::ostringstream text;
  text << '(' << c.red() << ',' << c.green() << ',' << c.blue() << ')';
  return text.str();
}

// Waits for the condition while the event loop runs, for up to 30 s.
inline bool ProcessUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 30000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void SaveScreenshot(const QImage& image, const QString& name) {
  const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR");
  if (!folder) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  image.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace lftest
