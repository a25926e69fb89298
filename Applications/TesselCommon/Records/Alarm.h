#pragma once
// Alarm limits of one measured value with their on flags. Objects with a
// virtual table: they never live in the store file, whose configuration
// form is flat (_SWeatherStationConfig).
#include <ostream>

class CAlarm {
 public:
  CAlarm() = default;
  CAlarm(const CAlarm&) = default;
  CAlarm& operator=(const CAlarm&) = default;
  virtual ~CAlarm() = default;

  // "ON  " or "OFF ".
  virtual void Print(std::wostream& out) const;

  bool AlarmOn() const { return m_AlarmOn; }
  void SetAlarmOn(bool on) { m_AlarmOn = on; }

 protected:
  bool m_AlarmOn = false;
};

class CHighAlarm : public CAlarm {
 public:
  CHighAlarm() = default;
  CHighAlarm(const CHighAlarm&) = default;
  CHighAlarm& operator=(const CHighAlarm&) = default;

  // "HIGH: ", the on text, the limit in a field of width 6, " ".
  void Print(std::wostream& out) const override;
  virtual float HighLimit() const { return m_HighLimit; }
  virtual void SetHighLimit(float limit) { m_HighLimit = limit; }

  // The high alarm's flag is the CAlarm flag.
  bool HighAlarmOn() const { return m_AlarmOn; }
  void SetHighAlarmOn(bool on) { m_AlarmOn = on; }

 protected:
  float m_HighLimit = 0.0f;
};

class CHighLowAlarm : public CHighAlarm {
 public:
  CHighLowAlarm() = default;
  CHighLowAlarm(const CHighLowAlarm&) = default;
  CHighLowAlarm& operator=(const CHighLowAlarm&) = default;

  // The high form, then "LOW: ", the low on text, the low limit in width 6, " ".
  void Print(std::wostream& out) const override;

  float LowLimit() const { return m_LowLimit; }
  void SetLowLimit(float limit) { m_LowLimit = limit; }
  bool LowAlarmOn() const { return m_LowAlarmOn; }
  void SetLowAlarmOn(bool on) { m_LowAlarmOn = on; }

 protected:
  float m_LowLimit = 0.0f;
  bool m_LowAlarmOn = false;
};

std::wostream& operator<<(std::wostream& out, const CAlarm& alarm);
