#pragma once
// The time windows of the chart: all data, the previous or current hour,
// day, week, month or year, or a window the user picks. Every refresh
// recomputes the window from the local clock, the span of the range slider
// and which records of the model are the window's (read where the model
// keeps them, when a chart line needs them). Times are local wall-clock
// times.
#include <functional>
#include <memory>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "HistoryDataSet.h"
#include "HistorySource.h"
#include "PeriodRecords.h"

// Local time in whole seconds; tests put a fixed time in its place.
using PeriodClock = std::function<boost::posix_time::ptime()>;
boost::posix_time::ptime LocalClockNow();

class Period {
 public:
  using ptime = boost::posix_time::ptime;
  // One object for the period's life; every Update points it at the new
  // window.
  using DataSets = boost::shared_ptr<PeriodRecords>;

  Period();
  virtual ~Period();
  Period(const Period&) = delete;
  Period& operator=(const Period&) = delete;

  // Base: reads nothing. Throws what the JSON library throws for a member
  // of the wrong type.
  virtual bool Load(const Json::Value& value);
  // Base: "typecode".
  virtual bool Save(Json::Value& value);
  virtual ptime FirstDateTime() const;
  virtual ptime LastDateTime() const;
  virtual DataSets LeftAxisData() const;
  virtual ptime PeriodBegin() const;
  virtual ptime PeriodEnd() const;
  virtual DataSets RightAxisData() const;
  virtual ptime RangeBegin() const;
  virtual ptime RangeEnd() const;
  virtual int TypeCode() const = 0;
  // Recomputes the window, the range and the records of the window (which
  // are read from the model only when visited). A shared_ptr<Model>
  // converts to the argument. An empty pointer counts as a model without
  // records.
  virtual void Update(const boost::shared_ptr<const HistorySource>& model,
                      const boost::posix_time::time_duration& dataInterval);

  // Both must be valid date-times.
  void SetPeriod(ptime periodBegin, ptime periodEnd);
  void SetDateTimeRange(ptime firstDateTime, ptime lastDateTime);

  // The clock the window is computed from (LocalClockNow by default).
  void SetClock(PeriodClock clock);

  // Minutes behind the entries 0-7 of the break- and data-interval lists;
  // throws std::out_of_range for any other index.
  static int BreakIntervalMinutes(int index);
  static int DataIntervalMinutes(int index);

 protected:
  // Step one of Update: the window of this kind.
  virtual void ComputePeriod(const HistorySource* model);
  // The window of a clock-driven kind for a valid now.
  virtual void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const;
  ptime Now() const;

  ptime m_periodBegin;
  ptime m_periodEnd;
  ptime m_firstDateTime;
  ptime m_lastDateTime;

 private:
  DataSets m_datasets;
  PeriodClock m_clock;
};

class PeriodAll : public Period {
 public:
  int TypeCode() const override { return 0; }

 protected:
  void ComputePeriod(const HistorySource* model) override;
};

class PeriodLastHour : public Period {
 public:
  int TypeCode() const override { return 1; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodLastDay : public Period {
 public:
  int TypeCode() const override { return 2; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodLastWeek : public Period {
 public:
  int TypeCode() const override { return 3; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodLastMonth : public Period {
 public:
  int TypeCode() const override { return 4; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodLastYear : public Period {
 public:
  int TypeCode() const override { return 5; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodCurrentDay : public Period {
 public:
  int TypeCode() const override { return 6; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodCurrentWeek : public Period {
 public:
  int TypeCode() const override { return 7; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodCurrentMonth : public Period {
 public:
  int TypeCode() const override { return 8; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodCurrentYear : public Period {
 public:
  int TypeCode() const override { return 9; }

 protected:
  void ComputeWindow(const ptime& now, ptime& begin, ptime& end) const override;
};

class PeriodSpecific : public Period {
 public:
  // "begin" and "end": seconds since 1970-01-01 00:00:00, a missing member
  // counting as 0. Throws std::out_of_range for a number outside the years
  // the date library holds; the bounds are then left as they were.
  bool Load(const Json::Value& value) override;
  bool Save(Json::Value& value) override;
  int TypeCode() const override { return 10; }

 protected:
  void ComputePeriod(const HistorySource* model) override;
};

class PeriodFactory {
 public:
  static PeriodFactory& Instance();

  // A new period of the kind (0-10), its window not computed yet; the
  // caller owns it. Any other code throws std::runtime_error.
  Period* create(int typeCode) const;

 private:
  PeriodFactory() = default;
};
