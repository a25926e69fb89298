#pragma once
// How long the window thread was kept from its events: the gaps of a
// 10 ms timer on it, served for 12 s.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

class BlockMeter {
 public:
  static constexpr qint64 kWindowMs = 12000;
  static constexpr qint64 kPeriodMs = 10;

  BlockMeter() {
    clock_.start();
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(static_cast<int>(kPeriodMs));
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      const qint64 gap = now - last_;
      last_ = now;
      // Shorter gaps are the timer's own jitter.
      if (gap <= 2 * kPeriodMs) return;
      blocked_ += static_cast<double>(gap - kPeriodMs);
      longest_ = std::max(longest_, static_cast<double>(gap));
    });
    tick_.start();
  }
  // Serves the window until the measured time is over.
  void RunOut() {
    while (clock_.elapsed() < kWindowMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    tick_.stop();
  }
  double Seconds() const { return static_cast<double>(clock_.elapsed()) / 1000.0; }
  // Milliseconds.
  double Blocked() const { return blocked_; }
  double Longest() const { return longest_; }

 private:
  QElapsedTimer clock_;
  QTimer tick_;
  qint64 last_ = 0;
  double blocked_ = 0;
  double longest_ = 0;
};
