#pragma once
// The main function of a benchmark of windows: offscreen unless the caller
// chose a platform, in the UI font the screenshot tests measure against.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <cstdlib>

inline int RunWindowBenchmarks(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPointSize(9);
  QApplication::setFont(font);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
